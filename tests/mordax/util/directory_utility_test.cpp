// The directory utility driven through the injected keyboard, read back from
// the in-memory screen and the recorded tones.
#include "mordax/util/directory_utility.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mordax/ui/directory_list.h"
#include "mordax/ui/input.h"
#include "mordax/ui/text_window.h"
#include "mordax/ui/window_stack.h"
#include "platform/dosfs.h"
#include "platform/machine.h"
#include "support/zip_test_support.h"

namespace {

namespace key = plat::key;
const std::string kFixtures = std::string(TV_FIXTURES_DIR) + "/zip/";
constexpr uint16_t kBellHz = 2000;    // Beep
constexpr uint16_t kCtrlGHz = 800;    // a BEL written to the screen

using Shot = std::vector<std::string>;

class DirectoryUtilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetWindowStack();
    FullScreenWindow();
    saved_cwd_ = plat::dos::CurrentDir();
    // The keyboard is tested once before each key is read: the screen then is
    // what the user saw when pressing it.
    KeyCheckHook = [this] {
      if (m_.keyboard.HasKey()) {
        shots_.push_back(Screen());
        std::string utf8;
        for (int r = 0; r < plat::kScreenRows; ++r) utf8 += m_.screen.RowUtf8(r) + "\n";
        utf8_shots_.push_back(utf8);
        idle_ = 0;
      } else if (++idle_ > 1000) {
        ran_dry_ = true;  // the utility wants more keys than the test gave
        m_.keyboard.Push(key::Esc);
      }
    };
  }
  void TearDown() override {
    KeyCheckHook = nullptr;
    EXPECT_FALSE(ran_dry_);
    EXPECT_EQ(plat::dos::CurrentDir(), saved_cwd_);
    EXPECT_EQ(WindowDepth(), 0);
  }
  void Keys(std::initializer_list<uint16_t> keys) {
    for (uint16_t k : keys) m_.keyboard.Push(k);
  }
  Shot Screen() const {
    Shot rows;
    for (int r = 0; r < plat::kScreenRows; ++r) rows.push_back(m_.screen.RowText(r));
    return rows;
  }
  // The list's lines inside its frame (columns 26 to 54, rows 6 to 19).
  static std::string ListText(const Shot& shot) {
    std::string s;
    for (int r = 5; r <= 18; ++r) s += shot[r].substr(25, 29) + "\n";
    return s;
  }
  static bool Contains(const std::string& hay, const std::string& needle) {
    return hay.find(needle) != std::string::npos;
  }
  // The first screen a key was read on that shows text on a row; -1 if none.
  int ShotWith(const std::string& text, int from = 0) const {
    for (int i = from; i < static_cast<int>(shots_.size()); ++i)
      for (const std::string& row : shots_[static_cast<size_t>(i)])
        if (Contains(row, text)) return i;
    return -1;
  }
  size_t Tones(uint16_t hz) const {
    size_t n = 0;
    for (const auto& t : m_.sound.Played()) n += t.hz == hz;
    return n;
  }
  std::string Mask() const { return dir_ / "*.*"; }

  plat::Machine m_;
  ScratchDir dir_;
  std::string saved_cwd_;
  std::vector<Shot> shots_;
  std::vector<std::string> utf8_shots_;  // the same screens as the user sees them
  bool ran_dry_ = false;
  int idle_ = 0;
};

TEST_F(DirectoryUtilityTest, ShowsTheHelpLineAndTheListInItsFrame) {
  WriteFileBytes(dir_ / "ALPHA.TXT", ToBytes("a"));
  WriteFileBytes(dir_ / "BETA.ZIP", ToBytes("b"));
  ASSERT_EQ(::mkdir((dir_ / "SUB").c_str(), 0755), 0);
  Keys({key::Esc});
  DirectoryUtility(Mask());
  ASSERT_EQ(shots_.size(), 1u);
  const Shot& s = shots_[0];
  EXPECT_EQ(s[0], kDirectoryHelpLine);
  EXPECT_EQ(m_.screen.Get(0, 30).attr, 0x1F);
  // Frame corners at columns 25 and 55, rows 5 and 20 (1-based).
  EXPECT_EQ(uint8_t(s[4][24]), 0xD5);
  EXPECT_EQ(uint8_t(s[4][54]), 0xB8);
  EXPECT_EQ(uint8_t(s[19][24]), 0xD4);
  EXPECT_EQ(uint8_t(s[19][54]), 0xBE);
  std::string list = ListText(s);
  // The parent, the subdirectory with its marker, then the files.
  EXPECT_LT(list.find(".."), list.find("SUB"));
  EXPECT_LT(list.find("SUB"), list.find("ALPHA.TXT"));
  EXPECT_LT(list.find("ALPHA.TXT"), list.find("BETA.ZIP"));
  EXPECT_TRUE(Contains(s[6], "<dir>")) << s[6];
}

TEST_F(DirectoryUtilityTest, DeleteAsksFirstAndReadOnlyFilesOnlyBeep) {
  WriteFileBytes(dir_ / "GONE.TXT", ToBytes("x"));
  WriteFileBytes(dir_ / "KEEP.TXT", ToBytes("y"));
  WriteFileBytes(dir_ / "LOCK.TXT", ToBytes("z"));
  ASSERT_EQ(::chmod((dir_ / "LOCK.TXT").c_str(), 0444), 0);
  // Entries: .., GONE.TXT, KEEP.TXT, LOCK.TXT. No, Esc and Enter (the
  // default) keep a file; only Y deletes.
  Keys({key::Down, key::F2, 'N', key::F2, key::Esc, key::F2, key::Enter, key::F2, 'y',
        key::Down, key::F2, key::Esc});
  DirectoryUtility(Mask());
  EXPECT_FALSE(PathExists(dir_ / "GONE.TXT"));
  EXPECT_TRUE(PathExists(dir_ / "KEEP.TXT"));
  EXPECT_TRUE(PathExists(dir_ / "LOCK.TXT"));
  EXPECT_EQ(Tones(kBellHz), 1u);  // the read-only one, without a question
  size_t asked = 0;
  for (const Shot& shot : shots_) {
    asked += shot[0].rfind("Delete GONE.TXT? [N] ", 0) == 0;
    EXPECT_EQ(shot[0].find("LOCK.TXT"), std::string::npos);  // never asked about
  }
  EXPECT_GE(asked, 4u);
  ASSERT_FALSE(shots_.empty());
  EXPECT_EQ(shots_[1][0], kDirectoryHelpLine);
  EXPECT_EQ(shots_.back()[0], kDirectoryHelpLine);  // back after the answers
  EXPECT_FALSE(Contains(ListText(shots_.back()), "GONE.TXT"));
  EXPECT_TRUE(Contains(ListText(shots_.back()), "KEEP.TXT"));
}

// The list's lines are 29 characters: a name takes what the date and time
// leave (13), else the whole line, else it is cut with a mark and shown whole
// under the frame while it is highlighted.
TEST_F(DirectoryUtilityTest, NamesAsLongAsTheLineAllowsAndTheWholeOneBelow) {
  const std::string longest(60, 'L');
  for (const std::string& n : {std::string("example-i.zip"), std::string("example-implode-archive.zip"),
                               longest + ".txt", std::string("caf\xC3\xA9.txt")})
    WriteFileBytes(dir_ / n, ToBytes("x"));
  FastWrite("what was on row 21", 21, 1, 0x07);
  // Entries: .., caf\xC3\xA9.txt, example-i.zip, example-implode-archive.zip, LLL...txt
  Keys({key::Down, key::Down, key::Down, key::Down, key::Up, key::Esc});
  DirectoryUtility(Mask());
  ASSERT_EQ(shots_.size(), 6u);
  const Shot& s = shots_[0];
  auto line = [&](int entry) { return s[5 + entry].substr(25, 29); };
  EXPECT_EQ(line(1).substr(0, 14), "caf\x82.txt      ");  // CP437 e-acute
  EXPECT_EQ(line(2).substr(0, 14), "example-i.zip ");
  EXPECT_NE(line(2).find(':'), std::string::npos) << line(2);  // the time is still there
  EXPECT_EQ(line(3), "example-implode-archive.zip  ");
  EXPECT_EQ(line(4), std::string(28, 'L') + "\xAF");
  // Row 21 (under the frame) shows the whole name only while it is needed.
  EXPECT_EQ(shots_[3][20].substr(0, 18), "what was on row 21");
  EXPECT_EQ(shots_[4][20].substr(0, 64), longest + ".txt");
  EXPECT_EQ(shots_[5][20].substr(0, 18), "what was on row 21");
  EXPECT_EQ(m_.screen.RowText(20).substr(0, 18), "what was on row 21");
}

// Names with characters CP437 lacks show them in Unicode cells: in the list,
// cut with its mark when too long (a wide character counts two cells), and
// whole under the list.
TEST_F(DirectoryUtilityTest, NamesShowWhatCp437LacksAsTheScreenCan) {
  const std::string euro = "\xE2\x82\xAC", wide = "\xE6\x96\x87";  // a Chinese character, two cells
  std::string long_wide;
  for (int i = 0; i < 20; ++i) long_wide += wide;
  for (const std::string& n : {"a price " + euro + ".txt", "b" + long_wide + ".txt"}) WriteFileBytes(dir_ / n, ToBytes("x"));
  // Entries: .., a price.., b....
  Keys({key::Down, key::Down, key::Esc});
  DirectoryUtility(Mask());
  ASSERT_EQ(utf8_shots_.size(), 3u);
  auto row = [&](size_t shot, int r) {
    std::string rows = utf8_shots_[shot];
    for (int i = 0; i < r; ++i) rows.erase(0, rows.find('\n') + 1);
    return rows.substr(0, rows.find('\n'));
  };
  EXPECT_NE(row(0, 6).find("a price " + euro + ".txt "), std::string::npos) << row(0, 6);
  // The time still ends in the line's last column ("Hh:mmt"): the euro sign took one cell, not its three bytes.
  const char last = shots_[0][6][53];
  EXPECT_TRUE(last == 'a' || last == 'p') << shots_[0][6];
  // 29 cells: "b", 13 wide characters (26 cells), a blank where the 14th does not fit, the mark.
  std::string cut = "b";
  for (int i = 0; i < 13; ++i) cut += wide;
  EXPECT_NE(row(0, 7).find(cut + " \xC2\xBB"), std::string::npos) << row(0, 7);
  EXPECT_NE(row(2, 20).find("b" + long_wide + ".txt"), std::string::npos) << row(2, 20);
}

// What is not an archive is said, with two bells; the log stays until a key.
TEST_F(DirectoryUtilityTest, UnzipOfSomethingElseSaysWhyAndBeepsTwice) {
  WriteFileBytes(dir_ / "NOTZIP.ZIP", ToBytes("this is no archive"));
  WriteFileBytes(dir_ / "EMPTY.ZIP", {});
  Keys({key::Down, key::Down, key::F3, ' ', key::Up, key::F3, ' ', key::Esc});
  DirectoryUtility(Mask());
  EXPECT_EQ(Tones(kCtrlGHz), 4u);
  int first = ShotWith("NOTZIP.ZIP: not a ZIP archive");
  ASSERT_GE(first, 0);
  EXPECT_EQ(shots_[size_t(first)][0].substr(0, 30), "NOTZIP.ZIP: not a ZIP archive ");
  EXPECT_EQ(shots_[size_t(first)][1].substr(0, 35), "Press any key to return to the list");
  EXPECT_GT(ShotWith("EMPTY.ZIP: not a ZIP archive (an empty file) ", first), first);
  // Then the list again, under its help line.
  const Shot& after = shots_.back();
  EXPECT_EQ(after[0], std::string(kDirectoryHelpLine));
  for (int r = 1; r < plat::kScreenRows; ++r) {
    std::string outside = after[r].substr(0, 24) + after[r].substr(55);
    EXPECT_EQ(outside, std::string(49, ' ')) << "row " << r;
  }
  EXPECT_TRUE(Contains(ListText(after), "NOTZIP.ZIP"));
}

TEST_F(DirectoryUtilityTest, UnzipUnpacksIntoTheListedDirectory) {
  // The archive sits in a subdirectory the user walks into; the current
  // directory is elsewhere and stays so.
  ASSERT_EQ(::mkdir((dir_ / "DL").c_str(), 0755), 0);
  WriteFileBytes(dir_ / "DL/HWSHRINK.ZIP", ReadFileBytes(kFixtures + "HWSHRINK.ZIP"));
  Keys({'D', key::Enter, 'H', key::F3, ' ', key::Esc});
  DirectoryUtility(Mask());
  for (const char* name : {"TESTDAT1.TXT", "TESTDAT2.TXT", "TESTDAT3.TXT"}) {
    EXPECT_EQ(ReadFileBytes(dir_ / (std::string("DL/") + name)), ReadFileBytes(kFixtures + name)) << name;
    EXPECT_FALSE(PathExists(name)) << name;
  }
  // The whole log until a key is pressed.
  int at = ShotWith("Press any key to return to the list");
  ASSERT_GE(at, 0);
  const Shot& log = shots_[size_t(at)];
  EXPECT_EQ(log[0].substr(0, 24), "Searching HWSHRINK.ZIP  ");
  EXPECT_EQ(log[1].substr(0, 27), "UnShrinking: TESTDAT1.TXT  ");
  EXPECT_EQ(log[3].substr(0, 27), "UnShrinking: TESTDAT3.TXT  ");
  EXPECT_EQ(log[4].substr(0, 35), "Press any key to return to the list");
  EXPECT_EQ(Tones(kCtrlGHz), 0u);
  std::string list = ListText(shots_.back());
  for (const char* name : {"TESTDAT1.TXT", "TESTDAT2.TXT", "TESTDAT3.TXT"})
    EXPECT_TRUE(Contains(list, name)) << list;
}

// A file there from before is replaced only after the question; a log longer
// than the screen stops at each screenful; a name CP437 lacks a character of
// shows it in a Unicode cell.
TEST_F(DirectoryUtilityTest, UnzipAsksBeforeReplacingAndPagesALongLog) {
  std::vector<ZipMember> members;
  for (int i = 0; i < 30; ++i) members.push_back(Stored("F" + std::to_string(100 + i) + ".TXT", "new"));
  ZipMember euro = Stored("price \xE2\x82\xAC.txt", "euro");
  euro.flags = 0x800;
  members.push_back(euro);
  WriteFileBytes(dir_ / "A.ZIP", BuildZip(members));
  WriteFileBytes(dir_ / "F100.TXT", ToBytes("old"));
  WriteFileBytes(dir_ / "F101.TXT", ToBytes("old"));
  // Down to A.ZIP, F3; "n" for F100.TXT, "y" for F101.TXT; a key at "-- More --"; a key at the end.
  Keys({key::Down, key::F3, 'n', 'y', ' ', ' ', key::Esc});
  DirectoryUtility(Mask());
  EXPECT_EQ(ReadFileBytes(dir_ / "F100.TXT"), ToBytes("old"));
  EXPECT_EQ(ReadFileBytes(dir_ / "F101.TXT"), ToBytes("new"));
  EXPECT_EQ(ReadFileBytes(dir_ / "price \xE2\x82\xAC.txt"), ToBytes("euro"));
  int asked = ShotWith("Replace F100.TXT? [Y]es, [N]o, [A]ll, N[o]ne: ");
  ASSERT_GE(asked, 0);
  int skipped = ShotWith("    Skipped: F100.TXT (the existing file stays)", asked);
  EXPECT_GT(skipped, asked);
  EXPECT_GE(ShotWith("Replace F101.TXT? [Y]es, [N]o, [A]ll, N[o]ne: ", skipped), skipped);
  int more = ShotWith("-- More --");
  ASSERT_GT(more, asked);
  EXPECT_EQ(shots_[size_t(more)][24].substr(0, 10), "-- More --");
  int end = ShotWith("Press any key to return to the list", more);
  ASSERT_GT(end, more);
  // The euro sign is a Unicode cell of the screen; CP437 has no such character.
  EXPECT_TRUE(Contains(utf8_shots_[size_t(end)], " Extracting: price \xE2\x82\xAC.txt  .")) << utf8_shots_[size_t(end)];
}

TEST_F(DirectoryUtilityTest, ViewShowsTheFileAndPutsTheHelpLineBack) {
  WriteFileBytes(dir_ / "NOTE.TXT", ToBytes("first line\r\n\tsecond line\r\nthird\n"));
  Keys({key::Down, key::F1, key::Esc, key::Enter, key::Esc, key::Esc});
  DirectoryUtility(Mask());
  ASSERT_EQ(shots_.size(), 6u);
  const Shot& browsing = shots_[2];
  // Framed from column 2, row 3 to column 79, row 24; the status line on row 1.
  EXPECT_EQ(uint8_t(browsing[2][1]), 0xD5);
  EXPECT_EQ(uint8_t(browsing[23][78]), 0xBE);
  EXPECT_EQ(browsing[3].substr(2, 10), "first line");
  EXPECT_EQ(browsing[4].substr(2, 19), "        second line");
  EXPECT_TRUE(Contains(browsing[0], "NOTE.TXT")) << browsing[0];
  EXPECT_TRUE(Contains(browsing[0], "Line 1")) << browsing[0];
  EXPECT_EQ(shots_[3][0], kDirectoryHelpLine);  // after Esc in the browser
  EXPECT_TRUE(Contains(shots_[4][3], "first line"));  // Enter views as well
  EXPECT_EQ(shots_[5][0], kDirectoryHelpLine);
  EXPECT_EQ(Tones(kBellHz), 0u);
}

TEST_F(DirectoryUtilityTest, BrowserScrollsByLinePageAndToTheEnd) {
  std::string text;
  for (int i = 1; i <= 100; ++i) text += "line " + std::to_string(i) + "\n";
  WriteFileBytes(dir_ / "LONG.TXT", ToBytes(text));
  Keys({key::Down, key::F1, key::Down, key::PgDn, key::CtrlEnd, key::Right, key::Esc, key::Esc});
  DirectoryUtility(Mask());
  ASSERT_EQ(shots_.size(), 8u);
  // Twenty lines show (rows 4 to 23); a page moves nineteen.
  EXPECT_EQ(shots_[2][3].substr(2, 8), "line 1  ");
  EXPECT_EQ(shots_[3][3].substr(2, 8), "line 2  ");
  EXPECT_EQ(shots_[4][3].substr(2, 8), "line 21 ");
  EXPECT_EQ(shots_[5][22].substr(2, 8), "line 100");
  EXPECT_EQ(shots_[6][22].substr(2, 8), "ine 100 ");
  EXPECT_TRUE(Contains(shots_[5][0], "Line 81 of 100")) << shots_[5][0];
  EXPECT_TRUE(Contains(shots_[6][0], "Col 2")) << shots_[6][0];
}

TEST_F(DirectoryUtilityTest, ViewOfAFileThatCannotBeReadBeeps) {
  WriteFileBytes(dir_ / "LOCKED.TXT", ToBytes("secret"));
  ASSERT_EQ(::chmod((dir_ / "LOCKED.TXT").c_str(), 0), 0);
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  Keys({key::Down, key::F1, key::Esc});
  DirectoryUtility(Mask());
  EXPECT_EQ(Tones(kBellHz), 1u);
}

TEST_F(DirectoryUtilityTest, AListErrorIsShownOnTheBottomRow) {
  DirectoryUtility(dir_ / "NOSUCH/*.*");
  EXPECT_EQ(m_.screen.RowText(24).substr(0, 8), "Error 3 ");
  EXPECT_TRUE(shots_.empty());
}

TEST_F(DirectoryUtilityTest, NoRoomForTheListWindow) {
  for (int i = 0; i < kMaxWindows; ++i) ASSERT_NE(OpenWindow(1, 1, 10, 5, 0x07, 0x07, false, ""), nullptr);
  FullScreenWindow();
  GotoXY(1, 10);
  DirectoryUtility(Mask());
  EXPECT_EQ(m_.screen.RowText(9).substr(0, 36), "Failed to Init DirList,  Status = 8 ");
  EXPECT_EQ(Tones(kCtrlGHz), 1u);
  while (WindowDepth() > 0) CloseWindow(TopWindow());
}

TEST_F(DirectoryUtilityTest, MousePicksAnEntryAndTheRightButtonLeaves) {
  for (const char* n : {"A.TXT", "B.TXT", "C.TXT"}) WriteFileBytes(dir_ / n, ToBytes(n));
  m_.mouse.SetPresent(true);
  InitMouseLayer();
  int step = 0;
  // Each test of the keyboard is one pass of the list's wait.
  KeyCheckHook = [&] {
    switch (step++) {
      case 0:  // a press on row 8: the second file
        m_.mouse.Report(30, 8, plat::kMouseLeft);
        m_.mouse.Report(30, 8, 0);
        break;
      case 2:
        m_.keyboard.Push(key::F2);
        m_.keyboard.Push('Y');
        break;
      case 5:
        m_.mouse.Report(40, 12, plat::kMouseRight);
        m_.mouse.Report(40, 12, 0);
        break;
      default:
        if (step > 1000) m_.keyboard.Push(key::Esc), ran_dry_ = true;
        break;
    }
  };
  DirectoryUtility(Mask());
  EXPECT_EQ(dir_.Files(), (std::vector<std::string>{"A.TXT", "C.TXT"}));
  EXPECT_FALSE(m_.mouse.Shown());
  MouseInUse = false;
}

TEST(DirectoryMask, TransferDirectoryWhenItExistsElseTheRoot) {
  ScratchDir dir;
  EXPECT_EQ(DirectoryMask(dir.path()), dir / "*.*");
  EXPECT_EQ(DirectoryMask(dir / "MISSING"), "\\*.*");
  EXPECT_EQ(DirectoryMask(""), "\\*.*");
}

TEST(Pictures, DateAndTimeFields) {
  std::tm tm{};
  tm.tm_year = 101, tm.tm_mon = 2, tm.tm_mday = 4, tm.tm_hour = 13, tm.tm_min = 5;
  EXPECT_EQ(FormatDate("Mm/dd/yy", tm), " 3/04/01");
  EXPECT_EQ(FormatDate("mm/dd/yyyy", tm), "03/04/2001");
  EXPECT_EQ(FormatTime("Hh:mmt", tm), " 1:05p");
  tm.tm_hour = 0;
  EXPECT_EQ(FormatTime("Hh:mmt", tm), "12:05a");
  EXPECT_EQ(FormatTime("hh:mm", tm), "00:05");
}

}  // namespace
