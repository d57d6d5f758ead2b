// The reader on archives built for each case: the directory search, the log
// and its texts, the failures of the table, and where members may land.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mordax/comm/status.h"
#include "mordax/util/zip_reader.h"
#include "platform/dosfs.h"
#include "support/zip_test_support.h"

namespace {

// Runs in a scratch directory that is the current one, as the directory
// utility makes it for an unpack.
class ZipReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = plat::dos::CurrentDir();
    ASSERT_EQ(::chdir(out_.path().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(::chdir(saved_.c_str()), 0); }

  // Writes the archive beside the scratch directory and unpacks it.
  uint16_t Unzip(const Bytes& zip, const std::string& name = "TEST.ZIP") {
    std::string path = archives_ / name;
    WriteFileBytes(path, zip);
    log_.clear();
    return UnzipArchive(path, [this](std::string_view s) { log_ += s; });
  }
  std::string Archive(const std::string& name = "TEST.ZIP") { return archives_ / name; }

  ScratchDir out_, archives_;
  std::string log_;
  std::string saved_;
};

std::string Pattern(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += char('A' + (i * 7 + i / 26) % 26);
  return s;
}

ZipMember Shrunk(const std::string& name, const std::string& text) {
  ZipMember m = Stored(name, text);
  m.method = 1;
  m.data = ShrinkLiterals(ToBytes(text));
  return m;
}

TEST_F(ZipReaderTest, LogShowsEachMemberAndItsBlocks) {
  // 10000 bytes: shrunk, two output blocks (8193 and the rest); stored, three
  // input blocks (4096, 4096, 1808).
  std::string text = Pattern(10000);
  ZipMember reduced = Stored("R.TXT", "");
  reduced.method = 5;
  reduced.data = Bytes(200, 0);  // 256 empty follower sets, then nothing
  EXPECT_EQ(Unzip(BuildZip({Shrunk("S.TXT", text), Stored("P.TXT", text), reduced})), 0);
  EXPECT_EQ(log_, "Searching " + Archive() + "\r\n" +
                      "UnShrinking: S.TXT  ..\r\n"
                      " Extracting: P.TXT  ...\r\n"
                      "  Expanding: R.TXT  \r\n");
  EXPECT_EQ(ReadFileBytes("S.TXT"), ToBytes(text));
  EXPECT_EQ(ReadFileBytes("P.TXT"), ToBytes(text));
  EXPECT_TRUE(PathExists("R.TXT"));
}

TEST_F(ZipReaderTest, OutputCarriesTheMembersDateAndTime) {
  ASSERT_EQ(Unzip(BuildZip({Stored("D.TXT", "dated")})), 0);
  ZipMember m;
  struct stat st;
  ASSERT_EQ(::stat("D.TXT", &st), 0);
  EXPECT_EQ(st.st_mtime, plat::dos::UnpackDateTime(uint32_t(m.dos_date) << 16 | m.dos_time));
}

TEST_F(ZipReaderTest, EndRecordIsFoundBehindAnyCommentLength) {
  // 492 puts the signature across the first two reads (4 bytes before the
  // last 512); the others reach back over several 508-byte steps.
  for (size_t len : {0u, 100u, 489u, 490u, 491u, 492u, 493u, 494u, 1000u, 1016u, 1017u, 5000u, 65535u}) {
    SCOPED_TRACE(len);
    std::remove("C.TXT");
    EXPECT_EQ(Unzip(BuildZip({Stored("C.TXT", "comment case")}, std::string(len, 'c'))), 0);
    EXPECT_EQ(ReadFileBytes("C.TXT"), ToBytes("comment case"));
  }
}

TEST_F(ZipReaderTest, WhatIsNoArchiveGivesItsCodeAndNoText) {
  struct Case {
    const char* what;
    Bytes data;
    uint16_t status;
  };
  Bytes cut = BuildZip({Stored("A.TXT", "abc")});
  cut.resize(cut.size() - 20);
  for (const auto& c : {Case{"text file", ToBytes("just some text, no archive\n"), ecNotZip},
                        Case{"empty file", {}, ecNotZip},
                        Case{"end record cut off", cut, ecNotZip}}) {
    EXPECT_EQ(Unzip(c.data), c.status) << c.what;
    EXPECT_EQ(log_, "") << c.what;
  }
  log_.clear();
  EXPECT_EQ(UnzipArchive(archives_ / "MISSING.ZIP", [this](std::string_view s) { log_ += s; }),
            ecFileNotFound);
  EXPECT_EQ(UnzipArchive(archives_.path(), [this](std::string_view s) { log_ += s; }), ecAccessDenied);
  EXPECT_EQ(log_, "");
  EXPECT_TRUE(out_.Files().empty());
}

TEST_F(ZipReaderTest, ReadOnlyArchiveStillUnpacks) {
  WriteFileBytes(Archive(), BuildZip({Stored("RO.TXT", "read only")}));
  ASSERT_EQ(::chmod(Archive().c_str(), 0444), 0);
  EXPECT_EQ(UnzipArchive(Archive(), [](std::string_view) {}), 0);
  EXPECT_EQ(ReadFileBytes("RO.TXT"), ToBytes("read only"));
}

TEST_F(ZipReaderTest, MembersThatCannotBeExtractedAreReportedAndSkipped) {
  ZipMember secret = Stored("SECRET.TXT", "xxxx");
  secret.flags = 0x01;
  ZipMember deflated = Stored("NEW.TXT", "yyyy");
  deflated.version = 20;
  deflated.method = 8;
  ZipMember later = Stored("LATER.TXT", "zzzz");
  later.version = 20;  // version needed above 10 refuses even a stored member
  ZipMember method7 = Stored("SEVEN.TXT", "7777");
  method7.method = 7;
  ZipMember bad_crc = Stored("BAD.TXT", "damaged");
  bad_crc.crc = 0x12345678;
  // An older copy of the damaged member's file is there before the unpack.
  WriteFileBytes("BAD.TXT", ToBytes("the good old copy"));
  EXPECT_EQ(Unzip(BuildZip({Stored("A.TXT", "first"), secret, deflated, later, method7, bad_crc,
                            Stored("Z.TXT", "last")})),
            0);
  EXPECT_EQ(log_, "Searching " + Archive() + "\r\n" +
                      " Extracting: A.TXT  .\r\n"
                      " Extracting: SECRET.TXT  Cannot extract encrypted file\r\n"
                      "Unknown compression method used\r\n"  // method 8 has no label
                      " Extracting: LATER.TXT  Unknown compression method used\r\n"
                      "Unknown compression method used\r\n"
                      " Extracting: BAD.TXT  .CRC error: Is " +
                      [] {
                        char b[9];
                        std::snprintf(b, sizeof b, "%08X", Crc32Of(ToBytes("damaged")));
                        return std::string(b);
                      }() +
                      ", should be 12345678\r\n"
                      " Extracting: Z.TXT  .\r\n");
  // Neither the damaged member nor the refused ones leave a file; the old
  // copy is as it was, and no temporary is left behind.
  EXPECT_EQ(out_.Files(), (std::vector<std::string>{"A.TXT", "BAD.TXT", "Z.TXT"}));
  EXPECT_EQ(ReadFileBytes("BAD.TXT"), ToBytes("the good old copy"));
}

TEST_F(ZipReaderTest, DirectoryErrorsEndTheRunWithTheirText) {
  Bytes garbage = BuildZip({Stored("A.TXT", "abc")});
  // Point the directory offset at the member data.
  size_t end = garbage.size() - 22;
  garbage[end + 16] = 30 + 5;
  garbage[end + 17] = garbage[end + 18] = garbage[end + 19] = 0;
  EXPECT_EQ(Unzip(garbage), ecBadLzh);
  EXPECT_EQ(log_, "Searching " + Archive() + "\r\nError: Bad LZH file format\r\n");

  // A central record that points at no local header.
  Bytes lost = BuildZip({Stored("A.TXT", "abc"), Stored("B.TXT", "def")});
  lost[0] = 'X';
  EXPECT_EQ(Unzip(lost), ecBadLzh);
  EXPECT_EQ(log_, "Searching " + Archive() + "\r\n Extracting: A.TXT  \r\nError: Bad LZH file format\r\n");

  EXPECT_EQ(Unzip(BuildZip({})), ecReported + ecNoMatchingFiles);
  EXPECT_EQ(log_, "Searching " + Archive() + "\r\nError: No matching files in protocol transmit\r\n");
  EXPECT_TRUE(out_.Files().empty());
}

TEST_F(ZipReaderTest, DataRunningPastTheArchiveLeavesNoPartialFile) {
  for (uint16_t method : {0, 1}) {
    SCOPED_TRACE(method);
    ZipMember m = method == 1 ? Shrunk("CUT.TXT", Pattern(9000)) : Stored("CUT.TXT", Pattern(9000));
    Bytes zip = BuildZip({m, Stored("NEXT.TXT", "never reached")});
    // The member claims more data than the archive holds.
    size_t central = zip.size() - 22 - (46 + 7) - (46 + 8);
    uint32_t huge = 0x7FFFFFF0;
    for (size_t at : {size_t(18), central + 20})
      for (int i = 0; i < 4; ++i) zip[at + i] = uint8_t(huge >> (8 * i));
    EXPECT_EQ(Unzip(zip), ecReadBeyondEof);
    EXPECT_NE(log_.find("Error: Attempt to read beyond end of file\r\n"), std::string::npos) << log_;
    EXPECT_TRUE(out_.Files().empty());
  }
}

TEST_F(ZipReaderTest, DamagedStreamsFailTheirMemberOnly) {
  Bytes noise;
  for (int i = 0; i < 3000; ++i) noise.push_back(uint8_t((i * 2654435761u) >> 13));
  for (uint16_t method = 1; method <= 6; ++method) {
    SCOPED_TRACE(method);
    ZipMember m = Stored("NOISE.BIN", Pattern(5000));
    m.method = method;
    m.flags = method == 6 ? 0x06 : 0;
    m.data = noise;
    Unzip(BuildZip({m, Stored("AFTER.TXT", "still here")}));
    EXPECT_NE(log_.find("CRC error"), std::string::npos) << log_;
    EXPECT_EQ(out_.Files(), std::vector<std::string>{"AFTER.TXT"});  // the damaged one is gone
    EXPECT_EQ(ReadFileBytes("AFTER.TXT"), ToBytes("still here"));
    std::remove("AFTER.TXT");
  }
}

TEST_F(ZipReaderTest, LongNamesAreCutTo79) {
  std::string name(100, 'N');
  ASSERT_EQ(Unzip(BuildZip({Stored(name, "long")})), 0);
  EXPECT_EQ(out_.Files(), std::vector<std::string>{std::string(79, 'N')});
}

// Member names come from outside: whatever they say, a member lands in the
// output directory under a plain name, or is refused.
TEST_F(ZipReaderTest, MemberNamesNeverLeaveTheDirectory) {
  struct Case {
    std::string member, lands_as;  // empty: refused
  };
  const std::vector<Case> cases = {
      {"DOCS/READ.ME", "READ.ME"},        {"DOCS\\SUB\\NOTE.TXT", "NOTE.TXT"},
      {"../../EVIL1.TXT", "EVIL1.TXT"},   {"..\\..\\EVIL2.TXT", "EVIL2.TXT"},
      {"/etc/EVIL3.TXT", "EVIL3.TXT"},    {"C:EVIL4.BAT", "EVIL4.BAT"},
      {"C:\\DOS\\EVIL5.COM", "EVIL5.COM"}, {"D:/x/../EVIL6", "EVIL6"},
      {"FOLDER/", ""},                    {"..", ""},
      {".", ""},                          {"a/..", ""},
      {"C:", ""},                         {"", ""},
      {std::string("BAD\x01NAME"), ""},   {std::string("NUL\0NAME", 8), ""},
  };
  std::vector<ZipMember> members;
  std::vector<std::string> expected;
  std::string expected_log = "Searching " + Archive() + "\r\n";
  for (const auto& c : cases) {
    members.push_back(Stored(c.member, "payload of " + c.member));
    if (!c.lands_as.empty()) expected.push_back(c.lands_as);
  }
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(Unzip(BuildZip(members)), 0);
  EXPECT_EQ(out_.Files(), expected);
  for (const auto& c : cases) {
    if (!c.lands_as.empty()) {
      EXPECT_EQ(ReadFileBytes(c.lands_as), ToBytes("payload of " + c.member));
    }
  }
  size_t refused = 0;
  for (size_t at = 0; (at = log_.find("Cannot create output file", at)) != std::string::npos; ++at)
    ++refused;
  EXPECT_EQ(refused, cases.size() - expected.size());
  // Nothing beside or above the output directory.
  for (const char* n : {"EVIL1.TXT", "EVIL2.TXT", "EVIL3.TXT", "../EVIL1.TXT", "../../EVIL1.TXT"})
    EXPECT_FALSE(PathExists(archives_ / n)) << n;
}

TEST_F(ZipReaderTest, ExistingFilesAreReplacedAndLinksNotFollowed) {
  WriteFileBytes("READ.ME", ToBytes("old contents, longer than the new"));
  std::string outside = archives_ / "OUTSIDE.TXT";
  WriteFileBytes(outside, ToBytes("must stay"));
  ASSERT_EQ(::symlink(outside.c_str(), "LINK.TXT"), 0);
  ASSERT_EQ(Unzip(BuildZip({Stored("DOCS/READ.ME", "new"), Stored("LINK.TXT", "replaced")})), 0);
  EXPECT_EQ(ReadFileBytes("READ.ME"), ToBytes("new"));
  EXPECT_EQ(ReadFileBytes(outside), ToBytes("must stay"));
  struct stat st;
  ASSERT_EQ(::lstat("LINK.TXT", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadFileBytes("LINK.TXT"), ToBytes("replaced"));
}

TEST_F(ZipReaderTest, ReadOnlyFilesAndOtherNamesOfAFileAreNotWrittenThrough) {
  WriteFileBytes("KEEP.TXT", ToBytes("read-only original"));
  ASSERT_EQ(::chmod("KEEP.TXT", 0444), 0);
  std::string other = archives_ / "OTHER.TXT";
  WriteFileBytes(other, ToBytes("second name"));
  ASSERT_EQ(::link(other.c_str(), "HARD.TXT"), 0);
  ASSERT_EQ(Unzip(BuildZip({Stored("KEEP.TXT", "new"), Stored("HARD.TXT", "new")})), 0);
  EXPECT_NE(log_.find("KEEP.TXT  Cannot create output file"), std::string::npos) << log_;
  EXPECT_EQ(ReadFileBytes("KEEP.TXT"), ToBytes("read-only original"));
  EXPECT_EQ(ReadFileBytes("HARD.TXT"), ToBytes("new"));
  EXPECT_EQ(ReadFileBytes(other), ToBytes("second name"));
}

TEST_F(ZipReaderTest, ExistingNameInAnotherCaseIsReplacedNotDoubled) {
  WriteFileBytes("readme.txt", ToBytes("old"));
  ASSERT_EQ(Unzip(BuildZip({Stored("README.TXT", "new")})), 0);
  EXPECT_EQ(out_.Files(), std::vector<std::string>{"readme.txt"});
  EXPECT_EQ(ReadFileBytes("readme.txt"), ToBytes("new"));
}

// A reader whose output goes to a full disk, or into a directory that is gone.
class TestReader : public ZipReader {
 public:
  explicit TestReader(const std::string& name) : ZipReader(name) {}
  using ZipReader::OpenArchive;
  bool full_disk = false;

 protected:
  int CreateOutput(const std::string& path, uint16_t& code) override {
    int fd = ZipReader::CreateOutput(path, code);
    if (fd < 0 || !full_disk) return fd;
    ::close(fd);  // the name exists, but every write fails as on a full disk
    return ::open("/dev/full", O_WRONLY);
  }
};

TEST_F(ZipReaderTest, FullDiskEndsTheRunAndLeavesNoPartialFile) {
  WriteFileBytes(Archive(), BuildZip({Shrunk("BIG.TXT", Pattern(20000)), Stored("NEXT.TXT", "x")}));
  TestReader r(Archive());
  ASSERT_TRUE(r.OpenArchive());
  r.full_disk = true;
  std::string log;
  EXPECT_EQ(UnzipWithLog(r, [&](std::string_view s) { log += s; }), ecDiskFull);
  EXPECT_EQ(log, "Searching " + Archive() + "\r\nUnShrinking: BIG.TXT  \r\nError: Disk is full\r\n");
  EXPECT_TRUE(out_.Files().empty());
}

TEST_F(ZipReaderTest, MissingOutputDirectoryEndsTheRun) {
  WriteFileBytes(Archive(), BuildZip({Stored("A.TXT", "a"), Stored("B.TXT", "b")}));
  TestReader r(Archive());
  ASSERT_TRUE(r.OpenArchive());
  r.SetOutputDirectory(out_ / "GONE/");
  std::string log;
  EXPECT_EQ(UnzipWithLog(r, [&](std::string_view s) { log += s; }), ecPathNotFound);
  EXPECT_NE(log.find("Error: Path not found\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("B.TXT"), std::string::npos) << log;
}

TEST_F(ZipReaderTest, ProgressHookAnsweringFalseStopsAndDeletes) {
  WriteFileBytes(Archive(), BuildZip({Shrunk("BIG.TXT", Pattern(20000)), Stored("NEXT.TXT", "x")}));
  auto r = ZipReader::Open(Archive());
  ASSERT_NE(r, nullptr);
  r->SetShowProgress([](uint32_t, uint32_t) { return false; });
  r->ExtractAll({});
  EXPECT_EQ(r->GetStatus(), ecUserAbort);
  EXPECT_TRUE(out_.Files().empty());
}

TEST_F(ZipReaderTest, MasksSelectMembersByDosWildcards) {
  WriteFileBytes(Archive(), BuildZip({Stored("A.TXT", "a"), Stored("B.DOC", "b"), Stored("c.txt", "c")}));
  auto r = ZipReader::Open(Archive());
  ASSERT_NE(r, nullptr);
  r->ExtractAll({"*.TXT"});
  EXPECT_EQ(r->GetStatus(), 0);
  EXPECT_EQ(out_.Files(), (std::vector<std::string>{"A.TXT", "c.txt"}));
}

}  // namespace
