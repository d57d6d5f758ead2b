// Running other programs: the child really runs, and the screen, cursor,
// directory and port are as before when it is back.
#include "mordax/app/dos_shell.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "mordax/app/app_objects.h"
#include "mordax/app/terminal_loop.h"
#include "mordax/ui/text_window.h"
#include "platform/dosfs.h"
#include "support/terminal_fixture.h"

namespace fs = std::filesystem;

namespace {

class DosShellTest : public TerminalFixture {
 protected:
  void SetUp() override {
    TerminalFixture::SetUp();
    char templ[] = "/tmp/tv-shell-XXXXXX";
    dir_ = mkdtemp(templ);
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
    unsetenv("COMSPEC");
    TerminalFixture::TearDown();
  }
  fs::path dir_, old_;
};

TEST_F(DosShellTest, CommandRunsAndEverythingComesBack) {
  m_.screen.Write(5, 3, "before the shell", 0x1E);
  m_.screen.SetCursor(7, 9);
  plat::SavedRect before = m_.screen.Save(0, 0, 24, 79);
  bool dtr = false, rts = false;
  TerminalPort->GetModemLines(dtr, rts);

  RunShell("echo ran > OUT.TXT; cd /", false);

  std::ifstream out(dir_ / "OUT.TXT");
  std::string word;
  out >> word;
  EXPECT_EQ(word, "ran");
  EXPECT_EQ(m_.screen.Save(0, 0, 24, 79).cells, before.cells);
  EXPECT_EQ(m_.screen.CursorRow(), 7);
  EXPECT_EQ(m_.screen.CursorCol(), 9);
  EXPECT_EQ(fs::current_path(), dir_);
  bool dtr2 = false, rts2 = false;
  TerminalPort->GetModemLines(dtr2, rts2);
  EXPECT_EQ(dtr2, dtr);
  EXPECT_EQ(rts2, rts);
  // The port's interrupts are armed again: the remote's text still arrives.
  Remote("after");
  Run();
  bool seen = false;
  for (int r = 2; r <= 25; ++r) seen = seen || Row(r).find("after") != std::string::npos;
  EXPECT_TRUE(seen);
}

TEST_F(DosShellTest, TheInterpreterIsComspecAndAFailedStartIsSaid) {
  std::ofstream(dir_ / "fake-shell.sh") << "#!/bin/sh\necho \"$@\" > ARGS.TXT\n";
  fs::permissions(dir_ / "fake-shell.sh", fs::perms::owner_all);
  setenv("COMSPEC", (dir_ / "fake-shell.sh").c_str(), 1);
  EXPECT_EQ(SwapExec("dir *.txt", true), 0);
  std::ifstream args(dir_ / "ARGS.TXT");
  std::string line;
  std::getline(args, line);
  EXPECT_EQ(line, "-c dir *.txt");
  setenv("COMSPEC", (dir_ / "no-such-shell").c_str(), 1);
  EXPECT_NE(SwapExec("anything", true), 0);
}

}  // namespace
