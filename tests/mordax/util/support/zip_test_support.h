// Helpers for the ZIP tests: a bit writer for hand-made compressed streams, a
// decoder that runs in memory, an archive builder and a scratch directory.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "mordax/util/zip_stream.h"

using Bytes = std::vector<uint8_t>;

// Writes values least significant bit first, as the decoders read them.
class BitWriter {
 public:
  void Put(uint32_t value, int bits);
  // A Shannon-Fano code as read by the decoders: its leading bit first.
  void PutCode(uint32_t code, int length);
  Bytes Finish();  // pads the last byte with zeros

 private:
  Bytes out_;
  uint32_t acc_ = 0;
  int count_ = 0;
};

// Runs one decoder over a compressed stream held in memory.
class MemoryStream : public ZipStream {
 public:
  explicit MemoryStream(Bytes input, uint32_t uncompressed_size = 0, size_t max_output = 1 << 24);
  // Decodes by method; returns the output (cut at max_output).
  Bytes Run(uint16_t method, uint16_t flags = 0);
  uint16_t write_status = 0;  // returned by every write when set
  int writes = 0;

 protected:
  long ReadInput(uint8_t* buf, size_t n) override;
  uint16_t WriteOutput(const uint8_t* buf, size_t n) override;

 private:
  Bytes input_;
  size_t pos_ = 0;
  uint32_t uncompressed_size_;
  size_t max_output_;
  Bytes output_;
};

struct ZipMember {
  std::string name;
  uint16_t method = 0;
  Bytes data;            // as stored in the archive (compressed)
  uint32_t crc = 0;      // of the uncompressed bytes
  uint32_t size = 0;     // uncompressed
  uint16_t flags = 0;
  uint16_t version = 10;
  uint16_t dos_time = 0x6A4C;  // 13:18:24
  uint16_t dos_date = 0x2A6E;  // 1 March 2001
  uint8_t host = 0;      // high byte of "version made by": 0 MS-DOS, 3 Unix
  Bytes extra;           // the central record's extra field
  Bytes local_extra;     // the local header's, which may differ
};

// A member stored as it is (method 0).
ZipMember Stored(const std::string& name, const std::string& text);
// Raw Deflate of data by zlib at a level (no header, no check value).
Bytes RawDeflate(const Bytes& data, int level = 6);
// A member deflated (method 8).
ZipMember Deflated(const std::string& name, const std::string& text, int level = 6);
// Builds a whole archive: local headers and data, central directory, end record.
Bytes BuildZip(const std::vector<ZipMember>& members, const std::string& comment = "");

uint32_t Crc32Of(const Bytes& data);
Bytes ToBytes(const std::string& s);
Bytes ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const Bytes& data);
bool PathExists(const std::string& path);

// What a shell command writes on its standard output (its errors are dropped).
Bytes CommandOutput(const std::string& command);
// Text quoted for the shell as one word.
std::string ShellWord(const std::string& text);
// What Info-ZIP unzip makes of an archive: the member names it lists, and one
// member's bytes as `unzip -p` writes them.
std::vector<std::string> UnzipNames(const std::string& archive);
Bytes UnzipOpinion(const std::string& archive, const std::string& member);

// A fresh directory under the build tree, removed with its files at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  std::vector<std::string> Files() const;  // sorted names

 private:
  std::string path_;
};

// A shrink stream that sends every byte as a plain 9-bit code.
Bytes ShrinkLiterals(const Bytes& data);
