// DOS-style files and paths on a POSIX file system.
//
// Names typed by the user or stored in setup files come in DOS form
// ("C:\MORDAX\DOWNLOAD\FILE.ZIP"): "\" separates, "X:" is a drive that maps to
// "/" unless DOS_DRIVE_X names a directory for it. Native paths pass through
// unchanged. A name that does not exist as written is looked up case-blind, one
// component at a time, so "file.zip" finds "FILE.ZIP". Paths that the system
// builds or shows use the native "/".
//
// Failures are reported as DOS error numbers so the programs can turn them
// into their own status codes.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace plat::dos {

// DOS error numbers (as the DOS services return them).
enum Error : int {
  kOk = 0,
  kInvalidFunction = 1,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kNotEnoughMemory = 8,
  kInvalidAccess = 12,
  kInvalidDrive = 15,
  kNotSameDevice = 17,
  kNoMoreFiles = 18,
  kWriteProtected = 19,
  kGeneralFailure = 31,
  kSharingViolation = 32,
  kDiskFull = 39,  // "handle disk full" (DOS 3.3+)
  kFileExists = 80,
  kCannotMake = 82,
  kInvalidParameter = 87,
};
// The DOS number for an errno value.
int ErrorFromErrno(int err);

// File attributes as DOS keeps them.
constexpr uint8_t kAttrReadOnly = 0x01, kAttrHidden = 0x02, kAttrSystem = 0x04, kAttrVolume = 0x08,
                  kAttrDirectory = 0x10, kAttrArchive = 0x20;
constexpr uint8_t kAnyFile = 0x3F;

// --- Paths ---------------------------------------------------------------

// The directory a drive letter stands for: DOS_DRIVE_X when set (and not
// empty), else the user's home directory for C: and "/" for the others. A
// root set with SetDriveRoot takes precedence (tests).
std::string DriveRoot(char drive);
// Overrides the root of a drive for this process; an empty root removes the override.
void SetDriveRoot(char drive, std::string_view root);

// Translates a DOS or native form into a native path, without touching the
// disk: "\" becomes "/", "X:" is replaced by the drive's root.
std::string ToNative(std::string_view path);

// ToNative, then every component that does not exist as written is replaced
// by the one existing name in its directory that matches it case-blind. A
// component with no (or more than one) case-blind match is kept as written,
// and so is everything after it.
std::string Resolve(std::string_view path);

// The last component of a DOS or native path ("C:\A\B.TXT" -> "B.TXT").
std::string_view FileNamePart(std::string_view path);
// A name from outside (a received file, an archive member) reduced to a plain
// file name that stays in the directory it is stored in: what follows the last
// "/", "\" or ":", with empty names, "." and "..", and names holding control
// characters refused (returns "").
std::string SafeFileName(std::string_view name);
// Joins a directory and a name with the native separator.
std::string JoinPath(std::string_view dir, std::string_view name);

// Current directory (native form) and changing it (DOS or native form).
std::string CurrentDir();
int ChangeDir(std::string_view path);
// The drive letter of the current directory: the drive whose DOS_DRIVE_X
// root holds it, else 'C'.
char CurrentDrive();

// --- Names and wildcards --------------------------------------------------

bool HasWildcards(std::string_view name);
// Whether two names are the same but for the case of their letters.
bool SameNameCaseBlind(std::string_view a, std::string_view b);
// DOS wildcard match, case-blind: '*' any run, '?' one character; "*.*" and
// "NAME.*" also match names without a dot; "NAME." matches only names
// without one.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// --- Dates and times --------------------------------------------------------

// Packed DOS date (high word) and time (low word) of a time_t, local time.
// Times before 1980 pack as 1980-01-01 00:00:00; seconds are halved.
uint32_t PackDateTime(time_t t);
// The time_t of a packed DOS date and time (local time); -1 when the fields are invalid.
time_t UnpackDateTime(uint32_t packed);

// --- Files ----------------------------------------------------------------

struct FileInfo {
  std::string name;    // the file's own name (no directory)
  std::string path;    // native path
  uint64_t size = 0;
  uint8_t attr = 0;
  uint32_t datetime = 0;  // packed DOS date and time
  time_t mtime = 0;
  bool regular = false;   // a regular file under its own name: no link, device or FIFO
};

// Information on one file or directory (resolved case-blind).
int Stat(std::string_view path, FileInfo& info);
bool Exists(std::string_view path);
// Whether anything stands under the name, a link that leads nowhere included.
bool NameTaken(std::string_view path);
bool IsDirectory(std::string_view path);

// DOS attributes of a file; only the read-only bit can be set (it removes or
// gives back the write permission); the other bits are ignored.
int GetAttr(std::string_view path, uint8_t& attr);
int SetAttr(std::string_view path, uint8_t attr);

int GetDateTime(std::string_view path, uint32_t& packed);
// Setting a time never goes through a link: a link under the name keeps its target's time.
int SetDateTime(std::string_view path, uint32_t packed);
int SetModTime(std::string_view path, time_t mtime);

int Delete(std::string_view path);
int Rename(std::string_view from, std::string_view to);
int MakeDir(std::string_view path);
int RemoveDir(std::string_view path);

// Free bytes on the file system that holds path (the current directory when empty).
int FreeSpace(std::string_view path, uint64_t& bytes);

// An open file with DOS-style results. Close() happens in the destructor too.
class File {
 public:
  enum Mode { kRead, kWrite, kReadWrite };
  File() = default;
  ~File() { Close(); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
  File& operator=(File&& o) noexcept;

  // Opens an existing file (resolved case-blind).
  int Open(std::string_view path, Mode mode = kRead);
  // Creates or truncates a file for writing (and reading). An existing name
  // that matches case-blind is reused rather than doubled.
  int Create(std::string_view path);
  // Creates a new file; kFileExists when one is there already.
  int CreateNew(std::string_view path);
  // For files that come from outside (received files, archive members) and
  // for what a caller may take: the name must be a regular file of its own
  // (absent, for CreateNoLink). A symbolic link (even one that leads nowhere),
  // a device, a FIFO or a directory under the name gives kAccessDenied, and so
  // does, for writing, a file with a second hard link elsewhere; nothing is
  // ever opened through them. CreateNoLink creates or empties the file.
  int OpenNoLink(std::string_view path, Mode mode);
  int CreateNoLink(std::string_view path);
  int Close();

  // Reads up to n bytes; got is 0 at end of file.
  int Read(void* buf, size_t n, size_t& got);
  // Writes all n bytes (kDiskFull when the disk is full).
  int Write(const void* buf, size_t n);
  int Seek(int64_t offset, int whence, uint64_t* position = nullptr);
  int Size(uint64_t& size);
  int Truncate(uint64_t size);
  int SetModTime(time_t mtime);

  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  int OpenWith(std::string_view path, int flags, bool resolve);
  int OpenOwnFile(std::string_view path, int flags);
  int fd_ = -1;
  std::string path_;
};

// Reads or writes a whole small file.
int ReadWholeFile(std::string_view path, std::string& out);
int WriteWholeFile(std::string_view path, std::string_view data);

// --- Directory searches -------------------------------------------------------

// FindFirst/FindNext over one directory. The pattern is a path whose last
// component may hold wildcards ("C:\DL\*.ZIP", "*.*", "/tmp/A?C.TXT").
// Normal files (read-only and archive included) are always returned; hidden,
// system and directory entries only when their bit is in the attribute mask
// (below the root, "." and ".." are directory entries like the others).
// Entries come in name order, case-blind. Errors: kPathNotFound (no such directory),
// kFileNotFound (nothing matches on FindFirst), kNoMoreFiles (on FindNext).
class Search {
 public:
  int First(std::string_view pattern, uint8_t attr_mask = 0);
  int Next();
  const FileInfo& Found() const { return found_; }
  const std::string& Directory() const { return dir_; }

 private:
  std::string dir_;
  std::vector<FileInfo> entries_;
  size_t next_ = 0;
  FileInfo found_;
};

// Every match of pattern, in name order (empty on error).
std::vector<FileInfo> ListDir(std::string_view pattern, uint8_t attr_mask = 0);

}  // namespace plat::dos
