#include "mordax/xfer/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>

int IoResultOf(int err) {
  switch (err) {
    case 0: return 0;
    case ENOENT: return 2;
    case ENOTDIR: return 3;
    case EMFILE: case ENFILE: return 4;
    case EACCES: case EPERM: case EISDIR: return 5;
    case EBADF: return 6;
    case ENOMEM: return 8;
    case ENOSPC: case EDQUOT: case EFBIG: return 101;
    case EROFS: return 150;
    case EIO: return 160;
    default: return 162;
  }
}

int OpenFileRead(const std::string& path, int& err) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  err = fd < 0 ? IoResultOf(errno) : 0;
  if (fd >= 0) {
    struct stat st{};
    if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
      ::close(fd);
      err = S_ISDIR(st.st_mode) ? 5 : 2;
      return -1;
    }
  }
  return fd;
}

int CreateFileWrite(const std::string& path, int& err) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  err = fd < 0 ? IoResultOf(errno) : 0;
  return fd;
}

namespace {
uint32_t PackLocal(time_t t) {
  tm local{};
  localtime_r(&t, &local);
  if (local.tm_year < 80) return (1u << 5 | 1u) << 16;
  uint32_t date = static_cast<uint32_t>(local.tm_year - 80) << 9 | static_cast<uint32_t>(local.tm_mon + 1) << 5 |
                  static_cast<uint32_t>(local.tm_mday);
  uint32_t time = static_cast<uint32_t>(local.tm_hour) << 11 | static_cast<uint32_t>(local.tm_min) << 5 |
                  static_cast<uint32_t>(local.tm_sec / 2);
  return date << 16 | time;
}
}  // namespace

FileInfo FileInfoOf(int fd) {
  FileInfo info;
  struct stat st{};
  if (fd >= 0 && ::fstat(fd, &st) == 0) {
    info.size = st.st_size;
    info.unixTime = st.st_mtime;
    info.packedTime = PackLocal(st.st_mtime);
  }
  return info;
}

int FileExistsCode(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) return 0;
  return IoResultOf(errno);
}

int ReadFileAt(int fd, int64_t offset, uint8_t* data, int count, int& got) {
  got = 0;
  while (got < count) {
    ssize_t r = ::pread(fd, data + got, static_cast<size_t>(count - got), offset + got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return IoResultOf(errno);
    }
    if (r == 0) break;
    got += static_cast<int>(r);
  }
  return 0;
}

int WriteFileAt(int fd, int64_t offset, const uint8_t* data, int count, int& written) {
  written = 0;
  while (written < count) {
    ssize_t r = ::pwrite(fd, data + written, static_cast<size_t>(count - written), offset + written);
    if (r < 0) {
      if (errno == EINTR) continue;
      return IoResultOf(errno);
    }
    if (r == 0) break;
    written += static_cast<int>(r);
  }
  return 0;
}

int TruncateFile(const std::string& path, int64_t size) {
  return ::truncate(path.c_str(), size) == 0 ? 0 : IoResultOf(errno);
}

int SetFileUnixTime(const std::string& path, int64_t unixTime) {
  timespec times[2];
  times[0].tv_sec = unixTime;
  times[0].tv_nsec = 0;
  times[1] = times[0];
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0 ? 0 : IoResultOf(errno);
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (!path.empty() && path.back() != '/' && path.back() != '\\' && path.back() != ':') path.push_back('/');
  path.append(name);
  return path;
}

std::string UpperCaseName(std::string_view path) {
  std::string s(path);
  size_t cut = s.find_last_of("/\\:");
  for (size_t i = cut == std::string::npos ? 0 : cut + 1; i < s.size(); ++i)
    s[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
  return s;
}

void Protocol::SearchState::Start(const std::string& mask) {
  size_t cut = mask.find_last_of("/\\:");
  dir = cut == std::string::npos ? "" : mask.substr(0, cut + 1);
  pattern_ = cut == std::string::npos ? mask : mask.substr(cut + 1);
  // "*.*" is every file, with or without an extension.
  if (pattern_ == "*.*") pattern_ = "*";
  names_.clear();
  next_ = 0;
  std::string native = dir.empty() ? "." : dir;
  DIR* d = ::opendir(native.c_str());
  if (!d) {
    startError_ = errno == ENOENT || errno == ENOTDIR ? 3 : IoResultOf(errno);
    return;
  }
  startError_ = 0;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    if (::fnmatch(pattern_.c_str(), n.c_str(), FNM_CASEFOLD | FNM_PERIOD) != 0) continue;
    struct stat st{};
    if (::stat((dir.empty() ? n : dir + n).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    names_.push_back(n);
  }
  ::closedir(d);
  std::sort(names_.begin(), names_.end());
}

bool Protocol::SearchState::Next(std::string& name, int& err) {
  if (startError_ != 0) {
    err = startError_;
    return false;
  }
  if (next_ >= names_.size()) {
    err = 18;
    return false;
  }
  name = names_[next_++];
  err = 0;
  return true;
}
