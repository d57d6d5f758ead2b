#include "mordax/util/zip_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

#include "mordax/comm/status.h"
#include "mordax/util/zip_stream.h"
#include "platform/cp437.h"
#include "platform/dosfs.h"
#include "platform/unicode.h"

uint16_t ZipConstructStatus = 0;
std::string ZipConstructDetail;

namespace {

constexpr uint8_t kCentralSig[4] = {'P', 'K', 1, 2};
constexpr uint8_t kEndSig[4] = {'P', 'K', 5, 6};
constexpr uint8_t kLocalSig[4] = {'P', 'K', 3, 4};
constexpr uint8_t kEnd64Sig[4] = {'P', 'K', 6, 6};
constexpr uint8_t kLocator64Sig[4] = {'P', 'K', 6, 7};
// The newest format this reader knows: 4.5, ZIP64. Later ones bring methods
// and encryption it does not.
constexpr uint16_t kNewestVersion = 45;
constexpr uint16_t kUtf8Flag = 0x0800;
constexpr uint16_t kZip64Field = 0x0001, kUnicodePathField = 0x7075;
constexpr uint32_t kSize64 = 0xFFFFFFFF;  // "see the ZIP64 field"
// How far the PKZIP 1.x decoders may carry a member past its size: the
// longest match ends at most this far behind the stop point.
constexpr uint64_t kOverrunSlack = 512;

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return Le16(p) | uint32_t(Le16(p + 2)) << 16; }
uint64_t Le64(const uint8_t* p) { return Le32(p) | uint64_t(Le32(p + 4)) << 32; }

// Takes the sizes and offset from the header, widened by a ZIP64 field, which
// holds, in order, only those whose 32-bit field is all ones. Returns the
// Unicode path of a 0x7075 field when its check value is the raw name's.
std::string ReadExtraFields(ZipEntry& e, const std::string& extra, const std::string& raw) {
  e.compressed_size = Le32(e.header + 16);
  e.uncompressed_size = Le32(e.header + 20);
  e.local_offset = Le32(e.header + 38);
  std::string unicode_path;
  const auto* p = reinterpret_cast<const uint8_t*>(extra.data());
  for (size_t at = 0; at + 4 <= extra.size();) {
    uint16_t id = Le16(p + at), size = Le16(p + at + 2);
    const uint8_t* data = p + at + 4;
    if (at + 4 + size > extra.size()) break;
    if (id == kZip64Field) {
      const uint8_t* q = data;
      const uint8_t* stop = data + size;
      for (uint64_t* field : {&e.uncompressed_size, &e.compressed_size, &e.local_offset}) {
        if (*field != kSize64) continue;
        if (q + 8 > stop) break;
        *field = Le64(q);
        q += 8;
      }
    } else if (id == kUnicodePathField && size > 5 && data[0] == 1) {
      const auto* name = reinterpret_cast<const uint8_t*>(raw.data());
      if (Le32(data + 1) == ~ZCrc32Block(kZCrc32Start, name, raw.size()))
        unicode_path.assign(reinterpret_cast<const char*>(data + 5), size - 5);
    }
    at += 4 + size;
  }
  return unicode_path;
}

bool IsFolder(const ZipEntry& e) {
  return !e.name.empty() && (e.name.back() == '/' || e.name.back() == '\\') && e.UncompressedSize() == 0;
}

// The status code of a failed system call.
StatusCode StatusFromErrno(int err) { return IoResult(plat::dos::ErrorFromErrno(err)); }

bool WriteAll(int fd, const uint8_t* p, size_t n, uint16_t& code) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      code = w < 0 ? StatusFromErrno(errno) : StatusCode(ecDiskFull);
      return false;
    }
    p += w;
    n -= size_t(w);
  }
  return true;
}

}  // namespace

// The member being extracted: compressed bytes from the archive, output to
// the new file.
class ZipReader::Member : public ZipStream {
 public:
  Member(ZipReader& reader, uint64_t data_pos, int out_fd)
      : reader_(reader), pos_(data_pos), out_fd_(out_fd) {}

 protected:
  long ReadInput(uint8_t* buf, size_t n) override {
    if (!reader_.ReadAt(pos_, buf, n)) {
      status = reader_.status_;
      reader_.status_ = 0;
      return -1;
    }
    pos_ += n;
    return long(n);
  }
  // A stream that goes on past the size the directory gives is refused
  // before it can fill the disk (shrinking stops only at its input's end).
  uint16_t WriteOutput(const uint8_t* buf, size_t n) override {
    if (bytes_written() > uncompressed_size() + kOverrunSlack) return StatusCode(ecReported + ecBadFileSize);
    uint16_t code = 0;
    return WriteAll(out_fd_, buf, n, code) ? 0 : code;
  }
  bool Progress() override { return reader_.ShowProgress(bytes_written(), uncompressed_size()); }

 private:
  ZipReader& reader_;
  uint64_t pos_;
  int out_fd_;
};

ZipReader::ZipReader(std::string archive_name) : archive_name_(std::move(archive_name)) {}

ZipReader::~ZipReader() {
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<ZipReader> ZipReader::Open(const std::string& archive_name) {
  std::unique_ptr<ZipReader> r(new (std::nothrow) ZipReader(archive_name));
  if (!r) {
    ZipConstructStatus = ecOutOfMemory;
    return nullptr;
  }
  if (!r->OpenArchive()) {
    ZipConstructStatus = r->status_;
    ZipConstructDetail = r->status_detail_;
    return nullptr;
  }
  ZipConstructStatus = 0;
  ZipConstructDetail.clear();
  return r;
}

bool ZipReader::OpenArchive() {
  // Read access is all extraction needs, so read-only archives open too.
  fd_ = ::open(plat::dos::Resolve(archive_name_).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    status_ = StatusFromErrno(errno);
    return false;
  }
  struct stat st;
  if (::fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
    status_ = S_ISDIR(st.st_mode) ? StatusCode(ecAccessDenied) : StatusFromErrno(errno);
    return false;
  }
  return FindDirectoryEnd();
}

uint16_t ZipReader::GetStatus() {
  uint16_t s = status_;
  status_ = 0;
  return s;
}

bool ZipReader::ReadAt(uint64_t pos, void* buf, size_t n) {
  auto* p = static_cast<uint8_t*>(buf);
  while (n > 0) {
    ssize_t got = ::pread(fd_, p, n, off_t(pos));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      status_ = got < 0 ? StatusFromErrno(errno) : StatusCode(ecReadBeyondEof);
      return false;
    }
    p += got;
    pos += uint64_t(got);
    n -= size_t(got);
  }
  return true;
}

// Scans the tail backwards: 512 bytes, then 508 at a time with the first 4
// bytes of the previous piece kept after them, so a signature that straddles
// two reads is seen whole.
bool ZipReader::FindDirectoryEnd() {
  if (directory_end_ >= 0) return true;
  struct stat st;
  if (::fstat(fd_, &st) != 0) {
    status_ = StatusFromErrno(errno);
    return false;
  }
  const int64_t size = st.st_size;
  uint8_t window[512];
  int64_t pos = size > 512 ? size - 512 : 0;
  size_t count = size_t(std::min<int64_t>(size, 512));
  if (count > 0 && !ReadAt(uint64_t(pos), window, count)) return false;
  auto search = [&](size_t n) -> int {
    for (size_t i = 0; i + 4 <= n; ++i)
      if (std::memcmp(window + i, kEndSig, 4) == 0) return int(i);
    return -1;
  };
  int found = search(count);
  while (found < 0 && pos > 0) {
    uint8_t saved[4];
    std::memcpy(saved, window, 4);
    int64_t next = std::max<int64_t>(pos - 508, 0);
    size_t n = size_t(pos - next);
    pos = next;
    if (!ReadAt(uint64_t(pos), window, n)) return false;
    std::memcpy(window + n, saved, 4);
    found = search(n + 4);
  }
  if (found < 0) {
    // A file that starts as an archive does but has lost its end.
    uint8_t head[4];
    uint16_t saved = status_;
    bool local = size >= 4 && ReadAt(0, head, 4) && std::memcmp(head, kLocalSig, 4) == 0;
    status_ = saved;
    status_detail_ = local ? "archive damaged: no central directory"
                           : size == 0 ? "not a ZIP archive (an empty file)" : "not a ZIP archive";
    status_ = ecNotZip;
    return false;
  }
  directory_end_ = pos + found + 4;
  return true;
}

uint64_t ZipReader::DirectoryOffset(const uint8_t (&end)[18]) {
  uint64_t offset = Le32(end + 12);
  // The locator sits just before the end record's signature.
  constexpr int64_t kLocatorSize = 20;
  int64_t locator = directory_end_ - 4 - kLocatorSize;
  uint8_t loc[kLocatorSize], end64[56];
  uint16_t saved = status_;
  if (locator >= 0 && ReadAt(uint64_t(locator), loc, sizeof loc) && std::memcmp(loc, kLocator64Sig, 4) == 0 &&
      ReadAt(Le64(loc + 8), end64, sizeof end64) && std::memcmp(end64, kEnd64Sig, 4) == 0)
    offset = Le64(end64 + 48);
  status_ = saved;  // an archive without them is no error
  directory_offset_ = offset;
  return offset;
}

bool ZipReader::ReadCentralDirectory(const std::vector<std::string>& masks) {
  uint8_t end[18];
  if (!FindDirectoryEnd() || !ReadAt(uint64_t(directory_end_), end, sizeof end)) return false;
  uint16_t comment_length = Le16(end + 16);
  uint64_t pos = DirectoryOffset(end);
  ShowComment({}, comment_length);

  std::string raw, extra;
  for (;;) {
    uint8_t sig[4];
    if (!ReadAt(pos, sig, 4)) return Damaged("archive damaged: the central directory is cut off");
    pos += 4;
    // The end record, or the ZIP64 end record that comes before it.
    if (std::memcmp(sig, kEndSig, 4) == 0 || std::memcmp(sig, kEnd64Sig, 4) == 0) return true;
    if (std::memcmp(sig, kCentralSig, 4) != 0) {
      status_ = ecBadLzh;
      return Damaged("archive damaged: no central directory");
    }
    ZipEntry e;
    if (!ReadAt(pos, e.header, sizeof e.header)) return false;
    pos += sizeof e.header;
    raw.resize(e.NameLength());
    extra.resize(e.ExtraLength());
    if (!raw.empty() && !ReadAt(pos, raw.data(), raw.size())) return false;
    if (!extra.empty() && !ReadAt(pos + raw.size(), extra.data(), extra.size())) return false;
    pos += uint64_t(e.NameLength()) + e.ExtraLength() + e.CommentLength();
    std::string unicode_path = ReadExtraFields(e, extra, raw);
    e.name = MemberName(raw, e.Flags(), e.HostSystem(), unicode_path);
    bool wanted = masks.empty();
    for (const auto& m : masks) wanted = wanted || plat::dos::WildcardMatch(m, e.name);
    if (!wanted) continue;
    try {
      entries_.push_back(std::move(e));
    } catch (const std::bad_alloc&) {
      status_ = ecOutOfMemory;
      return false;
    }
  }
}

bool ZipReader::Damaged(std::string detail) {
  status_detail_ = std::move(detail);
  return false;
}

// Each member's data runs from its local header to the end of its compressed
// bytes; sorted by where they start, each must end before the next begins and
// the last before the central directory. A record whose local header is
// missing is left for its own extraction to report.
bool ZipReader::MembersApart() {
  struct Span {
    uint64_t start, end;
  };
  std::vector<Span> spans;
  spans.reserve(entries_.size());
  for (const ZipEntry& e : entries_) {
    uint64_t data = 0;
    if (!LocalDataStart(e, data)) {
      status_ = 0;
      continue;
    }
    spans.push_back({e.LocalHeaderOffset(), data + e.CompressedSize()});
  }
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
  for (size_t i = 0; i < spans.size(); ++i) {
    const bool last = i + 1 == spans.size();
    uint64_t next = last ? directory_offset_ : spans[i + 1].start;
    if (spans[i].end < spans[i].start || spans[i].end > next) {
      status_ = ecBadLzh;
      return Damaged(last ? "archive damaged: a member's data runs into the central directory"
                          : "archive refused: its members overlap (damaged, or a ZIP bomb)");
    }
  }
  status_detail_.clear();  // a missing local header is told when its member comes
  return true;
}

uint64_t ZipReader::FreeSpace() {
  std::string dir = output_directory_.empty() ? "." : plat::dos::Resolve(output_directory_);
  struct statvfs vfs;
  if (::statvfs(dir.c_str(), &vfs) != 0) return UINT64_MAX;  // the writes will say
  return uint64_t(vfs.f_bavail) * vfs.f_frsize;
}

bool ZipReader::RoomForMembers() {
  uint64_t total = 0;
  for (const ZipEntry& e : entries_)
    if (e.selected && !IsFolder(e)) total += std::min<uint64_t>(e.UncompressedSize(), UINT64_MAX - total);
  uint64_t free = FreeSpace();
  if (total <= free) return true;
  status_ = ecDiskFull;
  return Damaged("not enough disk space: the members need " + std::to_string(total) + " bytes, " +
                 std::to_string(free) + " are free");
}

// "README", then "README_1", "README_2"...; "best.txt" as "best_1.txt".
std::string ZipReader::RunOutputName(const std::string& plain) {
  renamed_from_.clear();
  if (plain.empty()) return plain;
  auto taken = [this](const std::string& name) {
    std::string native = plat::dos::Resolve(output_directory_ + name);
    return std::find(written_.begin(), written_.end(), native) != written_.end();
  };
  if (!taken(plain)) return plain;
  size_t dot = plain.rfind('.');
  if (dot == 0) dot = std::string::npos;  // ".profile" is all name
  std::string stem = plain.substr(0, dot), ext = dot == std::string::npos ? "" : plain.substr(dot);
  for (int n = 1;; ++n) {
    std::string candidate = stem + "_" + std::to_string(n) + ext;
    if (!taken(candidate) && !plat::dos::Exists(output_directory_ + candidate)) {
      renamed_from_ = plain;
      return candidate;
    }
  }
}

std::string ZipReader::OutputName(std::string_view member_name) { return plat::dos::SafeFileName(member_name); }

std::string ZipReader::MemberName(std::string_view raw, uint16_t flags, uint8_t host,
                                  std::string_view unicode_path) {
  // The hosts whose names are in the PC's code page: FAT, OS/2 HPFS, NTFS, VFAT.
  const bool dos_family = host == 0 || host == 6 || host == 11 || host == 14;
  std::string name;
  if (!unicode_path.empty() && plat::IsValidUtf8(unicode_path)) {
    name = std::string(unicode_path);
  } else if (((flags & kUtf8Flag) || !dos_family) && plat::IsValidUtf8(raw)) {
    name = std::string(raw);
  } else {
    // CP437; the ASCII half stays as it is, control characters and all, so
    // that the name rules see them.
    for (unsigned char c : raw) {
      if (c < 0x80)
        name.push_back(char(c));
      else
        plat::AppendUtf8(name, plat::Cp437ToUnicode(c));
    }
  }
  size_t chars = 0, cut = 0;
  while (cut < name.size() && chars < kZipNameMax) {
    size_t len = size_t(std::max(1, plat::Utf8Length(uint8_t(name[cut]))));
    if (cut + len > kZipNameBytes) break;
    cut += len;
    ++chars;
  }
  name.resize(std::min(cut, name.size()));
  return name;
}

void ZipReader::ExtractAll(const std::vector<std::string>& masks) {
  entries_.clear();
  written_.clear();
  status_detail_.clear();
  if (!ReadCentralDirectory(masks) || !MembersApart() || (!entries_.empty() && !RoomForMembers())) {
    entries_.clear();
    return;
  }
  if (entries_.empty()) {
    status_ = StatusCode(ecReported + ecNoMatchingFiles);
    return;
  }
  for (const ZipEntry& e : entries_) {
    // A folder's own record: its members come out flat beside the others.
    if (!e.selected || IsFolder(e)) continue;
    std::string plain = RunOutputName(OutputName(e.name));
    std::string out = output_directory_ + plain;
    if (!OkToExtract(e, out)) continue;
    ShowFileStart(e, out);
    if (plain.empty())
      status_ = StatusCode(ecReported + ecCannotCreate);  // nothing safe to call it
    else
      ExtractEntry(e, out);
    if (status_ == 0) written_.push_back(plat::dos::Resolve(out));
    uint16_t result = status_;
    if (!ReportResult(e, out)) {
      status_ = result;
      break;
    }
    status_ = 0;
  }
  entries_.clear();
}

// Where a member's data starts: after its local header, whose own name and
// extra lengths count (they need not match the central record's). False with
// the status set when the header is missing.
bool ZipReader::LocalDataStart(const ZipEntry& e, uint64_t& data) {
  uint8_t local[30];
  if (!ReadAt(e.LocalHeaderOffset(), local, sizeof local)) return false;
  if (std::memcmp(local, kLocalSig, 4) != 0) {
    status_ = ecBadLzh;
    return Damaged("archive damaged: a member's local header is missing");
  }
  uint16_t name_length = uint16_t(local[26] | local[27] << 8);
  uint16_t extra_length = uint16_t(local[28] | local[29] << 8);
  data = uint64_t(e.LocalHeaderOffset()) + sizeof local + name_length + extra_length;
  return true;
}

// The member is written under a temporary name beside its own and takes its
// name only once it is whole and its CRC checks: a member that fails leaves
// nothing that looks complete, and an existing file of that name as it was.
void ZipReader::ExtractEntry(const ZipEntry& e, const std::string& out) {
  status_ = 0;
  computed_crc_ = 0;
  if ((e.VersionNeeded() & 0xFF) > kNewestVersion || !ZipStream::KnownMethod(e.Method())) {
    status_ = StatusCode(ecReported + ecUnknownMethod);
    return;
  }
  if (e.Flags() & 0x01) {
    status_ = StatusCode(ecReported + ecEncrypted);
    return;
  }
  uint64_t data = 0;
  if (!LocalDataStart(e, data)) return;
  std::string native = plat::dos::Resolve(out);
  StatusCode code = 0;
  std::string temp;
  int out_fd = ReplaceableTarget(native, code) ? CreateTemporary(native, temp, code) : -1;
  if (out_fd < 0) {
    bool fatal = code == ecPathNotFound || code == ecInvalidDrive || code == ecDiskFull ||
                 code == ecDriveNotReady;
    status_ = fatal ? code : StatusCode(ecReported + ecCannotCreate);
    return;
  }
  Member m(*this, data, out_fd);
  if (m.Begin(e.CompressedSize(), e.UncompressedSize())) m.Decode(e.Method(), e.Flags());
  m.End();
  status_ = m.status;
  if (time_t t = plat::dos::UnpackDateTime(uint32_t(e.DosDate()) << 16 | e.DosTime()); t != -1) {
    struct timespec times[2] = {{t, 0}, {t, 0}};
    ::futimens(out_fd, times);
  }
  if (::close(out_fd) != 0 && status_ == 0) status_ = StatusFromErrno(errno);
  if (status_ == 0) {
    computed_crc_ = m.crc();
    if (computed_crc_ != e.Crc32()) status_ = StatusCode(ecReported + ecBadCrc);
  }
  if (status_ == 0) status_ = KeepOutput(temp, native);
  if (status_ != 0) ::unlink(temp.c_str());
}

// An existing file of the name (matched case-blind) may be replaced, unless it
// is a directory or read-only, as DOS keeps those. The rename that replaces it
// swaps the directory entry, so neither a link nor another name of the same
// file is written through.
bool ZipReader::ReplaceableTarget(const std::string& native, uint16_t& code) {
  struct stat st;
  if (::lstat(native.c_str(), &st) == 0 &&
      (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)))) {
    code = ecAccessDenied;
    return false;
  }
  return true;
}

int ZipReader::CreateTemporary(const std::string& native, std::string& temp, uint16_t& code) {
  size_t slash = native.find_last_of('/');
  std::string dir = slash == std::string::npos ? "" : native.substr(0, slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = dir + ".unzip-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    int fd = CreateOutput(temp, code);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Makes a new file that nothing else names: never an existing one, never
// through a link.
int ZipReader::CreateOutput(const std::string& path, uint16_t& code) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  // A name that cannot be made because its directory is missing: path not found.
  if (fd < 0) code = errno == ENOENT ? StatusCode(ecPathNotFound) : StatusFromErrno(errno);
  return fd;
}

// The old file goes first: a rename over it would have the file system write
// the new one out at once (ext4 does, for files replaced that way), which is
// slow and buys nothing here.
uint16_t ZipReader::KeepOutput(const std::string& temp, const std::string& path) {
  ::unlink(path.c_str());
  return ::rename(temp.c_str(), path.c_str()) == 0 ? 0 : StatusFromErrno(errno);
}

bool ZipReader::OkToExtract(const ZipEntry& e, const std::string& out) {
  return ok_to_extract_ ? ok_to_extract_(e, out) : true;
}

void ZipReader::ShowComment(std::string_view comment, uint16_t length) {
  if (show_comment_) show_comment_(comment, length);
}

void ZipReader::ShowFileStart(const ZipEntry& e, const std::string& out) {
  if (show_file_start_) show_file_start_(e, out);
}

bool ZipReader::ReportResult(const ZipEntry& e, const std::string& out) {
  return report_result_ ? report_result_(e, out) : status_ == 0;
}

bool ZipReader::ShowProgress(uint64_t written, uint64_t total) {
  return show_progress_ ? show_progress_(written, total) : true;
}
