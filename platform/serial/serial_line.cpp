#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/serial/line_speed.h"
#include "platform/serial/lines.h"
#include "platform/machine.h"

namespace {

// Linux numbers the slave sides of pseudo-terminals with these majors.
constexpr unsigned kPtySlaveMajorFirst = 136, kPtySlaveMajorLast = 143;

constexpr uint64_t kStatusRefreshMs = 5;
constexpr int kModemLineWatchMs = 250;

std::string LockDirectory() {
  const char* dir = std::getenv("MORDAX_LOCK_DIR");
  return dir && *dir ? dir : "/var/lock";
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The program a process runs, as ps shows it; "" when it cannot be read.
std::string ProcessName(long pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// The PID in a lock file (ASCII, or the old 4-byte binary form); 0 when unreadable.
long LockOwner(const std::string& lock) {
  int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[32] = {};
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n == 4) {
    int32_t binary;
    std::memcpy(&binary, buf, 4);
    if (binary > 0 && buf[0] != ' ' && (buf[3] == 0 || buf[0] == 0)) return binary;
  }
  if (n <= 0) return 0;
  return std::strtol(buf, nullptr, 10);
}

// The owner of a lock while that process lives; 0 for none or a stale lock.
long LiveLockOwner(const std::string& lock) {
  long owner = LockOwner(lock);
  return owner > 0 && (::kill(static_cast<pid_t>(owner), 0) == 0 || errno == EPERM) ? owner : 0;
}

std::string ProcessText(long pid) {
  std::string program = ProcessName(pid);
  return "process " + std::to_string(pid) + (program.empty() ? "" : " (" + program + ")");
}

}  // namespace

std::string DeviceLockHolder(const std::string& device_name) {
  long owner = LiveLockOwner(LockDirectory() + "/LCK.." + device_name);
  return owner ? ProcessText(owner) : "";
}

SerialDeviceLine::SerialDeviceLine(std::string path) : path_(std::move(path)) {}

SerialDeviceLine::~SerialDeviceLine() { SerialDeviceLine::Close(); }

std::string DeviceOpenError(const std::string& path, int err) {
  std::string text = "cannot open " + path + ": ";
  if (err == ENOENT || err == ENODEV || err == ENXIO) return text + "no such device";
  if (err != EACCES && err != EPERM) return text + std::strerror(err);
  text += "permission denied";
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IRGRP) && (st.st_mode & S_IWGRP)) {
    if (const group* g = ::getgrgid(st.st_gid))
      text += std::string(" (members of the group ") + g->gr_name + " may use it: sudo usermod -aG " + g->gr_name +
              " $USER, then log in again)";
  }
  return text;
}

bool SerialDeviceLine::TakeLock(std::string& error) {
  // Locked under the device the path leads to, as other programs lock it: two
  // links to one device exclude each other, one name for two devices does not.
  char resolved[PATH_MAX];
  if (!::realpath(path_.c_str(), resolved)) {
    error = DeviceOpenError(path_, errno);
    return false;
  }
  resolved_ = resolved;
  lock_path_ = LockDirectory() + "/LCK.." + BaseName(resolved_);
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::open(lock_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      char text[16];
      int len = std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(::getpid()));
      bool ok = ::write(fd, text, static_cast<size_t>(len)) == len;
      ::close(fd);
      if (!ok) {
        ::unlink(lock_path_.c_str());
        error = "cannot write the lock file " + lock_path_;
        return false;
      }
      locked_ = true;
      return true;
    }
    if (errno != EEXIST) return true;  // no usable lock directory here: flock still guards the device
    if (long owner = LiveLockOwner(lock_path_)) {
      error = path_ + " is in use by " + ProcessText(owner) + ", locked in " + lock_path_;
      return false;
    }
    ::unlink(lock_path_.c_str());  // a stale lock of a process that is gone
  }
  error = "cannot lock " + path_;
  return false;
}

void SerialDeviceLine::DropLock() {
  if (!locked_) return;
  if (LockOwner(lock_path_) == ::getpid()) ::unlink(lock_path_.c_str());
  locked_ = false;
}

bool SerialDeviceLine::Open(std::string& error) {
  if (!TakeLock(error)) return false;
  int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = DeviceOpenError(path_, errno);
    DropLock();
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = path_ + " is in use by another program";
    ::close(fd);
    DropLock();
    return false;
  }
  termios t{};
  if (::tcgetattr(fd, &t) != 0) {
    error = path_ + " is not a serial device";
    ::close(fd);
    DropLock();
    return false;
  }
  ::cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);  // the UART layer does the flow control
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  ::tcsetattr(fd, TCSANOW, &t);
  int bits = 0;
  has_modem_lines_ = ::ioctl(fd, TIOCMGET, &bits) == 0;
  struct stat st {};
  is_pty_ = ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= kPtySlaveMajorFirst &&
            major(st.st_rdev) <= kPtySlaveMajorLast;
  struct stat link {};
  link_inode_ = ::lstat(path_.c_str(), &link) == 0 && S_ISLNK(link.st_mode) ? link.st_ino : 0;
  fd_ = fd;
  hung_up_ = false;
  fault_ = LineFault::kNone;
  status_valid_ = false;
  return true;
}

void SerialDeviceLine::Close() {
  FdLine::Close();
  DropLock();
}

void SerialDeviceLine::OnReadEnd(int err) {
  (void)err;
  // EIO, ENXIO, a hang-up: the device is gone (a USB adapter pulled out).
  Vanished(LineFault::kRead);
}

void SerialDeviceLine::OnWriteError(int err) {
  (void)err;
  Vanished(LineFault::kWrite);
}

void SerialDeviceLine::Vanished(LineFault fault) {
  // Let go of it at once: a node still held open keeps its name from an
  // adapter plugged in again, and the lock from the next program.
  SetFault(fault);
  FdLine::Close();
  DropLock();
}

void SerialDeviceLine::SetModemControl(uint8_t mcr) {
  if (fd_ < 0 || !has_modem_lines_) return;
  int set = 0, clear = 0;
  (mcr & kLineDtr ? set : clear) |= TIOCM_DTR;
  (mcr & kLineRts ? set : clear) |= TIOCM_RTS;
  if (set) ::ioctl(fd_, TIOCMBIS, &set);
  if (clear) ::ioctl(fd_, TIOCMBIC, &clear);
}

uint8_t SerialDeviceLine::ModemStatus() {
  if (fd_ < 0 || fault_ != LineFault::kNone) return 0;
  if (!has_modem_lines_) return kLineCts | kLineDsr | kLineDcd;  // a device without modem lines
  uint64_t now = plat::M().clock->NowMs();
  if (status_valid_ && now - status_ms_ < kStatusRefreshMs) return status_;
  int bits = 0;
  if (::ioctl(fd_, TIOCMGET, &bits) != 0) {
    if (errno == EIO || errno == ENXIO || errno == ENODEV) {
      Vanished(LineFault::kRead);
      return 0;
    }
    return status_;
  }
  status_ = static_cast<uint8_t>(((bits & TIOCM_CTS) ? kLineCts : 0) | ((bits & TIOCM_DSR) ? kLineDsr : 0) |
                                 ((bits & TIOCM_RNG) ? kLineRi : 0) | ((bits & TIOCM_CAR) ? kLineDcd : 0));
  status_ms_ = now;
  status_valid_ = true;
  return status_;
}

int SerialDeviceLine::NextDeadlineMs() {
  return fd_ >= 0 && has_modem_lines_ && fault_ == LineFault::kNone ? kModemLineWatchMs : -1;
}

bool SerialDeviceLine::DeviceBack() {
  struct stat st {};
  if (fault_ == LineFault::kNone || ::stat(path_.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  if (!is_pty_) return true;
  // A pty's number is given to the next program that asks: only a link made
  // anew (a new inode) leads to a far end meant for us.
  struct stat link {};
  return ::lstat(path_.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && link.st_ino != link_inode_;
}

void SerialDeviceLine::SendBreak() {
  if (fd_ >= 0) ::tcsendbreak(fd_, 0);
}

void ApplyLineFormat(termios& t, uint8_t lcr) {
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
  static constexpr tcflag_t kSizes[4] = {CS5, CS6, CS7, CS8};
  t.c_cflag |= kSizes[lcr & 3];
  if (lcr & 0x04) t.c_cflag |= CSTOPB;
  if (lcr & 0x08) {
    t.c_cflag |= PARENB;
    bool even = lcr & 0x10, stick = lcr & 0x20;
    if (stick) t.c_cflag |= CMSPAR;  // stick parity: mark is "odd", space is "even"
    if (!even) t.c_cflag |= PARODD;
  }
}

bool SerialDeviceLine::SetLineFormat(uint32_t baud, uint8_t lcr) {
  if (fd_ < 0) return true;
  termios t{};
  if (::tcgetattr(fd_, &t) != 0) return true;
  ApplyLineFormat(t, lcr);
  ::tcsetattr(fd_, TCSANOW, &t);
  // A speed the device refuses leaves it as it was, for the old speed to be set again.
  return SetDeviceSpeed(fd_, baud);
}
