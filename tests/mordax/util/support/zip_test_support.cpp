#include "support/zip_test_support.h"

#include <dirent.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "mordax/comm/crc.h"

void BitWriter::Put(uint32_t value, int bits) {
  for (int i = 0; i < bits; ++i) {
    acc_ |= ((value >> i) & 1u) << count_;
    if (++count_ == 8) {
      out_.push_back(uint8_t(acc_));
      acc_ = 0;
      count_ = 0;
    }
  }
}

void BitWriter::PutCode(uint32_t code, int length) {
  for (int i = length - 1; i >= 0; --i) Put((code >> i) & 1u, 1);
}

Bytes BitWriter::Finish() {
  if (count_ > 0) out_.push_back(uint8_t(acc_));
  acc_ = 0;
  count_ = 0;
  return out_;
}

MemoryStream::MemoryStream(Bytes input, uint32_t uncompressed_size, size_t max_output)
    : input_(std::move(input)), uncompressed_size_(uncompressed_size), max_output_(max_output) {}

Bytes MemoryStream::Run(uint16_t method, uint16_t flags) {
  output_.clear();
  if (Begin(uint32_t(input_.size()), uncompressed_size_)) Decode(method, flags);
  End();
  return output_;
}

long MemoryStream::ReadInput(uint8_t* buf, size_t n) {
  size_t take = std::min(n, input_.size() - pos_);
  std::memcpy(buf, input_.data() + pos_, take);
  pos_ += take;
  return long(take);
}

uint16_t MemoryStream::WriteOutput(const uint8_t* buf, size_t n) {
  ++writes;
  if (write_status != 0) return write_status;
  size_t take = std::min(n, max_output_ - std::min(max_output_, output_.size()));
  output_.insert(output_.end(), buf, buf + take);
  return 0;
}

uint32_t Crc32Of(const Bytes& data) { return ~ZCrc32Block(kZCrc32Start, data.data(), data.size()); }

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

ZipMember Stored(const std::string& name, const std::string& text) {
  ZipMember m;
  m.name = name;
  m.data = ToBytes(text);
  m.crc = Crc32Of(m.data);
  m.size = uint32_t(text.size());
  return m;
}

Bytes RawDeflate(const Bytes& data, int level) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, uLong(data.size())));
  z.next_in = const_cast<uint8_t*>(data.data());
  z.avail_in = uInt(data.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

ZipMember Deflated(const std::string& name, const std::string& text, int level) {
  ZipMember m = Stored(name, text);
  m.method = 8;
  m.version = 20;
  m.data = RawDeflate(ToBytes(text), level);
  return m;
}

namespace {
void Put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
}  // namespace

Bytes BuildZip(const std::vector<ZipMember>& members, const std::string& comment) {
  Bytes zip, central;
  for (const auto& m : members) {
    uint32_t offset = uint32_t(zip.size());
    Put32(zip, 0x04034B50);
    Put16(zip, m.version);
    Put16(zip, m.flags);
    Put16(zip, m.method);
    Put16(zip, m.dos_time);
    Put16(zip, m.dos_date);
    Put32(zip, m.crc);
    Put32(zip, uint32_t(m.data.size()));
    Put32(zip, m.size);
    Put16(zip, uint32_t(m.name.size()));
    Put16(zip, uint32_t(m.local_extra.size()));
    zip.insert(zip.end(), m.name.begin(), m.name.end());
    zip.insert(zip.end(), m.local_extra.begin(), m.local_extra.end());
    zip.insert(zip.end(), m.data.begin(), m.data.end());

    Put32(central, 0x02014B50);
    Put16(central, uint32_t(m.version | m.host << 8));
    Put16(central, m.version);
    Put16(central, m.flags);
    Put16(central, m.method);
    Put16(central, m.dos_time);
    Put16(central, m.dos_date);
    Put32(central, m.crc);
    Put32(central, uint32_t(m.data.size()));
    Put32(central, m.size);
    Put16(central, uint32_t(m.name.size()));
    Put16(central, uint32_t(m.extra.size()));
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put32(central, 0);
    Put32(central, offset);
    central.insert(central.end(), m.name.begin(), m.name.end());
    central.insert(central.end(), m.extra.begin(), m.extra.end());
  }
  uint32_t central_offset = uint32_t(zip.size());
  zip.insert(zip.end(), central.begin(), central.end());
  Put32(zip, 0x06054B50);
  Put16(zip, 0);
  Put16(zip, 0);
  Put16(zip, uint32_t(members.size()));
  Put16(zip, uint32_t(members.size()));
  Put32(zip, uint32_t(central.size()));
  Put32(zip, central_offset);
  Put16(zip, uint32_t(comment.size()));
  zip.insert(zip.end(), comment.begin(), comment.end());
  return zip;
}

Bytes ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const Bytes& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

bool PathExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

Bytes CommandOutput(const std::string& command) {
  Bytes out;
  FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
  ::pclose(p);
  return out;
}

std::string ShellWord(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::vector<std::string> UnzipNames(const std::string& archive) {
  Bytes list = CommandOutput("timeout 60 unzip -Z1 " + ShellWord(archive));
  std::vector<std::string> names;
  std::string line;
  for (uint8_t c : list) {
    if (c != '\n') {
      line += char(c);
    } else {
      names.push_back(line);
      line.clear();
    }
  }
  return names;
}

Bytes UnzipOpinion(const std::string& archive, const std::string& member) {
  // unzip takes member names as wildcards: escape the characters it would expand.
  std::string pattern;
  for (char c : member) {
    if (c == '[' || c == ']' || c == '*' || c == '?' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return CommandOutput("timeout 60 unzip -p " + ShellWord(archive) + " " + ShellWord(pattern));
}

ScratchDir::ScratchDir() {
  std::string tmpl = std::string(TV_BINARY_DIR) + "/ziptest.XXXXXX";
  path_ = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
}

ScratchDir::~ScratchDir() {
  if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
}

std::vector<std::string> ScratchDir::Files() const {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(path_.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        names.push_back(e->d_name);
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

Bytes ShrinkLiterals(const Bytes& data) {
  BitWriter w;
  for (uint8_t b : data) w.Put(b, 9);
  return w.Finish();
}
