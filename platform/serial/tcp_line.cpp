#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <cstring>

#include "platform/serial/line_terminal.h"
#include "platform/serial/lines.h"

namespace {

constexpr int kConnectTimeoutMs = 10000;
constexpr size_t kOutLimit = 8192;
// Room for negotiation replies beyond ordinary output. A peer that never reads
// loses the replies past it instead of growing our memory.
constexpr size_t kReplyRoom = 4096;

// Telnet commands and options.
constexpr uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr uint8_t BRK = 243;
constexpr uint8_t OptBinary = 0, OptEcho = 1, OptSga = 3, OptTtype = 24, OptNaws = 31;
constexpr uint8_t TtypeIs = 0, TtypeSend = 1;
constexpr size_t kSubMax = 64;

enum { Data = 0, Command, Option, Sub, SubIac };

void SetNonBlocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

}  // namespace

int ConnectTcp(const std::string& host, uint16_t port, int timeout_ms, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    error = "cannot find " + host + ": " + ::gai_strerror(rc);
    return -1;
  }
  int fd = -1;
  error = "cannot connect to " + host + ":" + service;
  for (addrinfo* a = found; a; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    SetNonBlocking(fd);
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    if (errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int soerr = ETIMEDOUT;
      if (::poll(&p, 1, timeout_ms) == 1) {
        socklen_t len = sizeof soerr;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
      }
      if (soerr == 0) break;
      error += std::string(": ") + std::strerror(soerr);
    } else {
      error += std::string(": ") + std::strerror(errno);
    }
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(found);
  if (fd >= 0) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return fd;
}

TcpLine::TcpLine(std::string host, uint16_t port, bool telnet)
    : host_(std::move(host)), port_(port), telnet_(telnet) {
  name_ = std::string(telnet_ ? "telnet:" : "tcp:") + host_ + ":" + std::to_string(port_);
}

TcpLine::TcpLine(int connected_fd, bool telnet, std::string name) : telnet_(telnet), name_(std::move(name)) {
  fd_ = connected_fd;
  if (fd_ >= 0) SetNonBlocking(fd_);
}

std::string TcpLine::Name() const { return name_; }

bool TcpLine::Open(std::string& error) {
  if (fd_ < 0) {
    fd_ = ConnectTcp(host_, port_, kConnectTimeoutMs, error);
    if (fd_ < 0) return false;
  }
  hung_up_ = false;
  fault_ = LineFault::kNone;
  out_.clear();
  // A new connection negotiates afresh.
  state_ = Data;
  last_was_cr_ = false;
  binary_in_ = binary_out_ = false;
  std::fill(std::begin(sent_do_), std::end(sent_do_), false);
  std::fill(std::begin(sent_will_), std::end(sent_will_), false);
  std::fill(std::begin(his_), std::end(his_), false);
  std::fill(std::begin(mine_), std::end(mine_), false);
  if (telnet_) {
    // Offer what a terminal wants: 8-bit data both ways, no go-aheads.
    SendCommand(WILL, OptBinary);
    SendCommand(DO, OptBinary);
    SendCommand(WILL, OptSga);
    SendCommand(DO, OptSga);
  }
  FlushOut();
  return true;
}

void TcpLine::Close() {
  FlushOut();
  out_.clear();
  FdLine::Close();
}

void TcpLine::OnReadEnd(int err) {
  // The far end closed or reset the connection: the carrier drops, and the
  // socket is closed at once rather than left half-open.
  (void)err;
  hung_up_ = true;
  out_.clear();
  FdLine::Close();
}

uint8_t TcpLine::ModemStatus() { return connected() ? (kLineCts | kLineDsr | kLineDcd) : 0; }

// The window size as NAWS gives it: width and height, 16 bits each, an IAC in them doubled.
void TcpLine::SendWindowSize() {
  const LineTerminal& t = CurrentLineTerminal();
  std::vector<uint8_t> naws{IAC, SB, OptNaws};
  for (int v : {t.cols, t.rows})
    for (uint8_t b : {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v & 0xFF)}) {
      naws.push_back(b);
      if (b == IAC) naws.push_back(IAC);
    }
  naws.insert(naws.end(), {IAC, SE});
  Reply(naws);
}

void TcpLine::Reply(const std::vector<uint8_t>& bytes) {
  if (out_.size() + bytes.size() > kOutLimit + kReplyRoom) return;
  out_.insert(out_.end(), bytes.begin(), bytes.end());
}

void TcpLine::SubNegotiation() {
  if (sub_.size() >= 2 && sub_[0] == OptTtype && sub_[1] == TtypeSend && mine_[OptTtype]) {
    const std::string type = CurrentLineTerminal().TelnetType();
    std::vector<uint8_t> reply{IAC, SB, OptTtype, TtypeIs};
    reply.insert(reply.end(), type.begin(), type.end());
    reply.insert(reply.end(), {IAC, SE});
    Reply(reply);
  }
  sub_.clear();
}

void TcpLine::SendCommand(uint8_t verb, uint8_t option) {
  if (verb == DO) sent_do_[option] = true;
  if (verb == WILL) sent_will_[option] = true;
  Reply({IAC, verb, option});
}

void TcpLine::Negotiate(uint8_t verb, uint8_t option) {
  switch (verb) {
    case WILL: {  // the remote offers to do something
      bool accept = option == OptBinary || option == OptSga || option == OptEcho;
      if (accept) {
        if (!his_[option]) {
          his_[option] = true;
          if (!sent_do_[option]) Reply({IAC, DO, option});
        }
        sent_do_[option] = true;
        if (option == OptBinary) binary_in_ = true;
      } else {
        Reply({IAC, DONT, option});
      }
      break;
    }
    case WONT:
      if (his_[option] || sent_do_[option]) Reply({IAC, DONT, option});
      his_[option] = false;
      sent_do_[option] = false;
      if (option == OptBinary) binary_in_ = false;
      break;
    case DO: {  // the remote asks us to do something
      bool accept = option == OptBinary || option == OptSga || option == OptTtype || option == OptNaws;
      if (accept) {
        if (!mine_[option]) {
          mine_[option] = true;
          if (!sent_will_[option]) Reply({IAC, WILL, option});
          if (option == OptNaws) SendWindowSize();
        }
        sent_will_[option] = true;
        if (option == OptBinary) binary_out_ = true;
      } else {
        Reply({IAC, WONT, option});
      }
      break;
    }
    case DONT:
      if (mine_[option] || sent_will_[option]) Reply({IAC, WONT, option});
      mine_[option] = false;
      sent_will_[option] = false;
      if (option == OptBinary) binary_out_ = false;
      break;
    default:
      break;
  }
}

size_t TcpLine::Read(uint8_t* buf, size_t max) {
  if (!telnet_) return RawRead(buf, max);
  uint8_t raw[4096];
  size_t n = RawRead(raw, std::min(max, sizeof raw));
  size_t out = 0;
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = raw[i];
    switch (state_) {
      case Data:
        if (c == IAC) {
          state_ = Command;
        } else if (last_was_cr_ && c == 0 && !binary_in_) {
          last_was_cr_ = false;  // CR NUL is a bare CR
        } else {
          buf[out++] = c;
          last_was_cr_ = c == '\r';
        }
        break;
      case Command:
        if (c == IAC) {
          buf[out++] = IAC;
          state_ = Data;
        } else if (c == WILL || c == WONT || c == DO || c == DONT) {
          verb_ = c;
          state_ = Option;
        } else if (c == SB) {
          sub_.clear();
          state_ = Sub;
        } else {
          state_ = Data;  // NOP, GA, AYT and the like carry nothing for us
        }
        break;
      case Option:
        Negotiate(verb_, c);
        state_ = Data;
        break;
      case Sub:
        if (c == IAC)
          state_ = SubIac;
        else if (sub_.size() < kSubMax)
          sub_.push_back(c);
        break;
      case SubIac:
        if (c == SE) {
          SubNegotiation();
          state_ = Data;
        } else {
          if (c == IAC && sub_.size() < kSubMax) sub_.push_back(IAC);
          state_ = Sub;
        }
        break;
    }
  }
  if (!out_.empty()) FlushOut();
  return out;
}

void TcpLine::FlushOut() {
  while (!out_.empty()) {
    size_t w = RawWrite(out_.data(), out_.size());
    if (w == 0) return;
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(w));
  }
}

size_t TcpLine::Write(const uint8_t* buf, size_t n) {
  if (!connected()) return 0;
  if (!telnet_ && out_.empty()) return RawWrite(buf, n);
  FlushOut();
  size_t taken = 0;
  while (taken < n && out_.size() < kOutLimit) {
    uint8_t c = buf[taken++];
    out_.push_back(c);
    if (telnet_ && c == IAC) out_.push_back(IAC);
    if (telnet_ && c == '\r' && !binary_out_) out_.push_back(0);
  }
  FlushOut();
  return taken;
}

void TcpLine::SendBreak() {
  if (!telnet_ || !connected()) return;
  out_.insert(out_.end(), {IAC, BRK});
  FlushOut();
}

void TcpLine::WindowSizeChanged() {
  // Told only once the host has asked for it (DO NAWS).
  if (!telnet_ || !connected() || !mine_[OptNaws]) return;
  SendWindowSize();
  FlushOut();
}

void TcpLine::CollectFds(std::vector<pollfd>& fds, bool want_write) {
  FdLine::CollectFds(fds, want_write || !out_.empty());
}
