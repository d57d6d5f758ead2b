// The capture file, its questions, and the screen grab, on real files.
#include "mordax/term/capture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mordax/ui/input.h"
#include "mordax/ui/text_window.h"
#include "mordax/ui/window_stack.h"
#include "platform/machine.h"

namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Remembers every text the message line showed while the program waited.
class MessageWatcher : public plat::IdleSource {
 public:
  void Service() override { seen.push_back(plat::M().screen.RowText(0)); }
  bool Saw(const std::string& text) const {
    for (const auto& row : seen)
      if (row.find(text) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> seen;
};

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/tv-capture-XXXXXX";
    dir_ = mkdtemp(templ);
    old_ = fs::current_path();
    fs::current_path(dir_);
    ResetWindowStack();
    FullScreenWindow();
    TextAttr = kTerminalColor;
    MouseInUse = false;
    Capture = std::make_unique<CaptureFile>(1024);
    GrabFileName = "SCREEN.CAP";
    m_.pump.Add(&messages_);
  }
  void TearDown() override {
    m_.pump.Remove(&messages_);
    Capture.reset();
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  void Type(const std::string& s) {
    for (char c : s) m_.keyboard.Push(static_cast<uint8_t>(c));
  }
  void Enter() { m_.keyboard.Push(plat::key::Enter); }

  plat::Machine m_;
  MessageWatcher messages_;
  fs::path dir_, old_;
};

TEST_F(CaptureTest, DataReachesTheDiskInBlocksAndAtClose) {
  ASSERT_TRUE(Capture->Open("CAP.FIL", false));
  for (int i = 0; i < 1023; ++i) Capture->Put(static_cast<uint8_t>(i));
  m_.pump.Pump();  // within the second they came
  EXPECT_EQ(fs::file_size(dir_ / "CAP.FIL"), 0u);
  Capture->Put(0);  // the 1024th byte fills the buffer
  EXPECT_EQ(fs::file_size(dir_ / "CAP.FIL"), 1024u);
  Capture->Put('x');
  Capture->Close();
  EXPECT_EQ(Capture->status(), 0);
  std::string data = Slurp(dir_ / "CAP.FIL");
  ASSERT_EQ(data.size(), 1025u);
  EXPECT_EQ(static_cast<uint8_t>(data[1022]), 1022 % 256);
  EXPECT_EQ(data[1023], '\0');  // zero bytes are captured like any other
  EXPECT_EQ(data[1024], 'x');
}

// A quiet session: what came is on disk a second after its first byte came,
// wherever the program waits, and the pump is told when to look.
TEST_F(CaptureTest, WhatWaitsASecondIsWritten) {
  plat::FakeClock& clock = *m_.fake_clock();
  ASSERT_TRUE(Capture->Open("CAP.FIL", false));
  EXPECT_EQ(Capture->NextDeadlineMs(), -1);  // nothing waits
  Capture->Put('a');
  clock.AdvanceMs(600);
  Capture->Put('b');  // the oldest byte counts
  EXPECT_EQ(Capture->NextDeadlineMs(), 400);
  clock.AdvanceMs(399);
  m_.pump.Pump();
  EXPECT_EQ(fs::file_size(dir_ / "CAP.FIL"), 0u);
  clock.AdvanceMs(1);
  m_.pump.Pump();
  EXPECT_EQ(Slurp(dir_ / "CAP.FIL"), "ab");
  EXPECT_EQ(Capture->NextDeadlineMs(), -1);
  // An idle wait ends in time for the next one.
  Capture->Put('c');
  m_.pump.Idle(plat::kWaitForEvent);
  EXPECT_EQ(Slurp(dir_ / "CAP.FIL"), "abc");
  // Closed, the file is no longer looked after.
  Capture->Close();
  Capture->Put('d');
  clock.AdvanceMs(5000);
  m_.pump.Pump();
  EXPECT_EQ(Slurp(dir_ / "CAP.FIL"), "abc");
}

TEST_F(CaptureTest, AppendKeepsWhatWasThereAndOverwriteEmptiesIt) {
  std::ofstream(dir_ / "OLD.FIL") << "old;";
  ASSERT_TRUE(Capture->Open("OLD.FIL", true));
  Capture->Put('n');
  Capture->Close();
  EXPECT_EQ(Slurp(dir_ / "OLD.FIL"), "old;n");
  ASSERT_TRUE(Capture->Open("OLD.FIL", false));
  Capture->Close();
  EXPECT_EQ(Slurp(dir_ / "OLD.FIL"), "");
}

TEST_F(CaptureTest, OpeningInAMissingDirectoryFailsWithItsNumber) {
  EXPECT_FALSE(Capture->Open("NO/SUCH/DIR/CAP.FIL", false));
  EXPECT_FALSE(Capture->open());
  EXPECT_NE(Capture->status(), 0);
}

TEST_F(CaptureTest, ToggleAsksForANameThenClosesOnYes) {
  Enter();  // the offered CAPTURE.FIL
  ToggleCapture();
  ASSERT_TRUE(Capture->open());
  EXPECT_TRUE(messages_.Saw("File capture now enabled to CAPTURE.FIL"));
  EXPECT_EQ(Capture->name(), "CAPTURE.FIL");
  EXPECT_TRUE(fs::exists(dir_ / "CAPTURE.FIL"));
  Capture->Put('A');
  Type("Y");
  ToggleCapture();
  EXPECT_FALSE(Capture->open());
  EXPECT_TRUE(messages_.Saw("CAPTURE.FIL closed"));
  EXPECT_EQ(Slurp(dir_ / "CAPTURE.FIL"), "A");
}

TEST_F(CaptureTest, ExistingFileQuestions) {
  struct Case {
    const char* answers;
    bool opens;
    const char* contents_after;
  } cases[] = {
      {"Y", true, "keep"},   // append
      {"NY", true, ""},      // overwrite
      {"NN", false, "keep"}, // neither: nothing opens
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answers);
    std::ofstream(dir_ / "CAPTURE.FIL", std::ios::trunc) << "keep";
    Enter();
    Type(c.answers);
    ToggleCapture();
    EXPECT_EQ(Capture->open(), c.opens);
    if (Capture->open()) Capture->Close();
    EXPECT_EQ(Slurp(dir_ / "CAPTURE.FIL"), c.contents_after);
  }
}

TEST_F(CaptureTest, GrabAppendsEveryRowAtFullWidth) {
  m_.screen.Clear();
  m_.screen.Write(2, 0, "first grab", 0x07);
  m_.screen.Write(24, 70, "bottom", 0x07);
  Enter();
  GrabScreen();
  m_.screen.Write(2, 0, "again     ", 0x07);
  Enter();
  GrabScreen();
  std::string data = Slurp(dir_ / "SCREEN.CAP");
  ASSERT_EQ(data.size(), 2u * 25 * 82);  // two screens of 25 lines, 80 columns and CR LF
  EXPECT_EQ(data.substr(2 * 82, 10), "first grab");
  EXPECT_EQ(data.substr(24 * 82 + 70, 6), "bottom");
  EXPECT_EQ(data.substr(25 * 82 + 2 * 82, 10), "again     ");
}

TEST_F(CaptureTest, GrabThatCannotWriteSaysSo) {
  GrabFileName = "NO/SUCH/DIR/X.CAP";
  Enter();
  GrabScreen();
  EXPECT_TRUE(messages_.Saw("Error grabbing screen to NO/SUCH/DIR/X.CAP"));
}

}  // namespace
