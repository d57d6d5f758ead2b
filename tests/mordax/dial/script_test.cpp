#include "mordax/dial/script.h"

#include "mordax/comm/status.h"
#include "support/port_fixture.h"

namespace {

class ScriptTest : public PortTest {
 protected:
  // Runs lines on the port with the far end online, and gives what it received.
  std::string Run(std::initializer_list<const char*> lines) {
    for (const char* l : lines) RunScriptLine(*port_, l);
    far_.Drain();
    return far_.Data();
  }
  void SetUp() override {
    PortTest::SetUp();
    far_.QueueDialAnswer("CONNECT");
    RunScriptLine(*port_, "SENDTXT ATD");  // puts the far end online
    far_.Drain();
    ASSERT_TRUE(far_.Online());
    port_->FlushInBuffer();  // its CONNECT
  }
};

TEST_F(ScriptTest, SendLines) {
  struct Case {
    const char* line;
    std::string sent;
  } cases[] = {
      {"SENDTXT  guest", " guest\r"},   // the second blank belongs to the argument
      {"  sendtxt hello  ", "hello  \r"},
      {"SENDTXT", ""},                  // the word alone is no command
      {"SENDTXTguest", ""},
      {"SENDKEY 27", "\x1b"},
      {"SENDKEY 283", "\x1b"},          // the low 8 bits
      {"SENDKEY 65   ", "A"},
      {"SENDKEY  27", ""},              // a leading blank makes it unreadable
      {"SENDKEY x", ""},
      {"SENDKEY 99999999999", ""},
      {"\t\x01 SENDKEY 13", "\r"},      // control characters before the command go too
      {"comment SENDTXT no", ""},
  };
  size_t before = far_.Data().size();
  for (const Case& c : cases) {
    std::string all = Run({c.line});
    EXPECT_EQ(all.substr(before), c.sent) << c.line;
    before = all.size();
  }
}

TEST_F(ScriptTest, WaitForConsumesUpToTheTextAndShowsIt) {
  line_.Feed(1, "Welcome\r\nLogin: login:rest");
  uint64_t start = NowMs();
  RunScriptFile(*port_, "NONE");  // a missing script does nothing
  EXPECT_TRUE(messages_.Seen().empty() || !messages_.Saw("Executing"));
  port_->SetWaitCharHook([this](ComPort&, uint8_t c) { shown_ += char(c); });
  RunScriptLine(*port_, "  waitfor login:");
  EXPECT_EQ(StatusBase(LastStatus), 0);
  EXPECT_EQ(shown_, "Welcome\r\nLogin: login:");  // case-sensitive: "Login:" did not match
  EXPECT_LT(NowMs() - start, 1000u);
}

TEST_F(ScriptTest, WaitForTimeoutSkipsTheNextDoshellOnly) {
  uint64_t start = NowMs();
  Run({"WAITFOR never", "DOSHELL BACKUP.BAT"});
  EXPECT_GE(NowMs() - start, 19000u);  // 364 ticks
  EXPECT_LE(NowMs() - start, 22000u);
  EXPECT_TRUE(commands_run_.empty());
  Run({"SENDTXT x", "DOSHELL BACKUP.BAT", "DOSHELL "});
  ASSERT_EQ(commands_run_.size(), 2u);
  EXPECT_EQ(commands_run_[0], "BACKUP.BAT");
  EXPECT_EQ(commands_run_[1], "");  // an interactive shell
}

// The device gone while the script runs: WAITFOR ends at once, no DOS command
// runs after it, and the script stops there.
TEST_F(ScriptTest, AGoneDeviceEndsTheScriptAtOnce) {
  WriteFile("LOGIN.SCR", "WAITFOR login:\r\nDOSHELL BACKUP.BAT\r\nWAITFOR password:\r\nSENDTXT secret\r\n");
  line_.Unplug(0);
  uint64_t start = NowMs();
  RunScriptFile(*port_, "LOGIN");
  EXPECT_LT(NowMs() - start, 3000u) << "the flash of the script's name, not two WAITFORs";
  EXPECT_TRUE(IsDeviceFault(LastStatus)) << LastStatus;
  EXPECT_TRUE(commands_run_.empty());
  RunScriptLine(*port_, "WAITFOR login:");
  EXPECT_EQ(LastStatus, 10000 + ecDeviceRead);
  RunScriptLine(*port_, "DOSHELL BACKUP.BAT");
  EXPECT_TRUE(commands_run_.empty()) << "a DOS command after a wait that failed would run on the wrong system";
}

TEST_F(ScriptTest, DelayWaitsTheSecondsAskedFor) {
  struct Case {
    const char* line;
    uint64_t ms;
  } cases[] = {{"DELAY 5", 5000},
               {"DELAY x", 0},
               {"DELAY -3", 0},
               {"delay 70", 70000},          // beyond 65 s: no 16-bit wrap
               {"DELAY 100000", 3600000}};   // bounded
  for (const Case& c : cases) {
    uint64_t start = NowMs();
    RunScriptLine(*port_, c.line);
    uint64_t took = NowMs() - start;
    EXPECT_GE(took, c.ms) << c.line;
    EXPECT_LT(took, c.ms + 1000) << c.line;
  }
}

TEST_F(ScriptTest, ScriptFileNames) {
  EXPECT_EQ(ScriptFileName("LOGON       "), "LOGON.SCR");
  EXPECT_EQ(ScriptFileName("BBS.TXT     "), "BBS.TXT");
  EXPECT_EQ(ScriptFileName("ABCDEFGHIJ  "), "ABCDEFGHIJ.S");
  EXPECT_EQ(ScriptFileName("            "), "");
}

TEST_F(ScriptTest, FileRunsEveryLineAndTheHookStaysInstalled) {
  WriteFile("LOGON.SCR", "; a comment\r\nWAITFOR name?\r\nSENDTXT guest\r\nSENDKEY 13\n  DELAY 1");
  line_.Feed(1, "Your name?");
  uint64_t start = NowMs();
  RunScriptFile(*port_, "LOGON       ");
  far_.Drain();
  EXPECT_TRUE(messages_.Saw(" Executing Script:  LOGON.SCR"));
  EXPECT_EQ(far_.Data().substr(far_.Data().size() - 7), "guest\r\r");
  EXPECT_EQ(shown_, "Your name?");
  EXPECT_GE(NowMs() - start, 1000u);  // the delay
  EXPECT_LT(NowMs() - start, 2500u) << "the message is not waited out: the text is already coming";
  line_.Feed(1, "more");
  RunScriptLine(*port_, "WAITFOR more");
  EXPECT_EQ(shown_, "Your name?more");
}

}  // namespace
