// The few file operations the protocols need, with failures given as the DOS
// I/O result numbers that the status table knows (2 file not found, 3 path not
// found, 5 access denied, 101 disk full, ...).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mordax/xfer/protocol.h"

struct FileInfo {
  int64_t size = 0;
  uint32_t packedTime = 0;  // modification time as a packed DOS date and time (local)
  int64_t unixTime = 0;     // the same as seconds since 1970 UTC
};

int IoResultOf(int err);  // errno to a DOS I/O result
int OpenFileRead(const std::string& path, int& err);
int CreateFileWrite(const std::string& path, int& err);
FileInfo FileInfoOf(int fd);
// 0 when the file exists, otherwise its I/O result (2 when it does not).
int FileExistsCode(const std::string& path);
// Whole reads and writes at an offset; the result is 0 or the I/O result.
int ReadFileAt(int fd, int64_t offset, uint8_t* data, int count, int& got);
int WriteFileAt(int fd, int64_t offset, const uint8_t* data, int count, int& written);
// Cuts a file to size; sets its modification time (seconds since 1970 UTC). 0 or the I/O result.
int TruncateFile(const std::string& path, int64_t size);
int SetFileUnixTime(const std::string& path, int64_t unixTime);

// dir and name with a separator between them unless dir is empty or ends in one (or ":").
std::string JoinPath(std::string_view dir, std::string_view name);
// The path with its last component (the file name) in upper case; directories as given.
std::string UpperCaseName(std::string_view path);

// A directory search for a DOS wildcard mask (case-blind, regular files only).
struct Protocol::SearchState {
  std::string dir;
  void Start(const std::string& mask);
  // The next matching name; false with err 3 (no such directory) or 18 (no more files).
  bool Next(std::string& name, int& err);

 private:
  std::string pattern_;
  std::vector<std::string> names_;
  size_t next_ = 0;
  int startError_ = 0;
};
