// The reader on archives built for each case: the directory search, the log
// and its texts, the failures of the table, and where members may land.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <map>

#include "mordax/comm/status.h"
#include "mordax/util/zip_reader.h"
#include "platform/cp437.h"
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

// What cannot be unpacked at all keeps its code, and the log says why.
TEST_F(ZipReaderTest, WhatIsNoArchiveGivesItsCodeAndSaysWhy) {
  struct Case {
    const char* what;
    Bytes data;
    uint16_t status;
    std::string says;
  };
  Bytes cut = BuildZip({Stored("A.TXT", "abc")});
  cut.resize(cut.size() - 20);
  for (const auto& c : {Case{"text file", ToBytes("just some text, no archive\n"), ecNotZip, "not a ZIP archive"},
                        Case{"empty file", {}, ecNotZip, "not a ZIP archive (an empty file)"},
                        Case{"end record cut off", cut, ecNotZip, "archive damaged: no central directory"}}) {
    EXPECT_EQ(Unzip(c.data), c.status) << c.what;
    EXPECT_EQ(log_, Archive() + ": " + c.says + "\r\n") << c.what;
  }
  log_.clear();
  EXPECT_EQ(UnzipArchive(archives_ / "MISSING.ZIP", [this](std::string_view s) { log_ += s; }),
            ecFileNotFound);
  EXPECT_EQ(log_, archives_ / "MISSING.ZIP: File not found\r\n");
  log_.clear();
  EXPECT_EQ(UnzipArchive(archives_.path(), [this](std::string_view s) { log_ += s; }), ecAccessDenied);
  EXPECT_EQ(log_, archives_.path() + ": File access denied\r\n");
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
  ZipMember deflate64 = Stored("NEW.TXT", "yyyy");
  deflate64.version = 21;
  deflate64.method = 9;
  ZipMember later = Stored("LATER.TXT", "zzzz");
  later.version = 63;  // a version needed above 4.5 refuses even a stored member
  ZipMember method7 = Stored("SEVEN.TXT", "7777");
  method7.method = 7;
  ZipMember bad_crc = Stored("BAD.TXT", "damaged");
  bad_crc.crc = 0x12345678;
  // An older copy of the damaged member's file is there before the unpack.
  WriteFileBytes("BAD.TXT", ToBytes("the good old copy"));
  EXPECT_EQ(Unzip(BuildZip({Stored("A.TXT", "first"), secret, deflate64, later, method7, bad_crc,
                            Stored("Z.TXT", "last")})),
            0);
  EXPECT_EQ(log_, "Searching " + Archive() + "\r\n" +
                      " Extracting: A.TXT  .\r\n"
                      " Extracting: SECRET.TXT  Cannot extract encrypted file\r\n"
                      "Unknown compression method used\r\n"  // method 9 has no label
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
  EXPECT_EQ(log_, "Searching " + Archive() + "\r\nError: archive damaged: no central directory\r\n");

  // A central record that points at no local header.
  Bytes lost = BuildZip({Stored("A.TXT", "abc"), Stored("B.TXT", "def")});
  lost[0] = 'X';
  EXPECT_EQ(Unzip(lost), ecBadLzh);
  EXPECT_EQ(log_, "Searching " + Archive() +
                      "\r\n Extracting: A.TXT  \r\nError: archive damaged: a member's local header is missing\r\n");

  EXPECT_EQ(Unzip(BuildZip({})), ecReported + ecNoMatchingFiles);
  EXPECT_EQ(log_, "Searching " + Archive() + "\r\nError: No matching files in protocol transmit\r\n");
  EXPECT_TRUE(out_.Files().empty());
}

// Stored members larger than a copy block: every byte comes out and counts in
// the CRC, whichever block it falls in; the log still has a dot for each
// 4096 bytes; data that goes on past the announced size is not kept.
TEST_F(ZipReaderTest, LargeStoredMembersAreCheckedOverEveryByte) {
  const size_t kBlock = 256 << 10;
  std::string text;
  for (uint32_t i = 0, x = 12345; i < 2 * kBlock + 3 * 4096 + 17; ++i) {
    x = x * 1103515245u + 12345u;
    text += char(x >> 16);
  }
  EXPECT_EQ(Unzip(BuildZip({Stored("WHOLE.BIN", text)})), 0) << log_;
  EXPECT_EQ(ReadFileBytes("WHOLE.BIN"), ToBytes(text));
  EXPECT_EQ(log_, "Searching " + Archive() + "\r\n Extracting: WHOLE.BIN  " +
                      std::string((text.size() + 4095) / 4096, '.') + "\r\n");
  for (size_t at : {size_t(0), size_t(4096), kBlock - 1, kBlock, kBlock + 4097, 2 * kBlock, text.size() - 1}) {
    SCOPED_TRACE(at);
    ZipMember flipped = Stored("FLIPPED.BIN", text);
    flipped.data[at] ^= 0x01;  // the CRC is the one of the text as it was
    ASSERT_EQ(Unzip(BuildZip({flipped})), 0);
    EXPECT_NE(log_.find("CRC error"), std::string::npos) << log_;
    EXPECT_FALSE(PathExists("FLIPPED.BIN"));
  }
  // The data runs a block past the size the directory gives (the CRC is of
  // the announced bytes).
  ZipMember longer = Stored("LONGER.BIN", text);
  longer.data.insert(longer.data.end(), 4096, 'x');
  ASSERT_EQ(Unzip(BuildZip({longer})), 0);
  EXPECT_NE(log_.find("Larger than the archive says: not kept"), std::string::npos) << log_;
  EXPECT_EQ(out_.Files(), (std::vector<std::string>{"WHOLE.BIN"}));
}

// Data that would run into the central directory (and past the archive's
// end) is refused before anything is written.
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
    EXPECT_EQ(Unzip(zip), ecBadLzh);
    EXPECT_EQ(log_, "Searching " + Archive() +
                        "\r\nError: archive refused: its members overlap (damaged, or a ZIP bomb)\r\n");
    // Alone, the member runs into the central directory.
    Bytes alone = BuildZip({m});
    for (size_t at : {size_t(18), alone.size() - 22 - 46 - 7 + 20})
      for (int i = 0; i < 4; ++i) alone[at + i] = uint8_t(huge >> (8 * i));
    EXPECT_EQ(Unzip(alone), ecBadLzh);
    EXPECT_EQ(log_, "Searching " + Archive() +
                        "\r\nError: archive damaged: a member's data runs into the central directory\r\n");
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
  r->SetShowProgress([](uint64_t, uint64_t) { return false; });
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

// Deflated members: the label, a dot for each 64 KiB block; one whose stream is
// damaged fails its CRC and leaves no file, and the next still comes out.
TEST_F(ZipReaderTest, DeflatedMembersAndTheirLog) {
  std::string text = Pattern(150000);
  ZipMember damaged = Deflated("BROKEN.TXT", text);
  damaged.data.resize(damaged.data.size() / 2);
  EXPECT_EQ(Unzip(BuildZip({Deflated("BIG.TXT", text), damaged, Deflated("NEXT.TXT", "next", 9)})), 0);
  EXPECT_EQ(log_.substr(0, log_.find("BROKEN")),
            "Searching " + Archive() + "\r\n  Inflating: BIG.TXT  ...\r\n  Inflating: ");
  size_t broken = log_.find("BROKEN.TXT  ");
  ASSERT_NE(broken, std::string::npos) << log_;
  EXPECT_LT(log_.find("CRC error: Is ", broken), log_.find("\r\n", broken)) << log_;
  EXPECT_NE(log_.find("  Inflating: NEXT.TXT  .\r\n"), std::string::npos) << log_;
  EXPECT_EQ(out_.Files(), (std::vector<std::string>{"BIG.TXT", "NEXT.TXT"}));
  EXPECT_EQ(ReadFileBytes("BIG.TXT"), ToBytes(text));
}

// The local header's own name and extra lengths place the data, whatever the
// central record says; with a data descriptor (flag bit 3) the local header's
// sizes and CRC are zero, and the central record's count.
TEST_F(ZipReaderTest, LocalHeaderLengthsPlaceTheData) {
  ZipMember longer = Stored("LONGER.TXT", "data after a longer local extra field");
  longer.local_extra = Bytes(28, 0);
  longer.extra = Bytes(24, 0);
  ZipMember shorter = Deflated("SHORTER.TXT", "data after a shorter one");
  shorter.extra = Bytes(12, 0);
  ZipMember described = Deflated("DESC.TXT", "sizes come after the data");
  described.flags = 0x08;
  Bytes zip = BuildZip({longer, shorter, described});
  // Zero the described member's local CRC and sizes, as a streaming writer leaves them.
  size_t local = 2 * 30 + longer.name.size() + 28 + longer.data.size() + shorter.name.size() + shorter.data.size();
  std::fill(zip.begin() + long(local) + 14, zip.begin() + long(local) + 26, 0);
  ASSERT_EQ(Unzip(zip), 0) << log_;
  EXPECT_EQ(ReadFileBytes("LONGER.TXT"), ToBytes("data after a longer local extra field"));
  EXPECT_EQ(ReadFileBytes("SHORTER.TXT"), ToBytes("data after a shorter one"));
  EXPECT_EQ(ReadFileBytes("DESC.TXT"), ToBytes("sizes come after the data"));
}

// Names: flagged UTF-8 (bit 11) as it stands; unflagged CP437 made into UTF-8,
// except well-formed UTF-8 from a Unix system; a Unicode path field (0x7075)
// whose check value fits wins. Names are cut at a character's end.
TEST_F(ZipReaderTest, MemberNamesBecomeUtf8) {
  auto unicode_path = [](const std::string& raw, const std::string& path, uint32_t crc) {
    Bytes f = {0x75, 0x70, uint8_t(5 + path.size()), 0, 1};
    for (int i = 0; i < 4; ++i) f.push_back(uint8_t(crc >> (8 * i)));
    f.insert(f.end(), path.begin(), path.end());
    return f;
  };
  struct Case {
    const char* what;
    std::string raw;
    uint16_t flags;
    uint8_t host;
    std::string lands_as;
    bool path_field = false, right_check = true;
  };
  const std::string e_acute = "\xC3\xA9";
  std::string many_e, many_emoji;
  for (int i = 0; i < 100; ++i) many_e += e_acute, many_emoji += "\xF0\x9F\x98\x80";
  std::string cut_e, cut_emoji;
  for (int i = 0; i < 79; ++i) cut_e += e_acute;
  for (int i = 0; i < 63; ++i) cut_emoji += "\xF0\x9F\x98\x80";  // 252 bytes: a 64th would pass 255
  const std::vector<Case> cases = {
      {"flagged UTF-8", "flag" + e_acute + ".txt", 0x800, 0, "flag" + e_acute + ".txt"},
      {"DOS CP437", "dos\x82.txt", 0, 0, "dos" + e_acute + ".txt"},
      {"DOS CP437 sharp s and box", "s\xE1\xB0", 0, 11, "s\xC3\x9F\xE2\x96\x91"},
      {"Unix UTF-8 unflagged", "unix\xC3\x9C", 0, 3, "unix\xC3\x9C"},
      {"Unix, not UTF-8", "bad\x82x", 0, 3, "bad" + e_acute + "x"},
      {"flagged but not UTF-8", "flagbad\xFF", 0x800, 0, "flagbad\xC2\xA0"},
      {"Unicode path field", "PATH.TXT", 0, 0, "path" + e_acute + ".txt", true},
      {"Unicode path, wrong check", "CHECK.TXT", 0, 0, "CHECK.TXT", true, false},
      {"79 characters", many_e, 0x800, 0, cut_e},
      {"255 bytes", many_emoji, 0x800, 0, cut_emoji},
  };
  std::vector<ZipMember> members;
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    ZipMember m = Stored(c.raw, c.what);
    m.flags = c.flags;
    m.host = c.host;
    if (c.path_field) {
      uint32_t crc = Crc32Of(ToBytes(c.raw)) + (c.right_check ? 0 : 1);
      m.extra = unicode_path(c.raw, c.lands_as == c.raw ? "other.txt" : c.lands_as, crc);
    }
    members.push_back(m);
    expected.push_back(c.lands_as);
  }
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(Unzip(BuildZip(members)), 0) << log_;
  EXPECT_EQ(out_.Files(), expected);
  for (const Case& c : cases) EXPECT_EQ(ReadFileBytes(c.lands_as), ToBytes(c.what)) << c.what;
  // The log carries them as UTF-8, for the screen to show as it can.
  EXPECT_NE(log_.find(" Extracting: dos" + e_acute + ".txt  ."), std::string::npos) << log_;
}

// A member of more than 4 GB: ZIP64 sizes in the central record's extra field,
// the count of bytes and the CRC carried past 32 bits. The stream is one
// literal zero and matches of 258 from one back; the output goes nowhere.
TEST_F(ZipReaderTest, MemberOver4GB) {
  constexpr uint64_t kMatches = 16700000;
  constexpr uint64_t kSize = 1 + 258 * kMatches;
  static_assert(kSize > (uint64_t(1) << 32));
  BitWriter w;
  w.Put(1, 1);  // the last block,
  w.Put(1, 2);  // of the fixed codes
  w.PutCode(0x30, 8);  // literal 0
  for (uint64_t i = 0; i < kMatches; ++i) {
    w.PutCode(0xC5, 8);  // length 258 (code 285)
    w.PutCode(0, 5);     // distance 1
  }
  w.PutCode(0, 7);  // end of block
  ZipMember huge;
  huge.name = "HUGE.BIN";
  huge.method = 8;
  huge.version = 45;
  huge.data = w.Finish();
  Bytes zeros(1 << 20, 0);
  uLong crc = crc32(0, zeros.data(), uInt(zeros.size()));
  uLong whole = crc32(0, zeros.data(), 1);
  for (uint64_t left = kSize - 1; left > 0;) {
    uint64_t n = std::min<uint64_t>(left, zeros.size());
    whole = crc32_combine64(whole, n == zeros.size() ? crc : crc32(0, zeros.data(), uInt(n)), z_off64_t(n));
    left -= n;
  }
  huge.crc = uint32_t(whole);
  huge.size = 0xFFFFFFFF;
  huge.extra = {0x01, 0x00, 8, 0};
  for (int i = 0; i < 8; ++i) huge.extra.push_back(uint8_t(kSize >> (8 * i)));
  WriteFileBytes(Archive(), BuildZip({huge, Stored("AFTER.TXT", "after")}));
  // Info-ZIP reads the size as we do.
  std::string listing;
  for (uint8_t c : CommandOutput("unzip -l " + ShellWord(Archive()))) listing += char(c);
  EXPECT_NE(listing.find(std::to_string(kSize)), std::string::npos) << listing;

  class NowhereReader : public ZipReader {
   public:
    explicit NowhereReader(const std::string& name) : ZipReader(name) {}
    using ZipReader::OpenArchive;

   protected:
    int CreateOutput(const std::string& path, uint16_t& code) override {
      int fd = ZipReader::CreateOutput(path, code);
      if (fd < 0 || path.find("HUGE") == std::string::npos) return fd;
      ::close(fd);
      return ::open("/dev/null", O_WRONLY);
    }
    uint64_t FreeSpace() override { return UINT64_MAX; }  // it goes nowhere
  } r(Archive());
  ASSERT_TRUE(r.OpenArchive());
  uint64_t last_written = 0, total = 0;
  r.SetShowProgress([&](uint64_t written, uint64_t of) {
    last_written = std::max(last_written, written);
    total = std::max(total, of);
    return true;
  });
  std::map<std::string, uint16_t> results;
  r.SetReportResult([&](const ZipEntry& e, const std::string&) {
    results[e.name] = r.GetStatus();
    return true;
  });
  r.ExtractAll({});
  EXPECT_EQ(r.GetStatus(), 0);
  EXPECT_EQ(results["HUGE.BIN"], 0);
  EXPECT_EQ(results["AFTER.TXT"], 0);
  EXPECT_EQ(r.computed_crc(), Crc32Of(ToBytes("after")));
  EXPECT_EQ(ReadFileBytes("AFTER.TXT"), ToBytes("after"));
  EXPECT_EQ(total, kSize);
  EXPECT_EQ(last_written, kSize);  // every byte, and the CRC over them all checked
}


// Little-endian fields into an archive image: each a value and its width in
// bytes (zeros past the eighth).
void PutLe(Bytes& b, std::initializer_list<std::pair<uint64_t, int>> fields) {
  for (const auto& [v, bytes] : fields)
    for (int i = 0; i < bytes; ++i) b.push_back(i < 8 ? uint8_t(v >> (8 * i)) : 0);
}

// One deflated member of 10 MB named by 300 central records: each would
// inflate the same data again. Info-ZIP refuses it; so do we, before writing.
TEST_F(ZipReaderTest, OverlappingMembersAreRefusedAsABomb) {
  ZipMember zeros = Deflated("Z0.BIN", std::string(10 << 20, '\0'), 9);
  Bytes one = BuildZip({zeros});
  const size_t central_at = 30 + zeros.name.size() + zeros.data.size();
  const Bytes record(one.begin() + long(central_at), one.end() - 22);
  Bytes bomb(one.begin(), one.begin() + long(central_at));
  Bytes central;
  constexpr int kRecords = 300;
  for (int i = 0; i < kRecords; ++i) {
    Bytes r = record;
    std::string name = "Z" + std::to_string(i % 10) + ".BIN";  // the same length as Z0.BIN
    if (i >= 10) name = std::to_string(i) + ".B";
    name.resize(zeros.name.size(), 'N');
    std::copy(name.begin(), name.end(), r.begin() + 46);
    central.insert(central.end(), r.begin(), r.end());
  }
  bomb.insert(bomb.end(), central.begin(), central.end());
  PutLe(bomb,
        {{0x06054B50, 4}, {0, 4}, {kRecords, 2}, {kRecords, 2}, {central.size(), 4}, {central_at, 4}, {0, 2}});
  EXPECT_LT(bomb.size(), 40000u);
  EXPECT_EQ(Unzip(bomb), ecBadLzh);
  EXPECT_EQ(log_, "Searching " + Archive() + "\r\nError: archive refused: its members overlap (damaged, or a ZIP bomb)\r\n");
  EXPECT_TRUE(out_.Files().empty());
  // Info-ZIP's opinion of the same bytes.
  std::string theirs;
  for (uint8_t c : CommandOutput("timeout 60 unzip -t " + ShellWord(Archive()) + " 2>&1")) theirs += char(c);
  EXPECT_NE(theirs.find("overlap"), std::string::npos) << theirs;
  // The single member alone is fine.
  EXPECT_EQ(Unzip(one), 0) << log_;
  EXPECT_EQ(out_.Files(), std::vector<std::string>{"Z0.BIN"});
}

// Members announce their sizes; a run that would not fit the free space is
// refused before a byte is written. Exactly enough room is enough.
TEST_F(ZipReaderTest, MembersThatDoNotFitTheFreeSpaceAreRefused) {
  WriteFileBytes(Archive(), BuildZip({Stored("A.TXT", Pattern(600)), Shrunk("B.TXT", Pattern(600))}));
  class SmallDisk : public ZipReader {
   public:
    SmallDisk(const std::string& name, uint64_t free) : ZipReader(name), free_(free) {}
    using ZipReader::OpenArchive;

   protected:
    uint64_t FreeSpace() override { return free_; }

   private:
    uint64_t free_;
  };
  for (uint64_t free : {uint64_t(1199), uint64_t(1200)}) {
    SCOPED_TRACE(free);
    for (const std::string& f : out_.Files()) std::remove(f.c_str());
    SmallDisk r(Archive(), free);
    ASSERT_TRUE(r.OpenArchive());
    std::string log;
    uint16_t st = UnzipWithLog(r, [&](std::string_view s) { log += s; });
    if (free < 1200) {
      EXPECT_EQ(st, ecDiskFull);
      EXPECT_EQ(log, "Searching " + Archive() +
                         "\r\nError: not enough disk space: the members need 1200 bytes, 1199 are free\r\n");
      EXPECT_TRUE(out_.Files().empty());
    } else {
      EXPECT_EQ(st, 0) << log;
      EXPECT_EQ(out_.Files(), (std::vector<std::string>{"A.TXT", "B.TXT"}));
    }
  }
}

// A shrunk stream ends only where its data does: one that decodes to more
// than its header says is stopped (a few bytes of a last match are allowed)
// and not kept; the next member still comes out.
TEST_F(ZipReaderTest, MemberGrowingPastItsSizeIsStopped) {
  const std::string text = Pattern(20000);
  struct Case {
    uint32_t announced;
    bool kept;
  };
  for (const Case& c : {Case{100, false}, Case{20000 - 512 - 1, false}, Case{20000 - 512, true}}) {
    SCOPED_TRACE(c.announced);
    for (const std::string& f : out_.Files()) std::remove(f.c_str());
    ZipMember grows = Shrunk("GROWS.TXT", text);
    grows.size = c.announced;
    EXPECT_EQ(Unzip(BuildZip({grows, Stored("NEXT.TXT", "next")})), 0);
    if (c.kept) {
      EXPECT_EQ(ReadFileBytes("GROWS.TXT"), ToBytes(text));
      EXPECT_EQ(out_.Files(), (std::vector<std::string>{"GROWS.TXT", "NEXT.TXT"}));
    } else {
      EXPECT_NE(log_.find("UnShrinking: GROWS.TXT  " + std::string(c.announced > 100 ? ".." : "") +
                          "Larger than the archive says: not kept\r\n"),
                std::string::npos)
          << log_;
      EXPECT_EQ(out_.Files(), std::vector<std::string>{"NEXT.TXT"});
    }
  }
}

// A member whose compressed size, uncompressed size and local header offset
// all stand in its ZIP64 field (in that order: uncompressed, compressed,
// offset). The archive is sparse: a hole of more than 4 GB before the member,
// and a compressed size past 4 GB of which the Deflate stream uses the start.
TEST_F(ZipReaderTest, Zip64FieldWithBothSizesAndTheOffset) {
  const std::string text = Pattern(70000);
  ZipMember m = Deflated("BOTH.TXT", text);
  constexpr uint64_t kHole = (uint64_t(1) << 32) + 12345;
  const uint64_t compressed = (uint64_t(1) << 32) + 777;  // the stream and a hole behind it
  constexpr uint64_t kMore = 0xFFFFFFFF;  // "in the ZIP64 field"
  // Local header: version 4.5, Deflate, both sizes in its ZIP64 field.
  Bytes local;
  PutLe(local, {{0x04034B50, 4}, {45, 2}, {0, 2}, {8, 2}, {0, 4}, {m.crc, 4}, {kMore, 4}, {kMore, 4},
                {m.name.size(), 2}, {20, 2}});
  local.insert(local.end(), m.name.begin(), m.name.end());
  PutLe(local, {{1, 2}, {16, 2}, {text.size(), 8}, {compressed, 8}});
  const uint64_t data_at = kHole + local.size();
  const uint64_t central_at = data_at + compressed;
  // Central record: compressed, uncompressed and the offset all in the field.
  Bytes central;
  PutLe(central, {{0x02014B50, 4}, {45 | 3 << 8, 2}, {45, 2}, {0, 2}, {8, 2}, {0, 4}, {m.crc, 4}, {kMore, 4},
                  {kMore, 4}, {m.name.size(), 2}, {28, 2}, {0, 2 + 2 + 2 + 4}, {kMore, 4}});
  central.insert(central.end(), m.name.begin(), m.name.end());
  PutLe(central, {{1, 2}, {24, 2}, {text.size(), 8}, {compressed, 8}, {kHole, 8}});
  // The ZIP64 end record, its locator, and the end record that points to them.
  Bytes tail = central;
  const uint64_t end64_at = central_at + central.size();
  PutLe(tail, {{0x06064B50, 4}, {44, 8}, {45, 2}, {45, 2}, {0, 8}, {1, 8}, {1, 8}, {central.size(), 8},
               {central_at, 8}});
  PutLe(tail, {{0x07064B50, 4}, {0, 4}, {end64_at, 8}, {1, 4}});
  PutLe(tail, {{0x06054B50, 4}, {0, 4}, {0xFFFF, 2}, {0xFFFF, 2}, {kMore, 4}, {kMore, 4}, {0, 2}});
  int fd = ::open(Archive().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  auto put = [fd](const Bytes& b, uint64_t at) {
    return ::pwrite(fd, b.data(), b.size(), off_t(at)) == ssize_t(b.size());
  };
  ASSERT_TRUE(put(local, kHole));
  ASSERT_TRUE(put(m.data, data_at));
  ASSERT_TRUE(put(tail, central_at));
  ::close(fd);
  struct stat st;
  ASSERT_EQ(::stat(Archive().c_str(), &st), 0);
  ASSERT_LT(uint64_t(st.st_blocks) * 512, uint64_t(1) << 24) << "the archive is not sparse here";
  // Info-ZIP reads the three values as we do.
  std::string listing;
  for (uint8_t c : CommandOutput("timeout 60 unzip -Zv " + ShellWord(Archive()))) listing += char(c);
  EXPECT_NE(listing.find(std::to_string(compressed)), std::string::npos) << listing;
  EXPECT_NE(listing.find(std::to_string(kHole)), std::string::npos) << listing;

  auto r = ZipReader::Open(Archive());
  ASSERT_NE(r, nullptr);
  uint64_t sizes[3] = {};
  r->SetShowFileStart([&](const ZipEntry& e, const std::string&) {
    sizes[0] = e.UncompressedSize();
    sizes[1] = e.CompressedSize();
    sizes[2] = e.LocalHeaderOffset();
  });
  r->ExtractAll({});
  EXPECT_EQ(r->GetStatus(), 0) << r->status_detail();
  EXPECT_EQ(sizes[0], text.size());
  EXPECT_EQ(sizes[1], compressed);
  EXPECT_EQ(sizes[2], kHole);
  EXPECT_EQ(ReadFileBytes("BOTH.TXT"), ToBytes(text));
}

// Two members of one name in the same run are both kept, the second under a
// numbered name, and the log says so; a file there from before is replaced
// only as the answer says. The archives are Info-ZIP's.
TEST_F(ZipReaderTest, ExistingFilesAskAndSameNamesInOneRunAreBothKept) {
  ScratchDir src;
  ASSERT_EQ(::mkdir((src / "dup").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((src / "dup/b").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((src / "dup/a").c_str(), 0755), 0);
  WriteFileBytes(src / "dup/b/README", ToBytes("b's readme"));
  WriteFileBytes(src / "dup/a/README", ToBytes("a's readme"));
  WriteFileBytes(src / "best.txt", ToBytes("the archive's best"));
  WriteFileBytes(src / "other.txt", ToBytes("the archive's other"));
  ASSERT_EQ(std::system(("cd " + ShellWord(src.path()) + " && zip -qr " + ShellWord(Archive("DUP.ZIP")) +
                         " dup/b/README dup/a/README")
                            .c_str()),
            0);
  ASSERT_EQ(std::system(("cd " + ShellWord(src.path()) + " && zip -q " + ShellWord(Archive("BEST.ZIP")) +
                         " best.txt other.txt")
                            .c_str()),
            0);
  std::vector<std::string> asked;
  auto answer = [&](ReplaceAnswer a) {
    return [&asked, a](const std::string& name) {
      asked.push_back(name);
      return a;
    };
  };
  log_.clear();
  ASSERT_EQ(UnzipArchive(Archive("DUP.ZIP"), [this](std::string_view s) { log_ += s; }, answer(ReplaceAnswer::kYes)), 0);
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(out_.Files(), (std::vector<std::string>{"README", "README_1"}));
  EXPECT_EQ(ReadFileBytes("README"), ToBytes("b's readme"));
  EXPECT_EQ(ReadFileBytes("README_1"), ToBytes("a's readme"));
  EXPECT_NE(log_.find(" Extracting: README_1  .  (an earlier member took README)\r\n"), std::string::npos) << log_;

  // A second run meets the files of the first: they are from before it now.
  struct Case {
    ReplaceAnswer answer;
    std::vector<std::string> asked;
    bool best_replaced, other_replaced;
  };
  for (const Case& c : {Case{ReplaceAnswer::kYes, {"best.txt", "other.txt"}, true, true},
                        Case{ReplaceAnswer::kNo, {"best.txt", "other.txt"}, false, false},
                        Case{ReplaceAnswer::kAll, {"best.txt"}, true, true},
                        Case{ReplaceAnswer::kNone, {"best.txt"}, false, false}}) {
    SCOPED_TRACE(int(c.answer));
    WriteFileBytes("best.txt", ToBytes("mine"));
    WriteFileBytes("other.txt", ToBytes("mine too"));
    asked.clear();
    log_.clear();
    ASSERT_EQ(UnzipArchive(Archive("BEST.ZIP"), [this](std::string_view s) { log_ += s; }, answer(c.answer)), 0);
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(ReadFileBytes("best.txt"), ToBytes(c.best_replaced ? "the archive's best" : "mine"));
    EXPECT_EQ(ReadFileBytes("other.txt"), ToBytes(c.other_replaced ? "the archive's other" : "mine too"));
    EXPECT_EQ(log_.find("Skipped: best.txt (the existing file stays)") != std::string::npos, !c.best_replaced) << log_;
  }
  // Only the files already listed: no numbered copies of best.txt.
  EXPECT_EQ(out_.Files(), (std::vector<std::string>{"README", "README_1", "best.txt", "other.txt"}));
}

// Names from outside are decoded strictly: an overlong form, a surrogate, a
// code point past U+10FFFF or a cut sequence is no UTF-8, so the name is read
// as CP437 bytes, each its own character; never the short form ("/", ".").
TEST(MemberNameUtf8, MalformedSequencesNeverBecomeTheirShortForm) {
  struct Case {
    const char* what;
    std::string raw;
  };
  for (const Case& c : {Case{"overlong slash, 2 bytes", "a\xC0\xAF" "b"},
                        Case{"overlong slash, 3 bytes", "a\xE0\x80\xAF" "b"},
                        Case{"overlong slash, 4 bytes", "a\xF0\x80\x80\xAF" "b"},
                        Case{"overlong dot dot", "\xC0\xAE\xC0\xAE"},
                        Case{"surrogate", "a\xED\xA0\x80" "b"},
                        Case{"past U+10FFFF", "a\xF4\x90\x80\x80" "b"},
                        Case{"lead byte F5", "a\xF5\x80\x80\x80" "b"},
                        Case{"cut sequence", "ab\xE2\x82"}}) {
    SCOPED_TRACE(c.what);
    std::string name = ZipReader::MemberName(c.raw, 0x0800, 3);
    EXPECT_EQ(name, plat::Cp437ToUtf8(c.raw));
    EXPECT_EQ(name.find('/'), std::string::npos);
    EXPECT_EQ(ZipReader::OutputName(name), name);  // one plain name, whole
    // Decoded for the screen, each bad byte is a '?' of its own.
    std::string screen = plat::Utf8ToCp437(c.raw);
    EXPECT_EQ(screen.size(), c.raw.size());
    EXPECT_EQ(screen.find('/'), std::string::npos);
    char32_t cp = 0;
    size_t bad = 0;
    while (uint8_t(c.raw[bad]) < 0x80) ++bad;
    EXPECT_FALSE(plat::DecodeUtf8(std::string_view(c.raw).substr(bad), cp));
  }
  // Well-formed sequences decode as ever.
  char32_t cp = 0;
  EXPECT_TRUE(plat::DecodeUtf8("\xE2\x82\xAC", cp));
  EXPECT_EQ(cp, char32_t(0x20AC));
  EXPECT_TRUE(plat::DecodeUtf8("\xF4\x8F\xBF\xBF", cp));
  EXPECT_EQ(cp, char32_t(0x10FFFF));
  EXPECT_EQ(plat::Utf8ToCp437("\xC3\xA9\xE2\x82\xAC"), "\x82?");
}

}  // namespace
