// The built-in modem's telephone line: calls are TCP connections, placed
// and answered without blocking; the connected call is a TcpLine, which
// speaks telnet when asked.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/serial/hayes_modem.h"
#include "platform/serial/lines.h"

namespace {

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A name being looked up without blocking. A look-up that cannot be cancelled
// is left to finish on its own (it owns its memory), so hanging up never waits.
struct Lookup {
  std::string host, service;
  addrinfo hints{};
  gaicb request{};
  gaicb* list[1] = {&request};
};

// Never destroyed: a look-up still running when the program ends must not lose its memory.
std::vector<std::unique_ptr<Lookup>>& AbandonedLookups() {
  static auto* abandoned = new std::vector<std::unique_ptr<Lookup>>;
  return *abandoned;
}

void ReapAbandonedLookups() {
  auto& v = AbandonedLookups();
  for (auto it = v.begin(); it != v.end();) {
    if (gai_error(&(*it)->request) != EAI_INPROGRESS) {
      if ((*it)->request.ar_result) freeaddrinfo((*it)->request.ar_result);
      it = v.erase(it);
    } else {
      ++it;
    }
  }
}

class TcpPhoneLine : public PhoneLine {
 public:
  TcpPhoneLine() = default;
  ~TcpPhoneLine() override {
    HangUp();
    CloseFd(listen_fd_);
    CloseFd(waiting_fd_);
  }

  bool Listen(const std::string& where, bool telnet, std::string& error, uint16_t* bound);

  void Dial(const std::string& host, uint16_t port, bool telnet) override;
  void DialSsh(const std::string& user, const std::string& host, uint16_t port) override;
  std::string FailureText() override { return failure_; }
  State Progress() override;
  bool FarEndGone() override { return far_end_gone_; }
  size_t Send(const uint8_t* data, size_t n) override { return call_ ? call_->Write(data, n) : 0; }
  size_t Receive(uint8_t* data, size_t max) override;
  void HangUp() override;
  void WindowSizeChanged() override {
    if (call_) call_->WindowSizeChanged();
  }
  void SendBreak() override {
    if (call_) call_->SendBreak();
  }
  bool CallerWaiting() override;
  bool Answer() override;
  void CollectFds(std::vector<pollfd>& fds, bool want_receive) override;
  int NextDeadlineMs() override { return lookup_ ? 20 : -1; }

 private:
  void PlaceCall(const std::string& host, uint16_t port, bool telnet);
  void StartConnects();
  void TryNextAddress();
  void Connected();
  void Fail(State why);
  void FillHold();
  bool CallHungUp();
  void TurnAwayExtraCallers();

  State state_ = State::kIdle;
  std::string host_;
  uint16_t port_ = 0;
  bool telnet_ = true;
  std::unique_ptr<Lookup> lookup_;
  addrinfo* addresses_ = nullptr;
  addrinfo* next_address_ = nullptr;
  bool any_refused_ = false;
  bool far_end_gone_ = false;
  int connecting_fd_ = -1;
  std::unique_ptr<LineBackend> call_;
  bool ssh_ = false;
  SshAddress ssh_address_;
  // An SSH call asks its questions while it opens, and the machine runs on
  // meanwhile: the line is not looked at again, and a hang-up waits.
  bool opening_ = false;
  bool hang_up_after_open_ = false;
  std::string failure_;
  std::string hold_;  // received from the call, not yet taken
  size_t hold_head_ = 0;

  int listen_fd_ = -1;
  bool telnet_callers_ = true;
  int waiting_fd_ = -1;
};

bool TcpPhoneLine::Listen(const std::string& where, bool telnet, std::string& error, uint16_t* bound) {
  telnet_callers_ = telnet;
  std::string address, port_text = where;
  size_t colon = where.rfind(':');
  if (colon != std::string::npos) {
    address = where.substr(0, colon);
    port_text = where.substr(colon + 1);
    if (address.size() > 2 && address.front() == '[' && address.back() == ']')
      address = address.substr(1, address.size() - 2);
  }
  if (port_text.empty() || port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(port_text) > 65535) {
    error = "the built-in modem cannot listen on \"" + where + "\": not a TCP port";
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(address.empty() ? nullptr : address.c_str(), port_text.c_str(), &hints, &res);
  if (rc != 0) {
    error = "the built-in modem cannot listen on \"" + where + "\": " + gai_strerror(rc);
    return false;
  }
  // Without an address: the IPv6 wildcard first, which takes IPv4 callers too.
  std::vector<addrinfo*> order;
  for (addrinfo* a = res; a; a = a->ai_next)
    if (a->ai_family == AF_INET6) order.push_back(a);
  for (addrinfo* a = res; a; a = a->ai_next)
    if (a->ai_family != AF_INET6) order.push_back(a);
  int err = 0;
  for (addrinfo* a : order) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      err = errno;
      continue;
    }
    int one = 1, zero = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (a->ai_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 4) == 0) {
      listen_fd_ = fd;
      break;
    }
    err = errno;
    ::close(fd);
  }
  freeaddrinfo(res);
  if (listen_fd_ < 0) {
    error = "the built-in modem cannot listen on \"" + where + "\": " + std::strerror(err);
    return false;
  }
  if (bound) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&ss), &len);
    *bound = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  }
  return true;
}

void TcpPhoneLine::Dial(const std::string& host, uint16_t port, bool telnet) {
  ssh_ = false;
  PlaceCall(host, port, telnet);
}

void TcpPhoneLine::DialSsh(const std::string& user, const std::string& host, uint16_t port) {
  ssh_ = true;
  ssh_address_ = SshAddress{user, host, port};
  PlaceCall(host, port, false);
}

void TcpPhoneLine::PlaceCall(const std::string& host, uint16_t port, bool telnet) {
  HangUp();
  failure_.clear();
  host_ = host;
  port_ = port;
  telnet_ = telnet;
  state_ = State::kDialing;
  any_refused_ = false;
  // Numeric addresses need no look-up; names are looked up in the background.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses_) == 0) {
    StartConnects();
    return;
  }
  addresses_ = nullptr;
  lookup_ = std::make_unique<Lookup>();
  lookup_->host = host;
  lookup_->service = service;
  lookup_->hints.ai_family = AF_UNSPEC;
  lookup_->hints.ai_socktype = SOCK_STREAM;
  lookup_->hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
  lookup_->request.ar_name = lookup_->host.c_str();
  lookup_->request.ar_service = lookup_->service.c_str();
  lookup_->request.ar_request = &lookup_->hints;
  sigevent none{};
  none.sigev_notify = SIGEV_NONE;
  if (getaddrinfo_a(GAI_NOWAIT, lookup_->list, 1, &none) != 0) {
    lookup_.reset();
    Fail(State::kUnreachable);
  }
}

void TcpPhoneLine::StartConnects() {
  next_address_ = addresses_;
  TryNextAddress();
}

void TcpPhoneLine::TryNextAddress() {
  CloseFd(connecting_fd_);
  while (next_address_) {
    addrinfo* a = next_address_;
    next_address_ = a->ai_next;
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      connecting_fd_ = fd;
      Connected();
      return;
    }
    if (errno == EINPROGRESS) {
      connecting_fd_ = fd;
      return;
    }
    if (errno == ECONNREFUSED) any_refused_ = true;
    ::close(fd);
  }
  Fail(any_refused_ ? State::kBusy : State::kUnreachable);
}

void TcpPhoneLine::Connected() {
  int fd = connecting_fd_;
  connecting_fd_ = -1;
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::string error;
  if (ssh_) {
    call_ = std::make_unique<SshLine>(ssh_address_, fd);
    opening_ = true;
    bool opened = call_->Open(error);
    opening_ = false;
    if (hang_up_after_open_) {
      hang_up_after_open_ = false;
      HangUp();
      return;
    }
    if (!opened) {
      failure_ = error;
      call_.reset();
      Fail(State::kUnreachable);
      return;
    }
  } else {
    call_ = std::make_unique<TcpLine>(fd, telnet_, host_ + ":" + std::to_string(port_));
    if (!call_->Open(error)) {
      call_.reset();
      Fail(State::kUnreachable);
      return;
    }
  }
  if (addresses_) freeaddrinfo(addresses_);
  addresses_ = next_address_ = nullptr;
  far_end_gone_ = false;
  state_ = State::kConnected;
}

void TcpPhoneLine::Fail(State why) {
  CloseFd(connecting_fd_);
  if (addresses_) freeaddrinfo(addresses_);
  addresses_ = next_address_ = nullptr;
  state_ = why;
}

PhoneLine::State TcpPhoneLine::Progress() {
  if (opening_) return State::kDialing;
  ReapAbandonedLookups();
  if (state_ == State::kDialing && lookup_) {
    int rc = gai_error(&lookup_->request);
    if (rc == EAI_INPROGRESS) return state_;
    addresses_ = rc == 0 ? lookup_->request.ar_result : nullptr;
    lookup_.reset();
    if (!addresses_) {
      Fail(State::kUnreachable);
      return state_;
    }
    StartConnects();
  }
  if (state_ == State::kDialing && connecting_fd_ >= 0) {
    pollfd p{connecting_fd_, POLLOUT, 0};
    if (::poll(&p, 1, 0) > 0) {
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(connecting_fd_, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err == 0) {
        Connected();
      } else {
        if (err == ECONNREFUSED) any_refused_ = true;
        TryNextAddress();
      }
    }
  }
  if (state_ == State::kConnected) {
    if (!far_end_gone_) far_end_gone_ = CallHungUp();
    FillHold();
    if (!(call_->ModemStatus() & kLineDcd) || call_->Fault() != LineFault::kNone) state_ = State::kClosed;
  }
  return state_;
}

// Whether the caller's side of the connection has closed: seen at once, even
// with what it sent still unread.
bool TcpPhoneLine::CallHungUp() {
  std::vector<pollfd> fds;
  call_->CollectFds(fds, false);
  if (fds.empty()) return false;  // an ended line: Progress sees its carrier gone
  for (pollfd& p : fds) p.events = POLLRDHUP;
  if (::poll(fds.data(), fds.size(), 0) <= 0) return false;
  for (const pollfd& p : fds)
    if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) return true;
  return false;
}

// Reads the call ahead of the modem, so that its end is seen even while the
// modem is in command state; the hold is bounded, after that the socket waits.
void TcpPhoneLine::FillHold() {
  constexpr size_t kHoldLimit = 16384;
  if (hold_head_ > 0 && hold_head_ == hold_.size()) {
    hold_.clear();
    hold_head_ = 0;
  }
  uint8_t buf[4096];
  while (hold_.size() - hold_head_ < kHoldLimit) {
    size_t got = call_->Read(buf, sizeof buf);
    if (got == 0) break;
    hold_.append(reinterpret_cast<const char*>(buf), got);
  }
}

size_t TcpPhoneLine::Receive(uint8_t* data, size_t max) {
  if (call_ && hold_head_ == hold_.size()) FillHold();
  size_t n = std::min(max, hold_.size() - hold_head_);
  std::memcpy(data, hold_.data() + hold_head_, n);
  hold_head_ += n;
  if (hold_head_ == hold_.size()) {
    hold_.clear();
    hold_head_ = 0;
  }
  return n;
}

void TcpPhoneLine::HangUp() {
  if (opening_) {
    hang_up_after_open_ = true;
    return;
  }
  if (lookup_) {
    if (gai_cancel(&lookup_->request) == EAI_CANCELED) {
      lookup_.reset();
    } else {
      AbandonedLookups().push_back(std::move(lookup_));
    }
  }
  Fail(State::kIdle);
  if (call_) {
    call_->Close();
    call_.reset();
  }
  hold_.clear();
  hold_head_ = 0;
}

void TcpPhoneLine::TurnAwayExtraCallers() {
  if (listen_fd_ < 0) return;
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    const bool line_free = waiting_fd_ < 0 && state_ == State::kIdle;
    if (!line_free) {
      ::close(fd);  // one call at a time
      continue;
    }
    waiting_fd_ = fd;
  }
}

bool TcpPhoneLine::CallerWaiting() {
  TurnAwayExtraCallers();
  if (waiting_fd_ < 0) return false;
  // A caller who gives up before the answer hangs up the ringing line.
  pollfd p{waiting_fd_, POLLRDHUP, 0};
  if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
    CloseFd(waiting_fd_);
    return false;
  }
  return true;
}

bool TcpPhoneLine::Answer() {
  if (!CallerWaiting()) return false;
  HangUp();
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  char name[INET6_ADDRSTRLEN] = "caller";
  if (::getpeername(waiting_fd_, reinterpret_cast<sockaddr*>(&ss), &len) == 0) {
    const void* where = ss.ss_family == AF_INET6
                            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr)
                            : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&ss)->sin_addr);
    inet_ntop(ss.ss_family, where, name, sizeof name);
  }
  int one = 1;
  ::setsockopt(waiting_fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  call_ = std::make_unique<TcpLine>(waiting_fd_, telnet_callers_, std::string("call from ") + name);
  waiting_fd_ = -1;
  std::string error;
  if (!call_->Open(error)) {
    call_.reset();
    return false;
  }
  far_end_gone_ = false;
  state_ = State::kConnected;
  return true;
}

void TcpPhoneLine::CollectFds(std::vector<pollfd>& fds, bool want_receive) {
  (void)want_receive;  // the hold decides: the call is read ahead of the modem
  if (listen_fd_ >= 0) fds.push_back(pollfd{listen_fd_, POLLIN, 0});
  if (waiting_fd_ >= 0) fds.push_back(pollfd{waiting_fd_, POLLRDHUP, 0});
  if (connecting_fd_ >= 0) fds.push_back(pollfd{connecting_fd_, POLLOUT, 0});
  if (call_ && state_ == State::kConnected) {
    const size_t first = fds.size();
    call_->CollectFds(fds, false);
    if (hold_.size() - hold_head_ >= 16384)
      for (size_t i = first; i < fds.size(); ++i) fds[i].events &= static_cast<short>(~POLLIN);
  }
}

}  // namespace

std::unique_ptr<PhoneLine> MakeTcpPhoneLine() { return std::make_unique<TcpPhoneLine>(); }

std::unique_ptr<PhoneLine> MakeListeningTcpPhoneLine(const std::string& listen, bool telnet, std::string& error,
                                                     uint16_t* bound_port) {
  auto line = std::make_unique<TcpPhoneLine>();
  if (!line->Listen(listen, telnet, error, bound_port)) return nullptr;
  return line;
}
