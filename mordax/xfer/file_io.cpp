#include "mordax/xfer/file_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

namespace dos = plat::dos;

uint16_t ReadFileAt(dos::File& f, int64_t offset, uint8_t* data, int count, int& got) {
  got = 0;
  if (int e = f.Seek(offset, SEEK_SET); e != dos::kOk) return IoResult(e);
  size_t n = 0;
  if (int e = f.Read(data, static_cast<size_t>(count), n); e != dos::kOk) return IoResult(e);
  got = static_cast<int>(n);
  return 0;
}

uint16_t WriteFileAt(dos::File& f, int64_t offset, const uint8_t* data, int count) {
  if (int e = f.Seek(offset, SEEK_SET); e != dos::kOk) return IoResult(e);
  return IoResult(f.Write(data, static_cast<size_t>(count)));
}

void OpenFileFacts(dos::File& f, int64_t& size, uint32_t& packed, int64_t& unixTime, uint32_t& mode) {
  struct stat st{};
  size = 0;
  packed = 0;
  unixTime = 0;
  mode = 0;
  if (f.IsOpen() && ::fstat(f.fd(), &st) == 0) {
    size = st.st_size;
    mode = static_cast<uint32_t>(st.st_mode);
    unixTime = st.st_mtime;
    packed = dos::PackDateTime(st.st_mtime);
  }
}

std::string UpperCaseName(std::string_view path) {
  std::string s(path);
  size_t cut = s.find_last_of("/\\:");
  for (size_t i = cut == std::string::npos ? 0 : cut + 1; i < s.size(); ++i)
    s[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
  return s;
}
