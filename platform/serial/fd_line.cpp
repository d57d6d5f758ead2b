#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/serial/lines.h"
#include "platform/serial/pc_hardware.h"

FdLine::~FdLine() { FdLine::Close(); }

void FdLine::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void FdLine::SetFault(LineFault fault) {
  if (fault_ == LineFault::kNone) fault_ = fault;
  hung_up_ = true;
}

void FdLine::OnReadEnd(int err) {
  (void)err;
  SetFault(LineFault::kRead);
}

void FdLine::OnWriteError(int err) {
  if (err == EPIPE || err == ECONNRESET) {
    hung_up_ = true;
    return;
  }
  SetFault(LineFault::kWrite);
}

size_t FdLine::RawRead(uint8_t* buf, size_t max) {
  if (fd_ < 0 || hung_up_ || fault_ != LineFault::kNone || max == 0) return 0;
  for (;;) {
    ssize_t n = ::read(fd_, buf, max);
    if (n > 0) return static_cast<size_t>(n);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    OnReadEnd(n == 0 ? 0 : errno);
    return 0;
  }
}

size_t FdLine::RawWrite(const uint8_t* buf, size_t n) {
  if (fd_ < 0 || hung_up_ || fault_ != LineFault::kNone || n == 0) return 0;
  for (;;) {
    ssize_t w = ::write(fd_, buf, n);
    if (w >= 0) return static_cast<size_t>(w);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    OnWriteError(errno);
    return 0;
  }
}

size_t FdLine::Read(uint8_t* buf, size_t max) { return RawRead(buf, max); }
size_t FdLine::Write(const uint8_t* buf, size_t n) { return RawWrite(buf, n); }

void FdLine::CollectFds(std::vector<pollfd>& fds, bool want_write) {
  // A line that ended offers nothing: a hung-up descriptor would wake poll() for ever.
  if (fd_ < 0 || hung_up_ || fault_ != LineFault::kNone) return;
  pollfd p{};
  p.fd = fd_;
  p.events = static_cast<short>(POLLIN | (want_write ? POLLOUT : 0));
  fds.push_back(p);
}

std::string PortLineName(uint8_t com_index) {
  SoftUart* u = Hw().ComUart(com_index);
  if (!u || !u->powered() || !u->line()) return "";
  return u->line()->Name();
}

bool PortLineEnded(uint8_t com_index) {
  SoftUart* u = Hw().ComUart(com_index);
  return u && u->powered() && u->line() && u->line()->Ended();
}

std::string PortLineEndReason(uint8_t com_index) {
  return PortLineEnded(com_index) ? Hw().ComUart(com_index)->line()->EndReason() : std::string();
}

bool ReconnectPortLine(uint8_t com_index, std::string& error) {
  SoftUart* u = Hw().ComUart(com_index);
  if (!u || !u->powered() || !u->line()) {
    error = "the port is not open";
    return false;
  }
  LineBackend* line = u->line();
  line->Close();
  return line->Open(error);
}

void TellLinesWindowSize() {
  for (uint8_t com = 0; com < 8; ++com) {
    SoftUart* u = Hw().ComUart(com);
    if (u && u->powered() && u->line()) u->line()->WindowSizeChanged();
  }
}

LineTraffic PortLineTraffic(uint8_t com_index) {
  SoftUart* u = Hw().ComUart(com_index);
  if (!u || !u->powered() || !u->line()) return {};
  return {u->line_bytes_in(), u->line_bytes_out(), u->line()->SpeedIsReal()};
}
