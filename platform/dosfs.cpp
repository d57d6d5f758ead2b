#include "platform/dosfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sys/time.h>

namespace plat::dos {

namespace {

std::map<char, std::string>& DriveOverrides() {
  static auto* roots = new std::map<char, std::string>;  // still there for exit steps
  return *roots;
}

bool IsDriveSpec(std::string_view p) {
  return p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':';
}

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::vector<std::string> SplitComponents(std::string_view path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) parts.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

// The one entry of dir that matches name case-blind, or "" (none, or several).
std::string CaseBlindEntry(const std::string& dir, std::string_view name) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return {};
  std::string match;
  int count = 0;
  while (dirent* e = readdir(d)) {
    if (SameNameCaseBlind(e->d_name, name)) {
      if (++count > 1) break;
      match = e->d_name;
    }
  }
  closedir(d);
  return count == 1 ? match : std::string{};
}

std::string ParentDir(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// ENOENT means "file not found" when the directory exists, else "path not found".
int NotFound(const std::string& native) {
  struct stat st{};
  std::string parent = ParentDir(native);
  return (::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ? kFileNotFound : kPathNotFound;
}

int FailFor(const std::string& native) {
  int e = errno;
  if (e == ENOENT) return NotFound(native);
  return ErrorFromErrno(e);
}

uint8_t AttrOf(std::string_view name, const struct stat& st) {
  uint8_t a = 0;
  if (S_ISDIR(st.st_mode))
    a |= kAttrDirectory;
  else if (S_ISREG(st.st_mode))
    a |= kAttrArchive;
  else
    a |= kAttrSystem;  // devices, sockets, pipes
  if (!(st.st_mode & S_IWUSR)) a |= kAttrReadOnly;
  if (!name.empty() && name[0] == '.' && name != "." && name != "..") a |= kAttrHidden;
  return a;
}

void FillInfo(FileInfo& info, std::string name, std::string path, const struct stat& st) {
  info.attr = AttrOf(name, st);
  info.name = std::move(name);
  info.path = std::move(path);
  info.size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  info.mtime = st.st_mtime;
  info.datetime = PackDateTime(st.st_mtime);
}

bool Glob(std::string_view p, std::string_view n) {
  size_t pi = 0, ni = 0, star = std::string_view::npos, mark = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == '?' || (p[pi] != '*' && Lower(p[pi]) == Lower(n[ni])))) {
      ++pi;
      ++ni;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ni;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      ni = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

}  // namespace

int ErrorFromErrno(int err) {
  switch (err) {
    case 0: return kOk;
    case ENOENT: return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ENOTEMPTY: return kAccessDenied;
    case EMFILE:
    case ENFILE: return kTooManyOpenFiles;
    case EBADF: return kInvalidHandle;
    case ENOMEM: return kNotEnoughMemory;
    case EXDEV: return kNotSameDevice;
    case EROFS: return kWriteProtected;
    case ENOSPC:
    case EDQUOT: return kDiskFull;
    case EEXIST: return kFileExists;
    case EBUSY:
    case ETXTBSY: return kSharingViolation;
    case EINVAL: return kInvalidParameter;
    default: return kGeneralFailure;
  }
}

// --- Paths ---------------------------------------------------------------

namespace {

// HOME, else the account's entry, else the root.
std::string HomeDirectory() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  return "/";
}

}  // namespace

std::string DriveRoot(char drive) {
  char d = static_cast<char>(std::toupper(static_cast<unsigned char>(drive)));
  auto& over = DriveOverrides();
  if (auto it = over.find(d); it != over.end()) return it->second;
  std::string var = std::string("DOS_DRIVE_") + d;
  const char* v = std::getenv(var.c_str());
  if (v && *v) return v;
  // C: holds the user's own files (C:\MORDAX\FILES and the like), so it is
  // the home directory; the other drives are the root.
  if (d == 'C') return HomeDirectory();
  return "/";
}

void SetDriveRoot(char drive, std::string_view root) {
  char d = static_cast<char>(std::toupper(static_cast<unsigned char>(drive)));
  if (root.empty())
    DriveOverrides().erase(d);
  else
    DriveOverrides()[d] = std::string(root);
}

std::string ToNative(std::string_view path) {
  std::string out;
  if (IsDriveSpec(path)) {
    char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
    std::string_view rest = path.substr(2);
    bool rooted = !rest.empty() && (rest[0] == '\\' || rest[0] == '/');
    if (!rooted && !rest.empty() && drive == CurrentDrive()) {
      out = std::string(rest);  // "C:NAME" on the current drive is relative to the current directory
    } else {
      out = DriveRoot(drive);
      if (!rest.empty()) {
        out.push_back('/');
        out.append(rest);
      }
    }
  } else {
    out = std::string(path);
  }
  std::replace(out.begin(), out.end(), '\\', '/');
  // Collapse doubled separators ("/" + "/DL" from a root of "/").
  std::string clean;
  clean.reserve(out.size());
  for (char c : out)
    if (!(c == '/' && !clean.empty() && clean.back() == '/')) clean.push_back(c);
  if (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean;
}

std::string Resolve(std::string_view path) {
  std::string native = ToNative(path);
  struct stat st{};
  if (native.empty() || ::lstat(native.c_str(), &st) == 0) return native;
  bool absolute = native[0] == '/';
  std::vector<std::string> parts = SplitComponents(native);
  std::string base = absolute ? "/" : "";
  auto append = [&](std::string_view comp) {
    if (!base.empty() && base.back() != '/') base.push_back('/');
    base.append(comp);
  };
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& comp = parts[i];
    std::string candidate = base;
    if (!candidate.empty() && candidate.back() != '/') candidate.push_back('/');
    candidate += comp;
    if (comp == "." || comp == ".." || ::lstat(candidate.c_str(), &st) == 0) {
      base = candidate;
      continue;
    }
    std::string found = CaseBlindEntry(base, comp);
    if (found.empty()) {
      for (size_t j = i; j < parts.size(); ++j) append(parts[j]);
      return base;
    }
    append(found);
  }
  return base;
}

std::string_view FileNamePart(std::string_view path) {
  size_t cut = path.find_last_of("/\\");
  size_t start = cut == std::string_view::npos ? 0 : cut + 1;
  if (start == 0 && IsDriveSpec(path)) start = 2;
  return path.substr(start);
}

std::string SafeFileName(std::string_view name) {
  // A drive colon anywhere counts as a separator: "dir/C:name" must not become "C:name".
  size_t cut = name.find_last_of("/\\:");
  std::string_view leaf = cut == std::string_view::npos ? name : name.substr(cut + 1);
  if (leaf.empty() || leaf == "." || leaf == "..") return {};
  for (unsigned char c : leaf)
    if (c < 0x20 || c == 0x7F) return {};
  return std::string(leaf);
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out(dir);
  if (out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

std::string CurrentDir() {
  std::vector<char> buf(4096);
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) return buf.data();
    if (errno != ERANGE) return ".";
    buf.resize(buf.size() * 2);
  }
}

int ChangeDir(std::string_view path) {
  std::string native = Resolve(path);
  if (native.empty()) return kPathNotFound;
  if (::chdir(native.c_str()) == 0) return kOk;
  return errno == ENOENT ? kPathNotFound : ErrorFromErrno(errno);
}

char CurrentDrive() {
  std::string cwd = CurrentDir();
  char best = 'C';
  size_t best_len = 0;
  for (char d = 'A'; d <= 'Z'; ++d) {
    std::string root = DriveRoot(d);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (root == "/" || root.size() <= best_len) continue;
    if (cwd == root || (cwd.size() > root.size() && cwd.compare(0, root.size(), root) == 0 &&
                        cwd[root.size()] == '/')) {
      best = d;
      best_len = root.size();
    }
  }
  return best;
}

// --- Names and wildcards --------------------------------------------------

bool SameNameCaseBlind(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool HasWildcards(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  if (pattern.empty() || name.empty()) return false;
  if (pattern == "*" || pattern == "*.*") return true;
  if (pattern.back() == '.' && pattern != "." && pattern != "..") {
    // "NAME." and "*." stand for names without an extension.
    return name.find('.') == std::string_view::npos && Glob(pattern.substr(0, pattern.size() - 1), name);
  }
  if (Glob(pattern, name)) return true;
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
      name.find('.') == std::string_view::npos)
    return Glob(pattern.substr(0, pattern.size() - 2), name);
  return false;
}

// --- Dates and times --------------------------------------------------------

uint32_t PackDateTime(time_t t) {
  tm lt{};
  if (!localtime_r(&t, &lt) || lt.tm_year < 80) return (0u << 25) | (1u << 21) | (1u << 16);
  if (lt.tm_year > 80 + 127) return (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
  uint32_t date = (static_cast<uint32_t>(lt.tm_year - 80) << 9) | (static_cast<uint32_t>(lt.tm_mon + 1) << 5) |
                  static_cast<uint32_t>(lt.tm_mday);
  uint32_t time = (static_cast<uint32_t>(lt.tm_hour) << 11) | (static_cast<uint32_t>(lt.tm_min) << 5) |
                  static_cast<uint32_t>(lt.tm_sec / 2);
  return (date << 16) | time;
}

time_t UnpackDateTime(uint32_t packed) {
  uint32_t date = packed >> 16, time = packed & 0xFFFF;
  int day = date & 31, month = (date >> 5) & 15, year = static_cast<int>(date >> 9) + 1980;
  int sec = static_cast<int>(time & 31) * 2, min = (time >> 5) & 63, hour = static_cast<int>(time >> 11);
  if (day < 1 || month < 1 || month > 12 || hour > 23 || min > 59 || sec > 59) return -1;
  tm lt{};
  lt.tm_year = year - 1900;
  lt.tm_mon = month - 1;
  lt.tm_mday = day;
  lt.tm_hour = hour;
  lt.tm_min = min;
  lt.tm_sec = sec;
  lt.tm_isdst = -1;
  return mktime(&lt);
}

// --- Files ----------------------------------------------------------------

int Stat(std::string_view path, FileInfo& info) {
  std::string native = Resolve(path);
  struct stat st{};
  if (::stat(native.c_str(), &st) != 0) return FailFor(native);
  FillInfo(info, std::string(FileNamePart(native)), native, st);
  struct stat own{};
  info.regular = ::lstat(native.c_str(), &own) == 0 && S_ISREG(own.st_mode);
  return kOk;
}

bool Exists(std::string_view path) {
  FileInfo info;
  return Stat(path, info) == kOk;
}

bool NameTaken(std::string_view path) {
  std::string native = Resolve(path);
  struct stat st{};
  return !native.empty() && ::lstat(native.c_str(), &st) == 0;
}

bool IsDirectory(std::string_view path) {
  FileInfo info;
  return Stat(path, info) == kOk && (info.attr & kAttrDirectory);
}

int GetAttr(std::string_view path, uint8_t& attr) {
  FileInfo info;
  int r = Stat(path, info);
  if (r == kOk) attr = info.attr;
  return r;
}

int SetAttr(std::string_view path, uint8_t attr) {
  std::string native = Resolve(path);
  struct stat st{};
  if (::stat(native.c_str(), &st) != 0) return FailFor(native);
  mode_t mode = st.st_mode & 07777;
  if (attr & kAttrReadOnly)
    mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  else
    mode |= S_IWUSR;
  if (::chmod(native.c_str(), mode) != 0) return FailFor(native);
  return kOk;
}

int GetDateTime(std::string_view path, uint32_t& packed) {
  FileInfo info;
  int r = Stat(path, info);
  if (r == kOk) packed = info.datetime;
  return r;
}

int SetModTime(std::string_view path, time_t mtime) {
  std::string native = Resolve(path);
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = mtime;
  times[1].tv_nsec = 0;
  if (::utimensat(AT_FDCWD, native.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return FailFor(native);
  return kOk;
}

int SetDateTime(std::string_view path, uint32_t packed) {
  time_t t = UnpackDateTime(packed);
  if (t == static_cast<time_t>(-1)) return kInvalidParameter;
  return SetModTime(path, t);
}

int Delete(std::string_view path) {
  std::string native = Resolve(path);
  struct stat st{};
  if (::lstat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return kAccessDenied;
  if (::unlink(native.c_str()) != 0) return FailFor(native);
  return kOk;
}

int Rename(std::string_view from, std::string_view to) {
  std::string src = Resolve(from);
  // The new name is taken as written (so a rename may change only the case);
  // its directory is looked up case-blind.
  std::string dst_native = ToNative(to);
  size_t slash = dst_native.find_last_of('/');
  std::string dst = slash == std::string::npos
                        ? dst_native
                        : JoinPath(Resolve(dst_native.substr(0, slash == 0 ? 1 : slash)),
                                   std::string_view(dst_native).substr(slash + 1));
  struct stat st{}, src_st{};
  // DOS never renames over another file.
  if (::lstat(dst.c_str(), &st) == 0 &&
      !(::lstat(src.c_str(), &src_st) == 0 && src_st.st_ino == st.st_ino && src_st.st_dev == st.st_dev))
    return kAccessDenied;
  if (::rename(src.c_str(), dst.c_str()) != 0) {
    if (errno == ENOENT && ::lstat(src.c_str(), &st) == 0) return kPathNotFound;
    return FailFor(src);
  }
  return kOk;
}

int MakeDir(std::string_view path) {
  std::string native = Resolve(path);
  if (::mkdir(native.c_str(), 0777) != 0) return errno == EEXIST ? kAccessDenied : FailFor(native);
  return kOk;
}

int RemoveDir(std::string_view path) {
  std::string native = Resolve(path);
  if (::rmdir(native.c_str()) != 0) return errno == ENOENT ? kPathNotFound : FailFor(native);
  return kOk;
}

int FreeSpace(std::string_view path, uint64_t& bytes) {
  std::string native = path.empty() ? std::string(".") : Resolve(path);
  struct statvfs vfs{};
  if (::statvfs(native.c_str(), &vfs) != 0) return FailFor(native);
  bytes = static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
  return kOk;
}

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    Close();
    fd_ = o.fd_;
    path_ = std::move(o.path_);
    o.fd_ = -1;
  }
  return *this;
}

int File::OpenWith(std::string_view path, int flags, bool resolve) {
  Close();
  std::string native = resolve ? Resolve(path) : ToNative(path);
  if (native.empty()) return kFileNotFound;
  int fd;
  do {
    fd = ::open(native.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return FailFor(native);
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return kAccessDenied;
  }
  fd_ = fd;
  path_ = native;
  return kOk;
}

int File::Open(std::string_view path, Mode mode) {
  int flags = mode == kRead ? O_RDONLY : mode == kWrite ? O_WRONLY : O_RDWR;
  return OpenWith(path, flags, true);
}

int File::Create(std::string_view path) { return OpenWith(path, O_RDWR | O_CREAT | O_TRUNC, true); }

int File::CreateNew(std::string_view path) {
  if (Exists(path)) return kFileExists;
  return OpenWith(path, O_RDWR | O_CREAT | O_EXCL, true);
}

int File::OpenOwnFile(std::string_view path, int flags) {
  Close();
  std::string native = Resolve(path);
  if (native.empty()) return kFileNotFound;
  // O_NONBLOCK: a FIFO under the name must not hold the open until it is refused.
  int fd;
  do {
    fd = ::open(native.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == ELOOP ? kAccessDenied : FailFor(native);
  struct stat st{};
  bool writing = (flags & O_ACCMODE) != O_RDONLY;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (writing && st.st_nlink > 1) ||
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return kAccessDenied;
  }
  fd_ = fd;
  path_ = native;
  return kOk;
}

int File::OpenNoLink(std::string_view path, Mode mode) {
  return OpenOwnFile(path, mode == kRead ? O_RDONLY : mode == kWrite ? O_WRONLY : O_RDWR);
}

int File::CreateNoLink(std::string_view path) {
  // Emptied only once it is known to be a file of its own.
  if (int r = OpenOwnFile(path, O_RDWR | O_CREAT); r != kOk) return r;
  return Truncate(0);
}

int File::Close() {
  if (fd_ < 0) return kOk;
  int r = ::close(fd_);
  fd_ = -1;
  return r == 0 ? kOk : ErrorFromErrno(errno);
}

int File::Read(void* buf, size_t n, size_t& got) {
  got = 0;
  if (fd_ < 0) return kInvalidHandle;
  auto* p = static_cast<char*>(buf);
  while (got < n) {
    ssize_t r = ::read(fd_, p + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return ErrorFromErrno(errno);
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return kOk;
}

int File::Write(const void* buf, size_t n) {
  if (fd_ < 0) return kInvalidHandle;
  const auto* p = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(fd_, p + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return ErrorFromErrno(errno);
    }
    if (w == 0) return kDiskFull;
    done += static_cast<size_t>(w);
  }
  return kOk;
}

int File::Seek(int64_t offset, int whence, uint64_t* position) {
  if (fd_ < 0) return kInvalidHandle;
  off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
  if (r < 0) return errno == EINVAL ? kInvalidParameter : ErrorFromErrno(errno);
  if (position) *position = static_cast<uint64_t>(r);
  return kOk;
}

int File::Size(uint64_t& size) {
  if (fd_ < 0) return kInvalidHandle;
  struct stat st{};
  if (::fstat(fd_, &st) != 0) return ErrorFromErrno(errno);
  size = static_cast<uint64_t>(st.st_size);
  return kOk;
}

int File::Truncate(uint64_t size) {
  if (fd_ < 0) return kInvalidHandle;
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return ErrorFromErrno(errno);
  return kOk;
}

int File::SetModTime(time_t mtime) {
  if (fd_ < 0) return kInvalidHandle;
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = mtime;
  times[1].tv_nsec = 0;
  if (::futimens(fd_, times) != 0) return ErrorFromErrno(errno);
  return kOk;
}

int ReadWholeFile(std::string_view path, std::string& out) {
  File f;
  if (int r = f.Open(path); r != kOk) return r;
  out.clear();
  char buf[65536];
  for (;;) {
    size_t got = 0;
    if (int r = f.Read(buf, sizeof buf, got); r != kOk) return r;
    if (got == 0) break;
    out.append(buf, got);
  }
  return kOk;
}

int WriteWholeFile(std::string_view path, std::string_view data) {
  File f;
  if (int r = f.Create(path); r != kOk) return r;
  if (int r = f.Write(data.data(), data.size()); r != kOk) return r;
  return f.Close();
}

// --- Directory searches -------------------------------------------------------

int Search::First(std::string_view pattern, uint8_t attr_mask) {
  entries_.clear();
  next_ = 0;
  found_ = FileInfo{};
  std::string native = ToNative(pattern);
  std::string dir, mask;
  size_t slash = native.find_last_of('/');
  bool trailing = !pattern.empty() && (pattern.back() == '\\' || pattern.back() == '/' ||
                                       (pattern.size() == 2 && IsDriveSpec(pattern)));
  if (trailing) {
    dir = native;
    mask = "*.*";
  } else if (slash == std::string::npos) {
    dir = "";
    mask = native;
  } else {
    dir = native.substr(0, slash == 0 ? 1 : slash);
    mask = native.substr(slash + 1);
  }
  if (mask.empty()) mask = "*.*";
  dir_ = dir.empty() ? std::string{} : Resolve(dir);
  DIR* d = opendir(dir_.empty() ? "." : dir_.c_str());
  if (!d) return kPathNotFound;
  bool at_root = dir_ == "/";
  uint8_t special = kAttrHidden | kAttrSystem | kAttrDirectory;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    bool dots = name == "." || name == "..";
    if (dots && at_root) continue;
    if (!WildcardMatch(mask, name)) continue;
    std::string path = JoinPath(dir_, name);
    struct stat st{};
    struct stat own{};
    if (::lstat(path.c_str(), &own) != 0) continue;
    if (!S_ISLNK(own.st_mode)) st = own;
    else if (::stat(path.c_str(), &st) != 0) st = own;  // a link that leads nowhere
    FileInfo info;
    FillInfo(info, name, path, st);
    info.regular = S_ISREG(own.st_mode);
    if ((info.attr & special) & ~attr_mask) continue;
    entries_.push_back(std::move(info));
  }
  closedir(d);
  std::sort(entries_.begin(), entries_.end(), [](const FileInfo& a, const FileInfo& b) {
    for (size_t i = 0; i < a.name.size() && i < b.name.size(); ++i) {
      char x = Lower(a.name[i]), y = Lower(b.name[i]);
      if (x != y) return x < y;
    }
    if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
    return a.name < b.name;
  });
  if (entries_.empty()) return kFileNotFound;
  return Next();
}

int Search::Next() {
  if (next_ >= entries_.size()) return kNoMoreFiles;
  found_ = entries_[next_++];
  return kOk;
}

std::vector<FileInfo> ListDir(std::string_view pattern, uint8_t attr_mask) {
  Search s;
  std::vector<FileInfo> out;
  for (int r = s.First(pattern, attr_mask); r == kOk; r = s.Next()) out.push_back(s.Found());
  return out;
}

}  // namespace plat::dos
