// The real mordax binary with the VT100/xterm emulation chosen, and bash
// with TERM=xterm on the far end of its COM port's pseudo-terminal: nothing
// of bash's sequences shows, the arrow keys reach readline, UTF-8 text is
// drawn as characters, and F2 names the emulation.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/tmux_session.h"

namespace {

namespace fs = std::filesystem;

const std::string kMordax = TV_BINARY_DIR "/bin/mordax";

class VtTerminalE2E : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = e2e::MakeTestDir("mordax_vt_e2e"); }
  void TearDown() override {
    if (shell_ > 0) {
      kill(-shell_, SIGKILL);
      waitpid(shell_, nullptr, 0);
    }
    e2e::RemoveTestDir(dir_.string());
  }
  // bash on the pty's slave, as its controlling terminal, in the modes a getty leaves.
  bool StartShell(const fs::path& link) {
    for (int i = 0; i < 100 && !fs::exists(link); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!fs::exists(link)) return false;
    shell_ = fork();
    if (shell_ == 0) {
      setsid();
      setenv("TERM", "xterm", 1);
      setenv("PS1", "$ ", 1);
      setenv("INPUTRC", "/dev/null", 1);
      setenv("LANG", "C.UTF-8", 1);
      setenv("HOME", dir_.c_str(), 1);
      execlp("sh", "sh", "-c", "exec <\"$0\" >\"$0\" 2>&1; stty sane cols 80 rows 24; exec bash --norc --noprofile -i",
             link.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return shell_ > 0;
  }
  void WaitForTerminal(e2e::TmuxSession& s) {
    ASSERT_TRUE(s.WaitForText("Phone number list.", 8000)) << s.Capture();
    ASSERT_TRUE(s.SendKeys({"Escape"}));
    ASSERT_TRUE(s.WaitForText("F10=Menu", 8000)) << s.Capture();
  }
  fs::path dir_;
  pid_t shell_ = -1;
};

TEST_F(VtTerminalE2E, BashOverTheLineWithVtKeys) {
  std::ofstream(dir_ / "MORDAX.TRM") << "EMULATION=VT100\r\nCHARSET=UTF-8\r\n";
  e2e::TmuxSession s;
  e2e::SessionOptions o;
  o.dir = dir_.string();
  o.env.push_back({"MORDAX_COM1", "pty:" + (dir_ / "line").string()});
  ASSERT_TRUE(s.Start({kMordax}, o)) << s.last_error();
  WaitForTerminal(s);
  ASSERT_TRUE(StartShell(dir_ / "line"));
  ASSERT_TRUE(s.WaitForText("\n$", 8000)) << s.Capture();
  ASSERT_TRUE(s.SendText("echo one\r"));
  ASSERT_TRUE(s.WaitForText("one\n", 5000)) << s.Capture();
  ASSERT_TRUE(s.SendText("echo tw\xc3\xa9\r"));
  ASSERT_TRUE(s.WaitForText("tw\xc3\xa9\n", 5000)) << s.Capture();
  // Up recalls the last line from bash's history; Home and a typed # comment it out.
  ASSERT_TRUE(s.SendKeys({"Up"}));
  ASSERT_TRUE(s.SendKeys({"Home"}));
  ASSERT_TRUE(s.SendText("#"));
  ASSERT_TRUE(s.SendText("\r"));
  ASSERT_TRUE(s.WaitForText("$ #echo tw\xc3\xa9", 5000)) << s.Capture();
  std::string screen = s.Capture();
  EXPECT_EQ(screen.find("[?2004"), std::string::npos) << screen;
  int outputs = 0;
  for (const std::string& line : s.Lines()) outputs += line == "tw\xc3\xa9";
  EXPECT_EQ(outputs, 1) << "the commented-out line must not run\n" << screen;
  EXPECT_EQ(screen.find("HK"), std::string::npos) << screen;

  ASSERT_TRUE(s.SendKeys({"F2"}));
  ASSERT_TRUE(s.WaitForText(" Current Configuration ")) << s.Capture();
  EXPECT_NE(s.Capture().find("Emulation              VT100/xterm UTF-8"), std::string::npos) << s.Capture();
  ASSERT_TRUE(s.SendKeys({"Escape"}));
  s.Kill();
}

}  // namespace
