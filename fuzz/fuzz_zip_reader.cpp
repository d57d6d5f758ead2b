// The whole reader on an archive held in a memory file; members go to memory
// files as well, so nothing touches the disk.
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "mordax/util/zip_reader.h"

namespace {

class MemoryReader : public ZipReader {
 public:
  explicit MemoryReader(const std::string& path) : ZipReader(path) {
    SetOutputDirectory("/nonexistent-zip-fuzz/");
  }
  using ZipReader::OpenArchive;

 protected:
  int CreateOutput(const std::string&, uint16_t&) override {
    return ::memfd_create("member", MFD_CLOEXEC);
  }
  uint16_t KeepOutput(const std::string&, const std::string&) override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = ::memfd_create("archive", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (size > 0 && ::write(fd, data, size) != ssize_t(size)) {
    ::close(fd);
    return 0;
  }
  {
    MemoryReader r("/proc/self/fd/" + std::to_string(fd));
    if (r.OpenArchive()) {
      r.SetReportResult([&r](const ZipEntry&, const std::string&) {
        uint16_t s = r.GetStatus() % 10000;
        return s == 0 || (s >= 9960 && s <= 9963);
      });
      r.ExtractAll({});
    }
  }
  ::close(fd);
  return 0;
}
