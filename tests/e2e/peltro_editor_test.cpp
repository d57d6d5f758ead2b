// PELTRO as a real program in a terminal: it shows a file, takes typed text,
// saves with a backup, finds text, tiles windows, asks before quitting with
// changes, and leaves the terminal as it found it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>
#include <sstream>
#include <string>

#include "support/tmux_session.h"

namespace {

namespace fs = std::filesystem;

const char* const kPeltro = TV_BINARY_DIR "/peltro/peltro";

// PELTRO runs under a shell that shows its exit status and the terminal's
// modes afterwards: the shell reaps the program, so the status never depends
// on tmux noticing the end of a pane's process.
std::vector<std::string> Peltro(std::vector<std::string> args) {
  std::vector<std::string> argv = {
      "/bin/sh", "-c",
      R"("$0" "$@"; echo "PELTRO-EXIT=$?"; stty -a | tr ' ;' '\n\n' | grep -x -E -e '-?(icanon|echo|isig)'; read x)",
      kPeltro};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

bool HasLine(const std::string& screen, const std::string& line) {
  return ("\n" + screen + "\n").find("\n" + line + "\n") != std::string::npos;
}

// The program ended with status 0 and left the terminal as a shell wants it.
void ExpectCleanEnd(e2e::TmuxSession& s) {
  ASSERT_TRUE(s.WaitForText("PELTRO-EXIT=")) << s.Capture();
  ASSERT_TRUE(s.WaitForText("isig")) << s.Capture();
  std::string screen = s.Capture();
  EXPECT_NE(screen.find("PELTRO-EXIT=0"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Tessvaldrine"), std::string::npos) << screen;  // back on the main screen
  EXPECT_TRUE(HasLine(screen, "icanon")) << screen;
  EXPECT_TRUE(HasLine(screen, "echo")) << screen;
  EXPECT_TRUE(HasLine(screen, "isig")) << screen;
  EXPECT_EQ(s.Format("#{alternate_on}"), "0");
  EXPECT_EQ(s.Format("#{mouse_any_flag}"), "0");
  EXPECT_EQ(s.Format("#{cursor_flag}"), "1");
}

class PeltroE2E : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    char tmpl[] = "/tmp/peltro_e2e_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = fs::canonical(tmpl).string();
  }
  void TearDown() override { e2e::RemoveTestDir(dir); }
  e2e::SessionOptions InDir() const {
    e2e::SessionOptions o;
    o.dir = dir;
    return o;
  }
  void Write(const std::string& name, const std::string& data) {
    std::ofstream(dir + "/" + name, std::ios::binary) << data;
  }
  std::string Read(const std::string& name) {
    std::ifstream f(dir + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  // Polls (at most 5 s) until a file holds the text.
  bool WaitForFile(const std::string& name, const std::string& text) {
    for (int i = 0; i < 100; ++i) {
      if (Read(name) == text) return true;
      usleep(50000);
    }
    return false;
  }
};

TEST_F(PeltroE2E, EditSaveFindAndQuitWithTheQuestion) {
  Write("NOTES.TXT", "Hello notes\r\nsecond line\r\n");
  e2e::TmuxSession s;
  ASSERT_TRUE(s.Start(Peltro({"NOTES.TXT"}), InDir())) << s.last_error();
  ASSERT_TRUE(s.WaitForText("Hello notes")) << s.Capture();
  std::string screen = s.Capture();
  EXPECT_NE(screen.find(dir + "/NOTES.TXT"), std::string::npos) << screen;
  EXPECT_NE(screen.find("File  Edit  Search  Windows"), std::string::npos) << screen;
  EXPECT_NE(screen.find("F2 Save  F3 Open"), std::string::npos) << screen;

  ASSERT_TRUE(s.SendText("typed "));
  ASSERT_TRUE(s.WaitForText("typed Hello notes")) << s.Capture();
  ASSERT_TRUE(s.SendKeys({"F2"}));
  EXPECT_TRUE(WaitForFile("NOTES.TXT", "typed Hello notes\r\nsecond line\r\n"));
  EXPECT_EQ(Read("NOTES.TXT.BAK"), "Hello notes\r\nsecond line\r\n");

  // Search / Find puts the cursor after the found text.
  ASSERT_TRUE(s.SendKeys({"M-s"}));
  ASSERT_TRUE(s.WaitForText("Search again")) << s.Capture();
  ASSERT_TRUE(s.SendText("f"));
  ASSERT_TRUE(s.WaitForText("Text to find")) << s.Capture();
  ASSERT_TRUE(s.SendText("second"));
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  for (int i = 0; i < 100 && s.Format("#{cursor_y}:#{cursor_x}") != "3:7"; ++i) usleep(50000);
  EXPECT_EQ(s.Format("#{cursor_y}:#{cursor_x}"), "3:7") << s.Capture();  // line 2, after "second"

  // Unsaved changes: Alt-X asks with the full path; No ends the program.
  ASSERT_TRUE(s.SendText("X"));
  ASSERT_TRUE(s.WaitForText("X line")) << s.Capture();  // typing replaced the found text
  ASSERT_TRUE(s.SendKeys({"M-x"}));
  ASSERT_TRUE(s.WaitForText("been modified. Save?")) << s.Capture();
  EXPECT_NE(s.Capture().find("NOTES.TXT"), std::string::npos);
  ASSERT_TRUE(s.SendText("n"));
  ExpectCleanEnd(s);
  EXPECT_EQ(Read("NOTES.TXT"), "typed Hello notes\r\nsecond line\r\n");  // No kept the saved text
}

TEST_F(PeltroE2E, EndingSignalsLeaveTheTerminalAsItWas) {
  Write("NOTES.TXT", "Hello notes\r\n");
  for (int sig : {SIGTERM, SIGQUIT, SIGUSR1}) {
    SCOPED_TRACE(strsignal(sig));
    e2e::TmuxSession s;
    ASSERT_TRUE(s.Start(Peltro({"NOTES.TXT"}), InDir())) << s.last_error();
    ASSERT_TRUE(s.WaitForText("Hello notes")) << s.Capture();
    pid_t pid = s.FindProgram("peltro");
    ASSERT_GT(pid, 0) << "no peltro below the pane";
    ASSERT_EQ(::kill(pid, sig), 0);
    ASSERT_TRUE(s.WaitForText("isig")) << s.Capture();
    std::string screen = s.Capture();
    EXPECT_NE(screen.find("PELTRO-EXIT=" + std::to_string(128 + sig)), std::string::npos) << screen;
    EXPECT_TRUE(HasLine(screen, "icanon")) << screen;
    EXPECT_TRUE(HasLine(screen, "echo")) << screen;
    EXPECT_TRUE(HasLine(screen, "isig")) << screen;
    EXPECT_EQ(s.Format("#{alternate_on}"), "0");
  }
}

TEST_F(PeltroE2E, TileArrangesTwoFiles) {
  Write("ONE.TXT", "first file\r\n");
  Write("TWO.TXT", "second file\r\n");
  e2e::TmuxSession s;
  ASSERT_TRUE(s.Start(Peltro({"ONE.TXT", "TWO.TXT"}), InDir())) << s.last_error();
  ASSERT_TRUE(s.WaitForText("second file")) << s.Capture();
  ASSERT_TRUE(s.SendKeys({"M-w"}));
  ASSERT_TRUE(s.WaitForText("Cascade")) << s.Capture();
  ASSERT_TRUE(s.SendText("t"));
  ASSERT_TRUE(s.WaitForText("first file")) << s.Capture();
  auto lines = s.Lines();
  ASSERT_GT(lines.size(), 3u);
  // Side by side: both texts on the same row.
  bool sideBySide = false;
  for (const std::string& l : lines)
    if (l.find("first file") != std::string::npos && l.find("second file") != std::string::npos) sideBySide = true;
  EXPECT_TRUE(sideBySide) << s.Capture();
  ASSERT_TRUE(s.SendKeys({"M-x"}));
  ExpectCleanEnd(s);
}

TEST_F(PeltroE2E, WithoutArgumentsTheOpenDialogListsAndChecksNames) {
  fs::create_directory(dir + "/SUB");
  Write("SUB/INNER.TXT", "inner");
  Write("A.PAS", "pascal");
  Write("B.TXT", "text");
  e2e::TmuxSession s;
  ASSERT_TRUE(s.Start(Peltro({}), InDir())) << s.last_error();
  ASSERT_TRUE(s.WaitForText("Open file")) << s.Capture();
  ASSERT_TRUE(s.WaitForText("B.TXT")) << s.Capture();
  // A directory and Enter moves into it.
  ASSERT_TRUE(s.SendText("SUB"));
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.WaitForText("INNER.TXT")) << s.Capture();
  // A wildcard re-lists.
  ASSERT_TRUE(s.SendKeys({"M-n"}));
  ASSERT_TRUE(s.SendText(dir + "/*.PAS"));
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.WaitForText("A.PAS")) << s.Capture();
  EXPECT_EQ(s.Capture().find("B.TXT"), std::string::npos) << s.Capture();
  // A name longer than a name may be is refused.
  ASSERT_TRUE(s.SendKeys({"M-n"}));
  ASSERT_TRUE(s.SendText(std::string(300, 'n') + ".TXT"));
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.WaitForText("Invalid file name.")) << s.Capture();
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.SendKeys({"Escape"}));
  ASSERT_TRUE(s.SendKeys({"M-x"}));
  ExpectCleanEnd(s);
}

// A file of the kind Linux has: tab-separated columns and LF line ends, like
// /etc/services, with one line longer than 256 columns.
std::string ServicesText(const char* lineEnd) {
  std::string t = "# Network services, Internet style" + std::string(lineEnd);
  for (int i = 0; i < 60; ++i) {
    t += "svc" + std::to_string(100 + i) + "\t\t" + std::to_string(1000 + i) + "/tcp\t\t\t# service number " +
         std::to_string(i) + lineEnd;
  }
  t += "long\t" + std::string(300, 'x') + " END" + lineEnd;
  return t;
}

// The first rows of the edit window hold the file's first lines, one a row.
void ExpectOneLinePerLine(e2e::TmuxSession& s) {
  auto lines = s.Lines();
  ASSERT_GT(lines.size(), 5u);
  EXPECT_NE(lines[2].find("# Network services, Internet style"), std::string::npos) << s.Capture();
  EXPECT_NE(lines[3].find("svc100"), std::string::npos) << s.Capture();
  EXPECT_EQ(lines[3].find("svc101"), std::string::npos) << s.Capture();
  EXPECT_NE(lines[4].find("svc101"), std::string::npos) << s.Capture();
  EXPECT_EQ(s.Capture().find("\u25d9"), std::string::npos) << "an LF shown as a glyph";
}

TEST_F(PeltroE2E, UnixAndDosFilesAtTheTerminalsOwnSize) {
  struct Case {
    const char* name;
    const char* lineEnd;
    int cols, rows;
  } cases[] = {
      {"unix 80x24", "\n", 80, 24},
      {"unix 120x40", "\n", 120, 40},
      {"dos 80x24", "\r\n", 80, 24},
      {"dos 120x40", "\r\n", 120, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string original = ServicesText(c.lineEnd);
    Write("services", original);
    fs::remove(dir + "/services.BAK");
    e2e::SessionOptions o = InDir();
    o.cols = c.cols;
    o.rows = c.rows;
    e2e::TmuxSession s;
    ASSERT_TRUE(s.Start(Peltro({"services"}), o)) << s.last_error();
    ASSERT_TRUE(s.WaitForText("svc101")) << s.Capture();
    ExpectOneLinePerLine(s);
    auto lines = s.Lines();
    ASSERT_EQ(static_cast<int>(lines.size()), c.rows);
    EXPECT_NE(lines[c.rows - 1].find("F2 Save"), std::string::npos) << s.Capture();  // the status line is the last row
    // The long line can be reached: its end shows.
    ASSERT_TRUE(s.SendKeys({"C-PageDown", "Up", "End"}));
    ASSERT_TRUE(s.WaitForText("xx END")) << s.Capture();
    // A typed line at the top, then F2: the file differs by that line alone, ended as the file's lines are.
    ASSERT_TRUE(s.SendKeys({"C-PageUp"}));
    ASSERT_TRUE(s.SendText("added line"));
    ASSERT_TRUE(s.SendKeys({"Enter", "F2"}));
    EXPECT_TRUE(WaitForFile("services", "added line" + std::string(c.lineEnd) + original)) << Read("services");
    EXPECT_EQ(Read("services.BAK"), original);
    ASSERT_TRUE(s.SendKeys({"M-x"}));
    ExpectCleanEnd(s);
  }
}

TEST_F(PeltroE2E, Utf8TextShowsItsCharactersAndTypedOnesAreSavedAsUtf8) {
  Write("gr\u00fc\u00dfe.txt", "Gr\u00fc\u00dfe, \u20ac, \u03a9\u03bc\u03ad\u03b3\u03b1\nsecond\n");
  e2e::TmuxSession s;
  ASSERT_TRUE(s.Start(Peltro({"gr\u00fc\u00dfe.txt"}), InDir())) << s.last_error();
  ASSERT_TRUE(s.WaitForText("Gr\u00fc\u00dfe, \u20ac, \u03a9\u03bc\u03ad\u03b3\u03b1")) << s.Capture();
  EXPECT_NE(s.Capture().find(dir + "/gr\u00fc\u00dfe.txt"), std::string::npos) << s.Capture();  // the title too
  ASSERT_TRUE(s.SendKeys({"End"}));
  for (int i = 0; i < 100 && s.Format("#{cursor_x}") != "16"; ++i) usleep(50000);
  EXPECT_EQ(s.Format("#{cursor_x}"), "16");  // 15 characters after the frame: one cell each
  ASSERT_TRUE(s.SendText("\u00e9\u20ac"));
  ASSERT_TRUE(s.WaitForText("\u03b3\u03b1\u00e9\u20ac")) << s.Capture();
  ASSERT_TRUE(s.SendKeys({"F2"}));
  EXPECT_TRUE(WaitForFile("gr\u00fc\u00dfe.txt",
                          "Gr\u00fc\u00dfe, \u20ac, \u03a9\u03bc\u03ad\u03b3\u03b1\u00e9\u20ac\nsecond\n"))
      << Read("gr\u00fc\u00dfe.txt");
  ASSERT_TRUE(s.SendKeys({"M-x"}));
  ExpectCleanEnd(s);
}

// Combining marks reach the terminal on their character's cell, as nano shows them.
TEST_F(PeltroE2E, CombiningMarksShowOnTheirCharacter) {
  Write("marks.txt", "cafe\u0301 na\u0308ive\n");
  e2e::TmuxSession s;
  ASSERT_TRUE(s.Start(Peltro({"marks.txt"}), InDir())) << s.last_error();
  ASSERT_TRUE(s.WaitForText("cafe\u0301 na\u0308ive")) << s.Capture();
  // The cursor counts each character with its marks as one.
  ASSERT_TRUE(s.SendKeys({"End"}));
  for (int i = 0; i < 100 && s.Format("#{cursor_x}") != "11"; ++i) usleep(50000);
  EXPECT_EQ(s.Format("#{cursor_x}"), "11");
  ASSERT_TRUE(s.SendKeys({"M-x"}));
  ExpectCleanEnd(s);
}

TEST_F(PeltroE2E, SavingThroughASymbolicLinkWritesItsTarget) {
  fs::create_directory(dir + "/real");
  Write("real/notes.txt", "linked text\n");
  fs::create_symlink("real/notes.txt", dir + "/link.txt");
  e2e::TmuxSession s;
  ASSERT_TRUE(s.Start(Peltro({"link.txt"}), InDir())) << s.last_error();
  ASSERT_TRUE(s.WaitForText("linked text")) << s.Capture();
  ASSERT_TRUE(s.SendText("more "));
  ASSERT_TRUE(s.SendKeys({"F2"}));
  EXPECT_TRUE(WaitForFile("real/notes.txt", "more linked text\n")) << Read("real/notes.txt");
  EXPECT_TRUE(fs::is_symlink(dir + "/link.txt"));
  EXPECT_EQ(Read("real/notes.txt.BAK"), "linked text\n");
  EXPECT_FALSE(fs::exists(dir + "/link.txt.BAK"));
  ASSERT_TRUE(s.SendKeys({"M-x"}));
  ExpectCleanEnd(s);
}

TEST_F(PeltroE2E, AFileThatMayNotBeWrittenOpensReadOnlyAndIsNeverReplaced) {
  Write("locked.txt", "locked text\n");
  fs::permissions(dir + "/locked.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  e2e::TmuxSession s;
  ASSERT_TRUE(s.Start(Peltro({"locked.txt"}), InDir())) << s.last_error();
  ASSERT_TRUE(s.WaitForText("read-only")) << s.Capture();
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.WaitForText("locked text")) << s.Capture();
  ASSERT_TRUE(s.SendText("changed "));
  ASSERT_TRUE(s.SendKeys({"F2"}));
  ASSERT_TRUE(s.WaitForText("Save file as")) << s.Capture();  // another name is asked for
  ASSERT_TRUE(s.SendKeys({"Escape"}));
  usleep(300000);
  EXPECT_EQ(Read("locked.txt"), "locked text\n");
  EXPECT_FALSE(fs::exists(dir + "/locked.txt.BAK"));
  ASSERT_TRUE(s.SendKeys({"M-x"}));
  ASSERT_TRUE(s.WaitForText("been modified. Save?")) << s.Capture();
  ASSERT_TRUE(s.SendText("n"));
  ExpectCleanEnd(s);
  EXPECT_EQ(Read("locked.txt"), "locked text\n");
}

TEST_F(PeltroE2E, APathLongerThanDosAllowedIsOpenedAndSavedWhole) {
  std::string sub = "a directory with a long name/and another one below it/and a third to pass 79";
  fs::create_directories(dir + "/" + sub);
  std::string path = dir + "/" + sub + "/the file itself.txt";
  ASSERT_GT(path.size(), 79u);
  std::ofstream(path, std::ios::binary) << "deep text\n";
  e2e::SessionOptions o = InDir();
  o.cols = 200;  // the whole path fits the title
  e2e::TmuxSession s;
  ASSERT_TRUE(s.Start(Peltro({path}), o)) << s.last_error();
  ASSERT_TRUE(s.WaitForText("deep text")) << s.Capture();
  EXPECT_NE(s.Capture().find(path), std::string::npos) << s.Capture();
  ASSERT_TRUE(s.SendText("x"));
  ASSERT_TRUE(s.SendKeys({"F2"}));
  EXPECT_TRUE(WaitForFile(sub + "/the file itself.txt", "xdeep text\n"));
  ASSERT_TRUE(s.SendKeys({"M-x"}));
  ExpectCleanEnd(s);
}

TEST_F(PeltroE2E, NamesWithBlanksAreNamesInTheDialogs) {
  fs::create_directory(dir + "/dir with spaces");
  Write("dir with spaces/my file.txt", "spaced text\n");
  e2e::TmuxSession s;
  ASSERT_TRUE(s.Start(Peltro({}), InDir())) << s.last_error();
  ASSERT_TRUE(s.WaitForText("Open file")) << s.Capture();
  ASSERT_TRUE(s.SendText("dir with spaces"));
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.WaitForText("my file.txt")) << s.Capture();
  ASSERT_TRUE(s.SendKeys({"M-n"}));
  ASSERT_TRUE(s.SendText("my file.txt"));
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.WaitForText("spaced text")) << s.Capture();
  EXPECT_EQ(s.Capture().find("Invalid file name."), std::string::npos);
  ASSERT_TRUE(s.SendKeys({"M-x"}));
  ExpectCleanEnd(s);
}

TEST_F(PeltroE2E, BelowTheSmallestSizeANoticeShowsAndNoKeyReachesTheText) {
  Write("keep.txt", "kept as it is\n");
  e2e::TmuxSession s;
  e2e::SessionOptions o = InDir();
  o.rows = 24;
  ASSERT_TRUE(s.Start(Peltro({"keep.txt"}), o)) << s.last_error();
  ASSERT_TRUE(s.WaitForText("kept as it is")) << s.Capture();
  ASSERT_TRUE(s.Resize(70, 20));
  ASSERT_TRUE(s.WaitForText("please make it at least 80x24")) << s.Capture();
  ASSERT_TRUE(s.SendText("zzz"));
  ASSERT_TRUE(s.SendKeys({"F2"}));
  usleep(1000000);  // read and dropped while the notice shows, even on a busy machine
  ASSERT_TRUE(s.Resize(100, 30));
  ASSERT_TRUE(s.WaitForText("kept as it is")) << s.Capture();
  EXPECT_EQ(s.Capture().find("zzz"), std::string::npos) << s.Capture();
  EXPECT_NE(s.Lines().at(29).find("F2 Save"), std::string::npos) << s.Capture();
  EXPECT_FALSE(fs::exists(dir + "/keep.txt.BAK"));  // F2 did not reach it either
  ASSERT_TRUE(s.SendKeys({"M-x"}));
  ExpectCleanEnd(s);
}

// 2048 numbered lines of 100 bytes: 204,800 bytes, line n reading "line 0000n".
std::string NumberedFile() {
  std::string t;
  for (int n = 1; n <= 2048; ++n) {
    char head[16];
    std::snprintf(head, sizeof head, "line %05d", n);
    t += head + std::string(89, '.') + "\n";
  }
  return t;
}

// The numbers of the lines the screen's rows show (0 where a row shows none).
std::vector<int> ShownLineNumbers(e2e::TmuxSession& s) {
  std::vector<int> out;
  for (const std::string& l : s.Lines()) {
    size_t at = l.find("line ");
    out.push_back(at == std::string::npos ? 0 : std::atoi(l.c_str() + at + 5));
  }
  return out;
}

TEST_F(PeltroE2E, PastTheFirst64KiBTheWindowShowsTheFoundLineAndAClickLandsWhereItPoints) {
  std::string original = NumberedFile();
  ASSERT_EQ(original.size(), 204800u);
  Write("k200.txt", original);
  e2e::TmuxSession s;
  ASSERT_TRUE(s.Start(Peltro({"k200.txt"}), InDir())) << s.last_error();
  ASSERT_TRUE(s.WaitForText("line 00002")) << s.Capture();
  ASSERT_TRUE(s.SendKeys({"C-q", "f"}));
  ASSERT_TRUE(s.WaitForText("Text to find")) << s.Capture();
  ASSERT_TRUE(s.SendText("line 02001"));
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.WaitForText("2001:11")) << s.Capture();
  ASSERT_TRUE(s.WaitForText("line 02001")) << s.Capture();
  // The rows show consecutive lines around the found one, on the cursor's row.
  std::vector<int> shown = ShownLineNumbers(s);
  int first = -1, row2001 = -1;
  for (int r = 0; r < static_cast<int>(shown.size()); ++r) {
    if (shown[r] && first < 0) first = r;
    if (shown[r] == 2001) row2001 = r;
  }
  ASSERT_GE(first, 0) << s.Capture();
  ASSERT_GE(row2001, 0) << s.Capture();
  EXPECT_EQ(s.Format("#{cursor_y}"), std::to_string(row2001)) << s.Capture();
  for (int r = first; r < static_cast<int>(shown.size()) && shown[r]; ++r)
    EXPECT_EQ(shown[r], shown[first] + (r - first)) << s.Capture();
  // A click (as xterm's mouse reports it) on the 'e' of the line four rows further, then typing there.
  int row = row2001 + 4, col = 1 + 3;  // the text starts inside the frame's left edge
  ASSERT_EQ(shown[row], 2005) << s.Capture();
  std::string at = std::to_string(col + 1) + ";" + std::to_string(row + 1);
  ASSERT_TRUE(s.SendText("\x1b[<0;" + at + "M\x1b[<0;" + at + "m"));
  ASSERT_TRUE(s.WaitForText("2005:4")) << s.Capture();
  ASSERT_TRUE(s.SendText("Z"));
  ASSERT_TRUE(s.WaitForText("linZe 02005")) << s.Capture();
  ASSERT_TRUE(s.SendKeys({"F2"}));
  std::string want = original;
  want.insert(2004 * 100 + 3, "Z");
  EXPECT_TRUE(WaitForFile("k200.txt", want));
  ASSERT_TRUE(s.SendKeys({"M-x"}));
  ExpectCleanEnd(s);
}

TEST_F(PeltroE2E, EightColourTerminalShowsColour) {
  Write("c.txt", "colour\n");
  e2e::SessionOptions o = InDir();
  o.term = "linux";
  e2e::TmuxSession s;
  ASSERT_TRUE(s.Start(Peltro({"c.txt"}), o)) << s.last_error();
  ASSERT_TRUE(s.WaitForText("colour")) << s.Capture();
  std::string colours = s.Capture(true);
  EXPECT_NE(colours.find("44m"), std::string::npos) << colours.substr(0, 400);  // the blue edit window
  EXPECT_EQ(colours.find("[7m"), std::string::npos) << colours.substr(0, 400);  // not reverse video
  ASSERT_TRUE(s.SendKeys({"M-x"}));
  ExpectCleanEnd(s);
}

// The text inside a message box on an 80x25 terminal, without its blanks, so that a sentence the box wraps
// (or cuts inside a long name) is found whole.
std::string MessageBoxText(e2e::TmuxSession& s) {
  std::string text;
  auto lines = s.Lines();
  for (int row = 9; row <= 14 && row < static_cast<int>(lines.size()); ++row) {
    const std::string& l = lines[row];
    int cell = 0;
    for (size_t i = 0; i < l.size(); ++cell) {
      auto c = static_cast<unsigned char>(l[i]);
      size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (cell > 20 && cell < 59 && c != ' ') text += l.substr(i, n);
      i += n;
    }
  }
  return text;
}

std::string WithoutBlanks(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

// Polls (at most 5 s) until the message box says the text.
bool WaitForMessage(e2e::TmuxSession& s, const std::string& text) {
  for (int i = 0; i < 100; ++i) {
    if (MessageBoxText(s).find(WithoutBlanks(text)) != std::string::npos) return true;
    usleep(50000);
  }
  return false;
}

// A directory on the command line or a FIFO chosen in the Open dialog is refused with what it is; nothing is
// opened, and F2 afterwards renames nothing.
TEST_F(PeltroE2E, ADirectoryOrAFifoIsRefusedAndNothingIsRenamed) {
  fs::create_directory(dir + "/sub");
  Write("sub/a.txt", "inside\n");
  e2e::TmuxSession s;
  ASSERT_TRUE(s.Start(Peltro({"sub"}), InDir())) << s.last_error();
  ASSERT_TRUE(WaitForMessage(s, dir + "/sub is a directory.")) << s.Capture();
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.SendText("typed"));
  ASSERT_TRUE(s.SendKeys({"F2"}));
  usleep(300000);
  EXPECT_EQ(s.Capture().find("typed"), std::string::npos) << s.Capture();
  EXPECT_TRUE(fs::is_directory(dir + "/sub"));
  EXPECT_EQ(Read("sub/a.txt"), "inside\n");
  EXPECT_FALSE(fs::exists(dir + "/sub.BAK"));
  ASSERT_TRUE(s.SendKeys({"M-x"}));
  ExpectCleanEnd(s);

  ASSERT_EQ(mkfifo((dir + "/pipe").c_str(), 0600), 0);
  e2e::TmuxSession d;
  ASSERT_TRUE(d.Start(Peltro({}), InDir())) << d.last_error();
  ASSERT_TRUE(d.WaitForText("Open file")) << d.Capture();
  ASSERT_TRUE(d.SendText("pipe"));
  ASSERT_TRUE(d.SendKeys({"Enter"}));
  ASSERT_TRUE(WaitForMessage(d, dir + "/pipe is a FIFO.")) << d.Capture();
  ASSERT_TRUE(d.SendKeys({"Enter"}));
  ASSERT_TRUE(d.WaitForText("Open file")) << d.Capture();  // the dialog stays for another name
  ASSERT_TRUE(d.SendKeys({"Escape"}));
  ASSERT_TRUE(d.SendKeys({"M-x"}));
  ExpectCleanEnd(d);
  EXPECT_TRUE(fs::is_fifo(dir + "/pipe"));
  EXPECT_FALSE(fs::exists(dir + "/pipe.BAK"));
}

// A file another user may not read says so and opens no window; a file whose size the system gives as 0 shows
// its text.
TEST_F(PeltroE2E, AFileThatMayNotBeReadSaysPermissionDeniedAndProcFilesShowTheirText) {
  Write("noread.txt", "secret\n");
  ::chmod((dir + "/noread.txt").c_str(), 0600);
  ::chmod(dir.c_str(), 0755);
  std::vector<std::string> argv = Peltro({"noread.txt"});
  if (geteuid() == 0) {
    // As root every file is readable: PELTRO runs as nobody, if nobody may run it.
    std::string probe =
        "setpriv --reuid=65534 --regid=65534 --clear-groups test -x '" + std::string(kPeltro) + "'";
    if (!e2e::HaveProgram("setpriv") || std::system(probe.c_str()) != 0)
      GTEST_SKIP() << "nobody may not run " << kPeltro << " here (or setpriv is missing)";
    argv = Peltro({kPeltro, "noread.txt"});
    argv[3] = "setpriv";
    argv.insert(argv.begin() + 4, {"--reuid=65534", "--regid=65534", "--clear-groups"});
  } else {
    ::chmod((dir + "/noread.txt").c_str(), 0);
  }
  e2e::TmuxSession s;
  ASSERT_TRUE(s.Start(argv, InDir())) << s.last_error();
  ASSERT_TRUE(WaitForMessage(s, "Error reading file " + dir + "/noread.txt: Permission denied.")) << s.Capture();
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.SendKeys({"M-x"}));
  ExpectCleanEnd(s);

  std::string cpuinfo = e2e::Slurp("/proc/cpuinfo");
  ASSERT_FALSE(cpuinfo.empty());
  std::string firstLine = cpuinfo.substr(0, cpuinfo.find_first_of("\t\n"));
  e2e::TmuxSession p;
  ASSERT_TRUE(p.Start(Peltro({"/proc/cpuinfo"}), InDir())) << p.last_error();
  ASSERT_TRUE(p.WaitForText("read-only")) << p.Capture();
  ASSERT_TRUE(p.SendKeys({"Enter"}));
  ASSERT_TRUE(p.WaitForText(firstLine)) << p.Capture();
  ASSERT_TRUE(p.SendKeys({"M-x"}));
  ExpectCleanEnd(p);
}

// On a full file system a save fails, says that the file is as it was, and leaves it whole; the text stays
// modified, and once there is room the same save goes through.
TEST_F(PeltroE2E, ASaveOnAFullFileSystemLeavesTheFileWhole) {
  std::string small = dir + "/small";
  fs::create_directory(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "a 64 KiB tmpfs cannot be mounted here (" << std::strerror(errno) << "; it needs root)";
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{small};
  std::string original;
  for (int i = 0; i < 800; ++i) original += "line " + std::to_string(i) + " of doc.txt\n";
  original.resize(16384, '.');  // whole pages: any more needs a page of its own
  std::ofstream(small + "/doc.txt", std::ios::binary) << original;
  {
    // The rest of the room taken by another file.
    std::ofstream filler(small + "/filler", std::ios::binary);
    std::string block(4096, 'f');
    for (int i = 0; i < 64 && filler.write(block.data(), block.size()); ++i) {}
  }
  e2e::SessionOptions o = InDir();
  o.dir = small;
  e2e::TmuxSession s;
  ASSERT_TRUE(s.Start(Peltro({"doc.txt"}), o)) << s.last_error();
  ASSERT_TRUE(s.WaitForText("line 0 of doc.txt")) << s.Capture();
  ASSERT_TRUE(s.SendText(std::string(200, 'n')));
  ASSERT_TRUE(s.SendKeys({"F2"}));
  ASSERT_TRUE(WaitForMessage(s, "Error writing file " + small +
                                    "/doc.txt: No space left on device; the file is as it was."))
      << MessageBoxText(s) << "\n" << s.Capture();
  EXPECT_TRUE(e2e::Slurp(small + "/doc.txt") == original) << e2e::Slurp(small + "/doc.txt").size() << " bytes";
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  fs::remove(small + "/filler");
  ASSERT_TRUE(s.SendKeys({"F2"}));
  std::string saved = std::string(200, 'n') + original;
  for (int i = 0; i < 100 && e2e::Slurp(small + "/doc.txt") != saved; ++i) usleep(50000);
  EXPECT_TRUE(e2e::Slurp(small + "/doc.txt") == saved);
  EXPECT_TRUE(e2e::Slurp(small + "/doc.txt.BAK") == original);
  ASSERT_TRUE(s.SendKeys({"M-x"}));
  ExpectCleanEnd(s);  // saved: no question
}

}  // namespace

// A paste comes in as the terminal brackets it: verbatim, however auto-indent
// is set; typed Enter still indents.
TEST_F(PeltroE2E, ABracketedPasteGoesInVerbatimWithAutoIndentOn) {
  std::string pasted;
  for (int i = 0; pasted.size() < 6000; ++i)
    pasted += std::string(static_cast<size_t>(4 * (i % 4)), ' ') + "line " + std::to_string(i) + "\tend\n";
  pasted += "    last line without an end";
  e2e::TmuxSession s;
  ASSERT_TRUE(s.Start(Peltro({"PASTE.TXT"}), InDir())) << s.last_error();
  ASSERT_TRUE(s.WaitForText("PASTE.TXT")) << s.Capture();
  ASSERT_TRUE(s.SendKeys({"C-o"}));  // auto-indent on
  ASSERT_TRUE(s.Paste(pasted));
  ASSERT_TRUE(s.WaitForText("last line without an end", 30000)) << s.Capture();
  ASSERT_TRUE(s.SendKeys({"F2"}));
  EXPECT_TRUE(WaitForFile("PASTE.TXT", pasted));
  // Typed text still gets its indent.
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.SendText("typed"));
  ASSERT_TRUE(s.SendKeys({"F2"}));
  EXPECT_TRUE(WaitForFile("PASTE.TXT", pasted + "\n    typed"));
  ASSERT_TRUE(s.SendKeys({"M-x"}));
  ExpectCleanEnd(s);
}

// The keys of undo of many steps, redo and go to line reach PELTRO through
// a real terminal, and the Edit menu names them.
TEST_F(PeltroE2E, UndoRedoAndGoToLineKeysReachTheEditor) {
  Write("KEYS.TXT", "first\nsecond\nthird\n");
  e2e::TmuxSession s;
  ASSERT_TRUE(s.Start(Peltro({"KEYS.TXT"}), InDir())) << s.last_error();
  ASSERT_TRUE(s.WaitForText("first")) << s.Capture();
  ASSERT_TRUE(s.SendText("A"));
  ASSERT_TRUE(s.SendKeys({"Down", "Home"}));
  ASSERT_TRUE(s.SendText("B"));
  ASSERT_TRUE(s.WaitForText("Bsecond")) << s.Capture();
  ASSERT_TRUE(s.SendKeys({"M-u"}));
  ASSERT_TRUE(s.WaitForText("\n║second")) << s.Capture();
  ASSERT_TRUE(s.SendKeys({"M-u"}));
  ASSERT_TRUE(s.WaitForText("║first")) << s.Capture();
  ASSERT_TRUE(s.SendKeys({"M-r"}));
  ASSERT_TRUE(s.WaitForText("Afirst")) << s.Capture();
  ASSERT_TRUE(s.SendKeys({"M-e"}));
  ASSERT_TRUE(s.WaitForText("Undo earlier")) << s.Capture();
  std::string screen = s.Capture();
  EXPECT_NE(screen.find("Alt-U"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Alt-R"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Ctrl-U"), std::string::npos) << screen;
  ASSERT_TRUE(s.SendKeys({"Escape"}));
  for (const char* goKey : {"C-_", "M-l"}) {
    SCOPED_TRACE(goKey);
    ASSERT_TRUE(s.SendKeys({"Home", "C-PageUp"}));
    ASSERT_TRUE(s.SendKeys({goKey}));
    ASSERT_TRUE(s.WaitForText("Line[,column]")) << s.Capture();
    ASSERT_TRUE(s.SendText("3,3"));
    ASSERT_TRUE(s.SendKeys({"Enter"}));
    for (int i = 0; i < 100 && s.Format("#{cursor_y}:#{cursor_x}") != "4:3"; ++i) usleep(50000);
    EXPECT_EQ(s.Format("#{cursor_y}:#{cursor_x}"), "4:3") << s.Capture();  // line 3, column 3
  }
  // Find (Ctrl-Q F), Search again (Ctrl-L), and the designed one-run Undo (Ctrl-U).
  ASSERT_TRUE(s.SendKeys({"C-PageUp", "C-q", "f"}));
  ASSERT_TRUE(s.WaitForText("Text to find")) << s.Capture();
  ASSERT_TRUE(s.SendText("d"));
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  for (int i = 0; i < 100 && s.Format("#{cursor_y}:#{cursor_x}") != "3:7"; ++i) usleep(50000);
  EXPECT_EQ(s.Format("#{cursor_y}:#{cursor_x}"), "3:7") << s.Capture();  // after the d of "second"
  ASSERT_TRUE(s.SendKeys({"C-l"}));
  for (int i = 0; i < 100 && s.Format("#{cursor_y}:#{cursor_x}") != "4:6"; ++i) usleep(50000);
  EXPECT_EQ(s.Format("#{cursor_y}:#{cursor_x}"), "4:6") << s.Capture();  // after the d of "third"
  ASSERT_TRUE(s.SendText("X"));
  ASSERT_TRUE(s.WaitForText("thirX")) << s.Capture();
  ASSERT_TRUE(s.SendKeys({"C-u"}));
  ASSERT_TRUE(s.WaitForText("third")) << s.Capture();
  ASSERT_TRUE(s.SendKeys({"M-x"}));
  ASSERT_TRUE(s.WaitForText("been modified. Save?")) << s.Capture();
  ASSERT_TRUE(s.SendText("n"));
  ExpectCleanEnd(s);
}
