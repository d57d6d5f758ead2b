#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/serial/line_terminal.h"
#include "platform/serial/lines.h"

PtyLine::PtyLine(uint8_t com_index, std::string link_path) : com_index_(com_index), link_path_(std::move(link_path)) {}

PtyLine::~PtyLine() { PtyLine::Close(); }

bool PtyLine::HoldSlave() {
  // Holding the slave open keeps the master readable (no hang-up) while no
  // other program has it; raw mode lets a program that sets no modes pass binary data.
  if (slave_hold_ >= 0) ::close(slave_hold_);
  slave_hold_ = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave_hold_ < 0) return false;
  termios t{};
  if (::tcgetattr(slave_hold_, &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(slave_hold_, TCSANOW, &t);
  }
  return true;
}

bool PtyLine::Open(std::string& error) {
  int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0 || ::grantpt(fd) != 0 || ::unlockpt(fd) != 0) {
    error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  char name[128] = {};
  if (::ptsname_r(fd, name, sizeof name) != 0) {
    error = "cannot name the pseudo-terminal";
    ::close(fd);
    return false;
  }
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  slave_path_ = name;
  HoldSlave();
  fd_ = fd;
  // A shell started on the slave sees the terminal window's size.
  WindowSizeChanged();
  hung_up_ = false;
  fault_ = LineFault::kNone;
  std::string var = "MORDAX_COM" + std::to_string(com_index_ + 1) + "_PTY";
  ::setenv(var.c_str(), name, 1);
  if (!link_path_.empty()) {
    ::unlink(link_path_.c_str());
    if (::symlink(name, link_path_.c_str()) != 0) {
      error = "cannot link " + link_path_ + ": " + std::strerror(errno);
      Close();
      return false;
    }
  }
  return true;
}

void PtyLine::WindowSizeChanged() {
  if (fd_ < 0) return;
  // The kernel sends SIGWINCH to the program in the slave's foreground when the size differs.
  winsize size{};
  size.ws_row = static_cast<unsigned short>(CurrentLineTerminal().rows);
  size.ws_col = static_cast<unsigned short>(CurrentLineTerminal().cols);
  ::ioctl(fd_, TIOCSWINSZ, &size);
}

void PtyLine::Close() {
  if (fd_ >= 0 && !link_path_.empty()) {
    char target[128] = {};
    ssize_t n = ::readlink(link_path_.c_str(), target, sizeof target - 1);
    if (n > 0 && slave_path_ == std::string(target, static_cast<size_t>(n))) ::unlink(link_path_.c_str());
  }
  FdLine::Close();
  if (slave_hold_ >= 0) ::close(slave_hold_);
  slave_hold_ = -1;
}

void PtyLine::OnReadEnd(int err) {
  // EIO: the slave was hung up, as when a program that had it as its terminal
  // ends. The pty lives on for the next program; holding the slave afresh
  // re-arms the master (and lets what that program wrote last still arrive).
  if (err == EIO && HoldSlave()) return;
  SetFault(LineFault::kRead);
}
