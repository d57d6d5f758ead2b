#include "line_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "mordax/comm/uart.h"
#include "mordax/xfer/protocol.h"

namespace xfertest {

FdBackend::FdBackend(int fd, LineFaults faults) : faults_(faults), rng_(faults.seed) { fd_ = ::dup(fd); }

bool FdBackend::Open(std::string&) {
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  return fd_ >= 0;
}

std::vector<uint8_t> FdBackend::Damage(const uint8_t* buf, size_t n) {
  std::vector<uint8_t> out;
  out.reserve(n + 8);
  std::uniform_real_distribution<double> u(0, 1);
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = buf[i];
    double r = u(rng_);
    if (r < faults_.drop) {
      ++faultsMade;
      continue;
    }
    r -= faults_.drop;
    if (r < faults_.change) {
      c = static_cast<uint8_t>(c ^ (1u + rng_() % 255));
      ++faultsMade;
    } else if (r - faults_.change < faults_.twice) {
      out.push_back(c);
      ++faultsMade;
    }
    out.push_back(c);
  }
  return out;
}

size_t FdBackend::Read(uint8_t* buf, size_t max) {
  // Half the room, so that doubled bytes still fit.
  size_t n = RawRead(buf, faults_.Any() ? std::max<size_t>(1, max / 2) : max);
  if (n == 0 || !faults_.Any()) return n;
  std::vector<uint8_t> d = Damage(buf, n);
  n = std::min(d.size(), max);
  std::copy(d.begin(), d.begin() + static_cast<long>(n), buf);
  return n;
}

size_t FdBackend::Write(const uint8_t* buf, size_t n) {
  if (!faults_.Any()) return RawWrite(buf, n);
  // Damaged bytes go out in full before more are taken, so the count stays honest.
  if (!pendingOut_.empty()) {
    size_t w = RawWrite(pendingOut_.data(), pendingOut_.size());
    pendingOut_.erase(pendingOut_.begin(), pendingOut_.begin() + static_cast<long>(w));
    if (!pendingOut_.empty()) return 0;
  }
  pendingOut_ = Damage(buf, n);
  size_t w = RawWrite(pendingOut_.data(), pendingOut_.size());
  pendingOut_.erase(pendingOut_.begin(), pendingOut_.begin() + static_cast<long>(w));
  return n;
}

void FdBackend::CollectFds(std::vector<pollfd>& fds, bool want_write) {
  FdLine::CollectFds(fds, want_write || !pendingOut_.empty());
}

TestLine::TestLine(int fd, LineFaults faults, uint32_t baud)
    : machine(std::make_unique<plat::RealClock>()), hardware(true) {
  SoftUart& uart = hardware.InstallUart(ComBase[0], ComIrq[0]);
  if (fd >= 0) {
    auto line = std::make_unique<FdBackend>(fd, faults);
    backend = line.get();
    uart.UseLine(std::move(line));
  } else {
    uart.UseLine(std::make_unique<PtyLine>(0));
  }
  port = ComPort::InitComPort(0, baud, ParityNone, 8, 1, AppPort::kAppInSize, AppPort::kAppOutSize,
                              DefaultPortOptions);
  if (fd < 0 && port) ptySlave = static_cast<PtyLine*>(uart.line())->slave_path();
}

TestLine::~TestLine() {
  // What the protocol sent last still goes out before the line is closed.
  SoftUart* uart = hardware.ComUart(0);
  for (int i = 0; i < 100 && port && (port->OutBuffUsed() > 0 || (uart && uart->sent_pending() > 0)); ++i)
    plat::DelayMs(5);
  port.reset();
}

FdPair::FdPair() {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0) {
    a = sv[0];
    b = sv[1];
  }
}

FdPair::~FdPair() {
  if (a >= 0) ::close(a);
  if (b >= 0) ::close(b);
}

ChildSide::ChildSide(std::function<int()> side) {
  pid_ = ::fork();
  if (pid_ == 0) {
    int code = side();
    ::_exit(code & 0xFF);
  }
}

ChildSide::~ChildSide() {
  if (pid_ > 0) Wait(0);
}

int ChildSide::Wait(int timeoutMs) {
  if (pid_ <= 0) return -1;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (std::chrono::steady_clock::now() >= end) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void Peer::Write(const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
    } else {
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, 100);
    }
  }
}

int Peer::ReadByte(int timeoutMs) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return -1;
  uint8_t c;
  ssize_t r = ::read(fd_, &c, 1);
  return r == 1 ? c : -1;
}

std::vector<uint8_t> Peer::Read(size_t n, int timeoutMs) {
  std::vector<uint8_t> out;
  while (out.size() < n) {
    int c = ReadByte(timeoutMs);
    if (c < 0) break;
    out.push_back(static_cast<uint8_t>(c));
  }
  return out;
}

std::vector<uint8_t> Peer::Block(uint8_t number, const std::vector<uint8_t>& data, bool crc) {
  std::vector<uint8_t> b;
  b.push_back(data.size() == 1024 ? STX : SOH);
  b.push_back(number);
  b.push_back(static_cast<uint8_t>(~number));
  b.insert(b.end(), data.begin(), data.end());
  if (crc) {
    uint16_t c = 0;
    for (uint8_t x : data) c = UpdateCrc16(x, c);
    c = UpdateCrc16(0, UpdateCrc16(0, c));
    b.push_back(static_cast<uint8_t>(c >> 8));
    b.push_back(static_cast<uint8_t>(c));
  } else {
    uint8_t sum = 0;
    for (uint8_t x : data) sum = static_cast<uint8_t>(sum + x);
    b.push_back(sum);
  }
  return b;
}

PeerThread::PeerThread(std::function<void()> body)
    : thread_([this, body = std::move(body)] {
        body();
        done_ = true;
      }) {}

PeerThread::~PeerThread() {
  if (thread_.joinable()) Finish();
}

void PeerThread::Finish() {
  for (int i = 0; i < 2000 && !done_; ++i) plat::DelayMs(5);
  thread_.join();
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "xfer-XXXXXX").string();
  path = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path.empty()) std::filesystem::remove_all(path, ec);
}

void TempDir::Write(const std::string& name, const std::string& data) const {
  std::ofstream(File(name), std::ios::binary) << data;
}

std::string TempDir::Read(const std::string& name) const {
  std::ifstream in(File(name), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool TempDir::Exists(const std::string& name) const { return std::filesystem::exists(File(name)); }

std::string PatternData(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

}  // namespace xfertest
