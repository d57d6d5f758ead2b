// PELTRO as a real program in a terminal: it shows a file, takes typed text,
// saves with a backup, finds text, tiles windows, asks before quitting with
// changes, and leaves the terminal as it found it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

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
  void TearDown() override { fs::remove_all(dir); }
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
  EXPECT_EQ(Read("NOTES.BAK"), "Hello notes\r\nsecond line\r\n");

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
  // A name with a blank is refused.
  ASSERT_TRUE(s.SendKeys({"M-n"}));
  ASSERT_TRUE(s.SendText("BAD NAME.TXT"));
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.WaitForText("Invalid file name.")) << s.Capture();
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.SendKeys({"Escape"}));
  ASSERT_TRUE(s.SendKeys({"M-x"}));
  ExpectCleanEnd(s);
}

}  // namespace
