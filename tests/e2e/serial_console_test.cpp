// The real mordax binary as a serial console for a board: a line named on the
// command line at a speed past 115200, the speed changed in Setup and kept in
// MORDAX.DAT, the device (the slave of a pty pair, which keeps a termios speed
// as a serial device does) set to exactly that speed, and the port list.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/pty_peer.h"
#include "support/tmux_session.h"

namespace {

namespace fs = std::filesystem;
const std::string kMordax = TV_BINARY_DIR "/bin/mordax";

class SerialConsoleE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = e2e::MakeTestDir("mordax_console");
    ASSERT_FALSE(peer_.name().empty());
  }
  void TearDown() override { e2e::RemoveTestDir(dir_.string()); }
  void Start(std::vector<std::string> argv) {
    e2e::SessionOptions o;
    o.dir = dir_.string();
    o.env = {{"MORDAX_LOCK_DIR", dir_.string()}, {"DOS_DRIVE_C", dir_.string()}};
    ASSERT_TRUE(s_.Start(argv, o)) << s_.last_error();
    ASSERT_TRUE(s_.WaitForText("Phone number list.", 8000)) << s_.Capture();
  }
  // The device's speed as stty shows it, once it is want (or what it is after a while).
  std::string DeviceSpeed(const std::string& want) {
    std::string shown;
    for (int i = 0; i < 60 && shown != want + "\n"; ++i) {
      shown = e2e::CommandOutput("stty -F " + peer_.name() + " speed");
      if (shown != want + "\n") ::usleep(50000);
    }
    return shown;
  }
  void Keys(const std::vector<std::string>& keys) {
    for (const std::string& k : keys) {
      ASSERT_TRUE(s_.SendKeys({k}));
      ::usleep(150000);
    }
  }
  fs::path dir_;
  e2e::PtyPeer peer_;
  e2e::TmuxSession s_;
};

TEST_F(SerialConsoleE2E, ALineNamedWithItsSpeedThenAFasterOneFromSetupKeptInTheSetupFile) {
  Start({kMordax, "--speed", "921600", peer_.name()});
  EXPECT_EQ(DeviceSpeed("921600"), "921600\n");
  // The menu start-up opened: Setup / Baud rate / Faster / 1500000.
  Keys({"Right", "Right", "Right", "Right", "Enter", "Down", "Down", "Down", "Enter"});
  ASSERT_TRUE(s_.WaitForText("Faster", 3000)) << s_.Capture();
  Keys({"Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Enter"});
  ASSERT_TRUE(s_.WaitForText("1500000", 3000)) << s_.Capture();
  Keys({"Down", "Down", "Down", "Down", "Enter"});
  EXPECT_EQ(DeviceSpeed("1500000"), "1500000\n") << s_.Capture();
  // Save setup keeps it in MORDAX.DAT's BaudRate (offset 3, 32 bits, low byte first).
  Keys({"Escape", "Down", "Down", "Down", "Down", "Down", "Down", "Enter"});
  ASSERT_TRUE(s_.WaitForText("Enter name of file to save config:", 3000)) << s_.Capture();
  Keys({"Enter"});
  ASSERT_TRUE(s_.WaitForText("Configuration stored in", 3000)) << s_.Capture();
  // No setup in the folder: it goes where a Linux user keeps it (the harness points XDG_CONFIG_HOME there).
  std::string record = e2e::Slurp((dir_ / ".config/mordax/MORDAX.DAT").string());
  ASSERT_EQ(record.size(), 530u);
  EXPECT_EQ(record.substr(3, 4), std::string("\x60\xE3\x16\x00", 4)) << "1500000";
  s_.Kill();
  // The first program may still be ending, its lock on the device not yet gone.
  const fs::path lock = dir_ / ("LCK.." + fs::path(peer_.name()).filename().string());
  for (int i = 0; i < 200 && fs::exists(lock); ++i) ::usleep(50000);

  // Started again on the same line by its setup alone.
  e2e::TmuxSession again;
  e2e::SessionOptions o;
  o.dir = dir_.string();
  o.env = {{"MORDAX_LOCK_DIR", dir_.string()}, {"DOS_DRIVE_C", dir_.string()}, {"MORDAX_COM1", peer_.name()}};
  e2e::CommandOutput("stty -F " + peer_.name() + " 9600");
  ASSERT_TRUE(again.Start({kMordax}, o)) << again.last_error();
  ASSERT_TRUE(again.WaitForText("Phone number list.", 8000)) << again.Capture();
  EXPECT_EQ(DeviceSpeed("1500000"), "1500000\n");
  // F2 shows the speed.
  ASSERT_TRUE(again.SendKeys({"Escape"}));
  ASSERT_TRUE(again.WaitForText("F10=Menu", 5000)) << again.Capture();
  ASSERT_TRUE(again.SendKeys({"F2"}));
  EXPECT_TRUE(again.WaitForText("1500000", 3000)) << again.Capture();
}

TEST_F(SerialConsoleE2E, ATypedSpeedAndAnUnusableOne) {
  Start({kMordax, "-b", "115200", peer_.name()});
  EXPECT_EQ(DeviceSpeed("115200"), "115200\n");
  Keys({"Right", "Right", "Right", "Right", "Enter", "Down", "Down", "Down", "Enter"});
  Keys({"Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Enter"});
  ASSERT_TRUE(s_.WaitForText("Other...", 3000)) << s_.Capture();
  Keys({"Up", "Enter"});
  ASSERT_TRUE(s_.WaitForText("Baud rate:", 3000)) << s_.Capture();
  ASSERT_TRUE(s_.SendText("250000"));
  Keys({"Enter"});
  // stty cannot name 250000; the kernel's arbitrary-rate form holds it.
  for (int i = 0; i < 40 && e2e::CommandOutput("stty -F " + peer_.name() + " speed") != "0\n"; ++i) ::usleep(50000);
  EXPECT_EQ(e2e::CommandOutput("stty -F " + peer_.name() + " speed"), "0\n");
  ASSERT_TRUE(s_.WaitForText("Faster", 3000)) << s_.Capture();
  Keys({"Enter"});
  ASSERT_TRUE(s_.WaitForText("Other...", 3000)) << s_.Capture();
  Keys({"Up", "Enter"});
  ASSERT_TRUE(s_.WaitForText("Baud rate:", 3000)) << s_.Capture();
  ASSERT_TRUE(s_.SendText("99"));
  Keys({"Enter"});
  EXPECT_TRUE(s_.WaitForText("Enter a speed of 110 to 12000000 baud", 3000)) << s_.Capture();
}

TEST(SerialConsoleOptions, WrongSpeedsAndThePortList) {
  struct Case {
    const char* args;
    int status;
    const char* says;
  } cases[] = {
      {"--speed 12", 2, "not a speed: 12"},
      {"-b", 2, "-b needs a speed"},
      {"--speed=fast /dev/null", 2, "not a speed: fast"},
      {"--list-ports", 0, ""},
      {"--frobnicate", 2, "unknown option --frobnicate"},
  };
  for (const Case& c : cases) {
    std::string out = e2e::CommandOutput(kMordax + " " + c.args + " 2>&1; echo \"status $?\"");
    EXPECT_NE(out.find("status " + std::to_string(c.status)), std::string::npos) << c.args << ": " << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << c.args << ": " << out;
  }
  std::string list = e2e::CommandOutput(kMordax + " --list-ports");
  EXPECT_FALSE(list.empty());
  EXPECT_EQ(list.find("/dev/pts/"), std::string::npos) << "a pty is no serial port";
}

}  // namespace
