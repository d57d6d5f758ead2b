// Reading ZIP archives: the end-of-directory search (with the ZIP64 end
// record where there is one), the central directory pass, and extraction of
// every member into the output directory (the current one in MORDAX) with a
// CRC-32 check. PKZIP 1.x methods and Deflate; members of any size.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

constexpr size_t kZipNameMax = 79;
constexpr size_t kZipNameBytes = 255;  // the longest name a file system takes

// One central-directory record: the 42 bytes after its signature, the name
// (as UTF-8) and the sizes and offset, which a ZIP64 extra field may widen.
struct ZipEntry {
  uint8_t header[42] = {};
  std::string name;  // at most 79 characters
  bool selected = true;
  uint64_t compressed_size = 0, uncompressed_size = 0, local_offset = 0;

  uint16_t VersionNeeded() const { return U16(2); }
  uint16_t Flags() const { return U16(4); }
  uint16_t Method() const { return U16(6); }
  uint16_t DosTime() const { return U16(8); }
  uint16_t DosDate() const { return U16(10); }
  uint32_t Crc32() const { return U32(12); }
  uint64_t CompressedSize() const { return compressed_size; }
  uint64_t UncompressedSize() const { return uncompressed_size; }
  uint16_t NameLength() const { return U16(24); }
  uint16_t ExtraLength() const { return U16(26); }
  uint16_t CommentLength() const { return U16(28); }
  uint64_t LocalHeaderOffset() const { return local_offset; }
  uint8_t HostSystem() const { return header[1]; }  // the high byte of "version made by"

 private:
  uint16_t U16(int at) const { return uint16_t(header[at] | header[at + 1] << 8); }
  uint32_t U32(int at) const { return U16(at) | uint32_t(U16(at + 2)) << 16; }
};

// The status of the last failed construction (the open or the search), and
// what it means for this file ("not a ZIP archive"), or "" where the status
// text says it.
extern uint16_t ZipConstructStatus;
extern std::string ZipConstructDetail;

class ZipReader {
 public:
  using OkToExtractHook = std::function<bool(const ZipEntry&, const std::string&)>;
  using ShowCommentHook = std::function<void(std::string_view comment, uint16_t length)>;
  using FileHook = std::function<void(const ZipEntry&, const std::string&)>;
  using ReportHook = std::function<bool(const ZipEntry&, const std::string&)>;
  using ProgressHook = std::function<bool(uint64_t written, uint64_t total)>;

  // Opens the archive and finds the end of its central directory; none (and
  // ZipConstructStatus set) when either fails.
  static std::unique_ptr<ZipReader> Open(const std::string& archive_name);
  virtual ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // The status word; reading it clears it.
  uint16_t GetStatus();
  // Reads the central directory and extracts every member whose name matches
  // one of the masks (DOS wildcards, case-blind); an empty list selects all.
  void ExtractAll(const std::vector<std::string>& masks);

  void SetOkToExtract(OkToExtractHook h) { ok_to_extract_ = std::move(h); }
  void SetShowComment(ShowCommentHook h) { show_comment_ = std::move(h); }
  void SetShowFileStart(FileHook h) { show_file_start_ = std::move(h); }
  void SetReportResult(ReportHook h) { report_result_ = std::move(h); }
  void SetShowProgress(ProgressHook h) { show_progress_ = std::move(h); }
  // Members are written here (with a trailing separator), or in the current
  // directory when empty.
  void SetOutputDirectory(std::string dir) { output_directory_ = std::move(dir); }

  // The CRC computed for the member extracted last.
  uint32_t computed_crc() const { return computed_crc_; }
  // What the last failure means for this archive ("archive damaged: ..."),
  // or "" where the status text says it.
  const std::string& status_detail() const { return status_detail_; }
  // The name the member being extracted would have had, when an earlier
  // member of this run took it and it gets a numbered one instead; else "".
  const std::string& renamed_from() const { return renamed_from_; }
  const std::string& archive_name() const { return archive_name_; }
  // The plain file name a member is written under: its path dropped. Empty
  // when no safe name is left ("", "." or "..", or control characters).
  static std::string OutputName(std::string_view member_name);
  // A member's name as UTF-8: flagged UTF-8 (bit 11), or the Unicode path of
  // its extra field, as it stands; otherwise CP437, except that a well-formed
  // UTF-8 name from a system that is not of the DOS family stands too. Cut to
  // 79 characters (and 255 bytes) at a character's end.
  static std::string MemberName(std::string_view raw, uint16_t flags, uint8_t host,
                                std::string_view unicode_path = {});

 protected:
  explicit ZipReader(std::string archive_name);
  // Opens the archive named at construction and finds its directory end;
  // false with the status word set when either fails.
  bool OpenArchive();
  virtual bool OkToExtract(const ZipEntry& e, const std::string& out);
  virtual void ShowComment(std::string_view comment, uint16_t length);
  virtual void ShowFileStart(const ZipEntry& e, const std::string& out);
  virtual bool ReportResult(const ZipEntry& e, const std::string& out);
  virtual bool ShowProgress(uint64_t written, uint64_t total);
  // Creates a new file (never an existing one); a descriptor, or -1 with its
  // status code and errno.
  virtual int CreateOutput(const std::string& path, uint16_t& code);
  // Gives the finished member's file, made under a temporary name, its own
  // name; 0 or a status code.
  virtual uint16_t KeepOutput(const std::string& temp, const std::string& path);
  // Bytes free where the members go.
  virtual uint64_t FreeSpace();

 private:
  class Member;
  bool FindDirectoryEnd();
  // The central directory's offset: from the ZIP64 end record when the end
  // record has a locator before it, else from the end record.
  uint64_t DirectoryOffset(const uint8_t (&end)[18]);
  bool ReadCentralDirectory(const std::vector<std::string>& masks);
  // Refuses an archive whose members' data overlap one another or the
  // central directory: one stored stream named by many records is a bomb.
  bool MembersApart();
  // Refuses a run whose members would not fit the free space they announce.
  bool RoomForMembers();
  // A member's output name, numbered when an earlier member of this run
  // already took it.
  std::string RunOutputName(const std::string& plain);
  bool Damaged(std::string detail);
  void ExtractEntry(const ZipEntry& e, const std::string& out);
  bool LocalDataStart(const ZipEntry& e, uint64_t& data);
  static bool ReplaceableTarget(const std::string& native, uint16_t& code);
  // The member's file under a temporary name in the directory of native.
  int CreateTemporary(const std::string& native, std::string& temp, uint16_t& code);
  bool ReadAt(uint64_t pos, void* buf, size_t n);

  uint16_t status_ = 0;
  int fd_ = -1;
  std::string archive_name_;
  std::string output_directory_;
  uint32_t computed_crc_ = 0;
  std::string status_detail_;
  std::string renamed_from_;
  std::vector<std::string> written_;  // the native paths this run made
  int64_t directory_end_ = -1;
  uint64_t directory_offset_ = 0;
  std::vector<ZipEntry> entries_;
  OkToExtractHook ok_to_extract_;
  ShowCommentHook show_comment_;
  FileHook show_file_start_;
  ReportHook report_result_;
  ProgressHook show_progress_;
};

// The answer to "Replace NAME?": Yes, No, All (yes from now on), None (no
// from now on).
enum class ReplaceAnswer { kYes, kNo, kAll, kNone };
using LogWriter = std::function<void(std::string_view)>;
using ReplaceQuestion = std::function<ReplaceAnswer(const std::string& name)>;

// MORDAX's whole run on an archive: the console log, one line per member.
// Returns 0 or the status that ended the run. The log goes to the screen
// unless a writer is given. An existing file is replaced only when the
// question says so; without one, the screen asks when the log goes there,
// and every file is replaced when the log goes to a writer.
uint16_t UnzipArchive(const std::string& archive_name, const LogWriter& write = {},
                      const ReplaceQuestion& ask = {});
// The same run on a reader already open.
uint16_t UnzipWithLog(ZipReader& reader, const LogWriter& write = {}, const ReplaceQuestion& ask = {});
// The question on the screen: "Replace NAME? [Y]es, [N]o, [A]ll, N[o]ne: ",
// one key for the answer (Esc is None).
ReplaceAnswer AskReplaceOnScreen(const std::string& name);
