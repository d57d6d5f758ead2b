// Two MORDAX programs under tmux, joined by the pseudo-terminal the first
// makes for its COM1 (the second opens it as its serial device): a megabyte
// by YMODEM-G, PgDn on the receiving side, PgUp on the sending one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "support/tmux_session.h"

namespace {

namespace fs = std::filesystem;

const std::string kMordax = TV_BINARY_DIR "/bin/mordax";

using e2e::Slurp;

class YmodemGPair : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("mordax_ymodem_g_" + std::to_string(::getpid()));
    fs::create_directories(Files("sender"));
    fs::create_directories(Files("receiver"));
  }
  void TearDown() override {
    sender_.Kill();
    receiver_.Kill();
    e2e::RemoveTestDir(root_.string());
  }
  fs::path Files(const std::string& who) { return root_ / who / "MORDAX" / "FILES"; }

  // One MORDAX with its drive C in root/WHO and COM1 on line, YMODEM-G its
  // default protocol.
  void Start(e2e::TmuxSession& s, const std::string& who, const std::string& line) {
    e2e::SessionOptions o;
    o.dir = (root_ / who).string();
    o.env = {{"DOS_DRIVE_C", o.dir}, {"MORDAX_COM1", line}, {"MORDAX_LOCK_DIR", root_.string()}};
    // PgUp and PgDn as the designed keys: ANSI-BBS, which a pty line only has when chosen.
    std::ofstream(fs::path(o.dir) / "MORDAX.TRM") << "EMULATION=ANSI-BBS\n";
    ASSERT_TRUE(s.Start({kMordax}, o)) << s.last_error();
    ASSERT_TRUE(s.WaitForText("DialList", 10000)) << s.Capture();
    s.SendText("S");
    ASSERT_TRUE(s.WaitForText("Display setup", 10000)) << s.Capture();
    s.SendText("r");
    ASSERT_TRUE(s.WaitForText("YMODEMG  (Batch)", 10000)) << s.Capture();
    for (int i = 0; i < 3; ++i) s.SendKeys({"Down"});
    s.SendKeys({"Enter"});
    for (int i = 0; i < 4 && !s.WaitForText("F10=Menu", 1500); ++i) s.SendKeys({"Escape"});
    ASSERT_TRUE(s.WaitForText("F10=Menu", 5000)) << s.Capture();
  }

  fs::path root_;
  e2e::TmuxSession sender_, receiver_;
};

// Which of the two makes the pseudo-terminal: the program on a pty's master
// side reads and writes it otherwise than the one on its device side.
class YmodemGPairE2E : public YmodemGPair, public ::testing::WithParamInterface<bool> {};

TEST_P(YmodemGPairE2E, AMegabyteGoesThroughInSecondsNotAClockTickABlock) {
  std::string data(1 << 20, '\0');
  std::mt19937 g(19);
  for (auto& c : data) c = static_cast<char>(g() & 0xFF);
  std::ofstream(Files("sender") / "SEND.BIN", std::ios::binary) << data;
  std::string line = (root_ / "line").string();
  bool sender_makes_pty = GetParam();
  if (sender_makes_pty) {
    ASSERT_NO_FATAL_FAILURE(Start(sender_, "sender", "pty:" + line));
    ASSERT_NO_FATAL_FAILURE(Start(receiver_, "receiver", line));
  } else {
    ASSERT_NO_FATAL_FAILURE(Start(receiver_, "receiver", "pty:" + line));
    ASSERT_NO_FATAL_FAILURE(Start(sender_, "sender", line));
  }
  // The sender waits for the receiver's first "G" (a receiver started first
  // repeats it only every ten seconds).
  sender_.SendKeys({"PPage"});
  ASSERT_TRUE(sender_.WaitForText("Enter file to upload:", 10000)) << sender_.Capture();
  sender_.SendText("SEND.BIN");
  sender_.SendKeys({"Enter"});
  ASSERT_TRUE(sender_.WaitForText("Protocol Upload", 10000)) << sender_.Capture();
  auto start = std::chrono::steady_clock::now();
  receiver_.SendKeys({"NPage"});
  // A block a clock tick took half a minute; the bound only catches that.
  bool arrived = false;
  double seconds = 0;
  while (!arrived && seconds < 60) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    arrived = Slurp(Files("receiver") / "SEND.BIN") == data;
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  std::printf("1 MB by YMODEM-G between two MORDAX programs: %.2f s\n", seconds);
  ASSERT_TRUE(arrived) << receiver_.Capture() << sender_.Capture();
  EXPECT_LT(seconds, 10.0);
  EXPECT_TRUE(receiver_.WaitForText("Download complete", 30000)) << receiver_.Capture();
  EXPECT_TRUE(sender_.WaitForText("Upload complete", 30000)) << sender_.Capture();
}

INSTANTIATE_TEST_SUITE_P(EitherSideMakesThePty, YmodemGPairE2E, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "SenderMakesThePty" : "ReceiverMakesThePty"; });

}  // namespace
