// The TerminalLoop driven in-process: bytes from the far end of COM1's line,
// injected keys and mouse reports, the screen read back.
#include "mordax/app/terminal_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "mordax/app/app_objects.h"
#include "mordax/config/config.h"
#include "mordax/app/command_line.h"
#include "mordax/app/port_handlers.h"
#include "mordax/ui/input.h"
#include "mordax/ui/message_line.h"
#include "mordax/ui/window_stack.h"
#include "mordax/comm/status.h"
#include "mordax/ui/support.h"
#include "support/terminal_fixture.h"

namespace {

using namespace plat::key;
using TerminalLoopTest = TerminalFixture;

TEST_F(TerminalLoopTest, ReceivedTextAppearsInTheTerminalWindow) {
  Remote("Hello\r\nWorld");
  Run();
  EXPECT_EQ(Row(2).substr(0, 5), "Hello");
  EXPECT_EQ(Row(3).substr(0, 5), "World");
  EXPECT_EQ(Row(1).substr(0, 5), std::string(5, ' ')) << "row 1 is the message line";
}

TEST_F(TerminalLoopTest, AnsiSequencesRenderInsideTheWindow) {
  Remote("\033[5;10HX\033[1;31mR");
  Run();
  // Window row 5 is screen row 6.
  EXPECT_EQ(m_.screen.Get(5, 9).ch, 'X');
  EXPECT_EQ(m_.screen.Get(5, 10).ch, 'R');
  EXPECT_EQ(m_.screen.Get(5, 10).attr & 0x0F, 0x0C) << "bold red";
}

TEST_F(TerminalLoopTest, PlainModeShowsSequencesAndResetsTheColour) {
  AnsiEnabled = false;
  Remote("\033[1;31mR");
  Run();
  EXPECT_EQ(Row(2).substr(1, 7), "[1;31mR");
  EXPECT_EQ(m_.screen.Get(1, 7).attr, 0x07);
}

TEST_F(TerminalLoopTest, CursorPositionRequestIsAnsweredWithRow25Column1) {
  Remote("ab\033[6n");
  Run();
  EXPECT_EQ(Sent(), "\033[25;01R");
}

TEST_F(TerminalLoopTest, TypedAndExtendedKeysGoOut) {
  struct Case {
    const char* what;
    uint16_t key;
    std::string sent;
  };
  std::vector<Case> cases = {
      {"a letter", 'a', "a"},
      {"Enter", Enter, "\r"},
      {"Esc", Esc, "\x1b"},
      {"Ctrl-C", Ctrl('c'), "\x03"},
      {"F5 does nothing", F5, ""},
      {"F3 does nothing", F3, ""},
      {"F9 does nothing", F9, ""},
      {"Shift-F1 sends 0 and 84", ShiftF1, std::string("\0\x54", 2)},
      {"Up sends 0 and 72", Up, std::string("\0\x48", 2)},
      {"Alt-A is no hot key", AltA, std::string("\0\x1e", 2)},
  };
  for (const Case& c : cases) {
    Keys({c.key});
    Run();
    EXPECT_EQ(Sent(), c.sent) << c.what;
  }
  EXPECT_EQ(Row(2), std::string(80, ' ')) << "no local echo";
}

TEST_F(TerminalLoopTest, LocalEchoAndAddLineFeed) {
  LocalEcho = true;
  AddLineFeed = true;
  Keys({'h', 'i', Enter, 'x'});
  Run();
  EXPECT_EQ(Sent(), "hi\rx");
  EXPECT_EQ(Row(2).substr(0, 2), "hi");
  EXPECT_EQ(Row(3).substr(0, 1), "x");
}

TEST_F(TerminalLoopTest, ReceivedNulIsCapturedButNotShownAndCrGetsALineFeed) {
  std::string captured;
  Terminal().capture = [&](uint8_t c) { captured.push_back(static_cast<char>(c)); };
  AddLineFeed = true;
  Remote(std::string("A\0B\r", 4));
  Remote("C");
  Run();
  EXPECT_EQ(Row(2).substr(0, 3), "AB ");
  EXPECT_EQ(Row(3).substr(0, 1), "C");
  EXPECT_EQ(captured, std::string("A\0B\r\nC", 6));
}

TEST_F(TerminalLoopTest, ZmodemAutoStartSeesEveryReceivedCharacter) {
  std::string seen;
  Terminal().zmodem_auto_start = [&](uint8_t c) { seen.push_back(static_cast<char>(c)); };
  Remote("rz\r");
  Run();
  EXPECT_EQ(seen, "rz\r");
}

TEST_F(TerminalLoopTest, HomeClearsTheWindowAndTheHotKeyTableRunsCommands) {
  Remote("junk");
  Run();
  int downloads = 0, uploads = 0;
  SetHotKeyCommand(81, [&] { ++downloads; });  // PgDn
  SetHotKeyCommand(73, [&] { ++uploads; });    // PgUp
  Keys({Home, PgDn, PgUp, PgDn, AltD});
  Run();
  EXPECT_EQ(Row(2), std::string(80, ' '));
  EXPECT_EQ(downloads, 2);
  EXPECT_EQ(uploads, 1);
  EXPECT_EQ(Sent(), "") << "hot keys without a command send nothing either";
}

TEST_F(TerminalLoopTest, F10AndTheRightButtonOpenTheMenuOnItsFirstItem) {
  std::vector<int> opened;
  Terminal().run_menu = [&](int item) { opened.push_back(item); };
  Keys({F10});
  Run();
  m_.mouse.SetPresent(true);
  InitMouseLayer();
  m_.mouse.Report(40, 10, plat::kMouseRight);
  m_.mouse.Report(40, 10, 0);
  Run();
  EXPECT_EQ(opened, (std::vector<int>{1, 1}));
  MouseInUse = false;
}

TEST_F(TerminalLoopTest, TheLoopBeginsInTheMenuAndEndsOnAConfirmedQuit) {
  m_.mouse.SetPresent(true);
  InitMouseLayer();
  std::vector<int> opened;
  Terminal().run_menu = [&](int item) { opened.push_back(item); };
  Remote("before");
  Keys({AltX, 'y'});
  TerminalLoop();
  EXPECT_EQ(opened, (std::vector<int>{1}));
  EXPECT_EQ(m_.mouse.Col(), 79);
  EXPECT_EQ(m_.mouse.Row(), 24);
  EXPECT_TRUE(m_.mouse.Shown());
  EXPECT_EQ(MouseCursorMask(), 0x7700);
  EXPECT_EQ(MouseScreenMask(), 0xFFFF);
  MouseInUse = false;
}

TEST_F(TerminalLoopTest, PointerHidesOnReceiveAndComesBackAfter100Ms) {
  m_.mouse.SetPresent(true);
  InitMouseLayer();
  SetUpTerminalMouse();
  ASSERT_TRUE(m_.mouse.Shown());
  Remote("x");
  Run(3);
  EXPECT_FALSE(m_.mouse.Shown());
  m_.fake_clock()->AdvanceMs(50);
  TerminalPass();
  EXPECT_FALSE(m_.mouse.Shown()) << "still within 100 ms";
  m_.fake_clock()->AdvanceMs(100);
  TerminalPass();
  EXPECT_TRUE(m_.mouse.Shown());
  HideMouse = true;
  m_.mouse.Hide();
  m_.fake_clock()->AdvanceMs(200);
  TerminalPass();
  EXPECT_FALSE(m_.mouse.Shown()) << "/HIDEMOUSE keeps it hidden";
  MouseInUse = false;
}

TEST_F(TerminalLoopTest, ChatModeWindowsAroundReceivedAndEchoedCharacters) {
  std::string calls;
  ChatMode = true;
  LocalEcho = true;
  Terminal().chat_select_receive = [&] { calls += "<"; };
  Terminal().chat_leave_receive = [&] { calls += ">"; };
  Terminal().chat_echo = [&](uint8_t c) { calls += static_cast<char>(c); };
  Remote("a");
  Run();
  Keys({'k'});
  Run();
  EXPECT_EQ(calls, "<>k");
  EXPECT_EQ(Row(2).substr(0, 2), "a ") << "the echo went to the transmit window, not here";
  EXPECT_EQ(Sent(), "k");
  ChatMode = false;
}

TEST_F(TerminalLoopTest, AltXAsksAndYEnds) {
  std::string question;
  OnFirstWait([&] { question = Row(1); }, 'y', [&] { return Row(1).rfind("Do you", 0) == 0; });
  Keys({AltX});
  Run(5);
  EXPECT_EQ(question.substr(0, 31), "Do you really want to quit? [Y]");
  EXPECT_TRUE(QuitRequested);
}

TEST_F(TerminalLoopTest, AltXAnsweredNoGoesOn) {
  Keys({AltX, 'n'});
  Run(5);
  EXPECT_FALSE(QuitRequested);
  EXPECT_EQ(Row(1).substr(0, 7), "F1=Help");
}

TEST_F(TerminalLoopTest, AltXAnsweredNoWhileConnectedStillOffersTheHangUp) {
  SetCarrier(true);
  Remote("\r\nCONNECT 2400\r\n");  // a modem on the line
  Run();
  Keys({AltX, 'n', 'y'});
  Run(5);
  EXPECT_TRUE(QuitRequested) << "a yes to the hang-up ends the program";
  std::string sent = Sent();
  EXPECT_NE(sent.find("+++"), std::string::npos) << sent;
  EXPECT_NE(sent.find("ATH0\r"), std::string::npos) << sent;
}

TEST_F(TerminalLoopTest, HelpWindow) {
  std::vector<std::string> rows;
  bool cursor_hidden = false;
  auto before = m_.screen.Cells();
  OnFirstWait(
      [&] {
        for (int r = 4; r <= 19; ++r) rows.push_back(Row(r).substr(14, 52));
        cursor_hidden = !m_.screen.CursorVisible();
      },
      Esc);
  ShowHelp();
  ASSERT_EQ(rows.size(), 16u);
  EXPECT_NE(rows[0].find("   For more info see MORDAX.DOC   "), std::string::npos);
  EXPECT_NE(rows[15].find(" Press ESC "), std::string::npos);
  EXPECT_EQ(rows[1].substr(1, 36), "   F1      Display this help screen ");
  EXPECT_EQ(rows[9].substr(1, 33), "   Alt-X   Quit Tessvaldrine Link");
  EXPECT_EQ(rows[13].substr(1, 33), "   F10     Select the menu bar   ");
  EXPECT_TRUE(cursor_hidden);
  EXPECT_EQ(m_.screen.Cells(), before);
  EXPECT_EQ(WindowDepth(), 0);
}

TEST_F(TerminalLoopTest, HangUpCommandDropsDtrAndRestoresIt) {
  // Watch DTR as the far end sees it while the command runs.
  bool dtr_dropped = false;
  struct Watch : plat::IdleSource {
    std::function<void()> f;
    void Service() override { f(); }
  } watch;
  watch.f = [&] {
    if (!(line_.Outputs(0) & kLineDtr)) dtr_dropped = true;
  };
  m_.pump.Add(&watch);
  Keys({'y'});
  uint8_t before = line_.Outputs(0);
  uint64_t t0 = m_.clock->NowMs();
  HangUpCommand();
  EXPECT_TRUE(dtr_dropped);
  EXPECT_GE(m_.clock->NowMs() - t0, 500u);
  EXPECT_EQ(line_.Outputs(0), before) << "DTR and RTS back as they were";
  EXPECT_EQ(Sent(), "") << "no carrier: no escape to the modem";

  // With carrier still up after the DTR drop, the modem is told to hang up.
  SetCarrier(true);
  Remote("\r\nOK\r\n");
  Run();
  Keys({'y'});
  HangUpCommand();
  std::string sent = Sent();
  EXPECT_NE(sent.find("+++"), std::string::npos) << sent;
  EXPECT_NE(sent.find("ATH0\r"), std::string::npos) << sent;
  EXPECT_EQ(line_.Outputs(0), before);

  dtr_dropped = false;
  Keys({'n'});
  HangUpCommand();
  EXPECT_FALSE(dtr_dropped) << "no ends the command";
  EXPECT_EQ(Sent(), "");
  m_.pump.Remove(&watch);
}

// The capture file is written out when the call ends: at the carrier's drop
// and at a hang-up, not a second later.
TEST_F(TerminalLoopTest, CallsEndingFlushTheCapture) {
  int flushes = 0;
  auto saved = Terminal().flush_capture;
  Terminal().flush_capture = [&] { ++flushes; };
  SetCarrier(true);
  Run();
  EXPECT_EQ(flushes, 0);
  SetCarrier(false);
  Run();
  EXPECT_EQ(flushes, 1);
  Run();
  EXPECT_EQ(flushes, 1) << "once a drop";
  Keys({'y'});
  HangUpCommand();  // no carrier: DTR alone
  SetCarrier(true);
  Run();
  Keys({'y'});
  HangUpCommand();  // the carrier stays: the modem is told
  EXPECT_EQ(flushes, 2);
  Terminal().flush_capture = saved;
}

TEST_F(TerminalLoopTest, AltBSendsABreak) {
  uint64_t before = line_.Breaks(0);
  Keys({AltB});
  Run();
  EXPECT_EQ(line_.Breaks(0), before + 1);
  EXPECT_EQ(Sent().find_first_not_of('\0'), std::string::npos) << "no key bytes; the line shows the break as a 0";
}

TEST_F(TerminalLoopTest, MouseSendsScreenText) {
  m_.mouse.SetPresent(true);
  InitMouseLayer();
  SetLeftButtonHandler(MouseSend);
  Remote("ATDT 555");
  Run();
  struct Case {
    const char* what;
    bool mouse_cr;
    int from, to;
    std::string sent;
  };
  std::vector<Case> cases = {
      {"a word", false, 1, 4, "ATDT"},
      {"a blank sends CR", false, 5, 5, "\r"},
      {"a blank with MouseCR", true, 5, 5, "\r\r"},
      {"a word with MouseCR", true, 6, 8, "555\r"},
      {"right to left", false, 8, 6, ""},
      {"right to left with MouseCR", true, 8, 6, "\r"},
  };
  for (const Case& c : cases) {
    MouseCR = c.mouse_cr;
    Run(1);  // MouseSendActive is set on a pass
    m_.mouse.Report(c.from, 2, plat::kMouseLeft);
    m_.mouse.Report(c.to, 2, 0);
    EXPECT_EQ(Sent(), c.sent) << c.what;
  }
  MouseSendActive = false;
  m_.mouse.Report(1, 2, plat::kMouseLeft);
  m_.mouse.Report(4, 2, 0);
  EXPECT_EQ(Sent(), "") << "nothing while a menu has the screen";
  MouseInUse = false;
  MouseCR = false;
}

TEST_F(TerminalLoopTest, PortErrorHandlerReportsOnlyWhatTheCallerDoesNotHandle) {
  for (StatusCode quiet : {0, 9940, 2902, 2903, 2922, 2923, 2924, 2926, 12923, 12926}) {
    DrawStatusLine();
    StatusCode c = quiet;
    PortErrorHandler(*TerminalPort, c);
    EXPECT_EQ(Row(1).substr(0, 7), "F1=Help") << quiet;
  }
  std::string shown;
  struct Probe : plat::IdleSource {
    std::function<void()> f;
    void Service() override { f(); }
  } probe;
  probe.f = [&] {
    if (shown.empty()) shown = Row(1);
  };
  m_.pump.Add(&probe);
  StatusCode c = 19943;
  PortErrorHandler(*TerminalPort, c);
  m_.pump.Remove(&probe);
  EXPECT_EQ(Trim(shown), StatusText(9943));
  EXPECT_EQ(c, 19943) << "the code is left as it was";
  EXPECT_EQ(Row(1).substr(0, 7), "F1=Help");
}

TEST_F(TerminalLoopTest, PortAbortHandlerStopsOnEscAndCtrlC) {
  SetCarrier(true);
  Run();
  EXPECT_FALSE(PortAbortHandler()) << "no key";
  for (uint16_t k : {uint16_t('a'), F1, Enter}) {
    Keys({k});
    EXPECT_FALSE(PortAbortHandler()) << k;
    EXPECT_FALSE(m_.keyboard.HasKey()) << "the key is read and dropped";
  }
  Keys({Esc});
  EXPECT_TRUE(PortAbortHandler());
  Keys({Ctrl('c')});
  EXPECT_TRUE(PortAbortHandler());
  EXPECT_EQ(Sent(), "") << "connected: no hang-up";
}

TEST_F(TerminalLoopTest, PortAbortHandlerHangsUpWhileDialing) {
  SetCarrier(false);
  Run();
  Keys({Esc});
  EXPECT_TRUE(PortAbortHandler());
  std::string sent = Sent();
  EXPECT_NE(sent.find("+++"), std::string::npos);
  EXPECT_NE(sent.find("ATH0\r"), std::string::npos);
  EXPECT_EQ(Row(1).substr(0, 7), "F1=Help");
}

// A line with a program on its far side (it waits while we have no room), and
// as much to say as a test wants; it counts the reads it was asked for.
class FloodLine : public LineBackend {
 public:
  bool Open(std::string&) override { return true; }
  void Close() override {}
  size_t Read(uint8_t* buf, size_t max) override {
    ++reads;
    size_t n = std::min(max, pending.size() - taken);
    std::memcpy(buf, pending.data() + taken, n);
    taken += n;
    return n;
  }
  size_t Write(const uint8_t* buf, size_t n) override {
    written.append(reinterpret_cast<const char*>(buf), n);
    return n;
  }
  size_t TxWindow() const override { return kProgramTxWindow; }
  uint8_t ModemStatus() override { return kLineCts | kLineDsr; }  // no carrier: no hang-up question
  std::string Name() const override { return "flood"; }
  size_t left() const { return pending.size() - taken; }
  std::string pending, written;
  size_t taken = 0;
  int reads = 0;
};

class TerminalFloodTest : public TerminalFixture {
 protected:
  void SetUp() override {
    TerminalFixture::SetUp();
    TerminalModem.reset();
    TerminalPort.reset();
    hw_.ComUart(0)->UseLine(&flood_);
    TerminalPort = OpenTerminalPort(0, 115200, 0, 8, 1, 0, false, DefaultPortOptions);
    ASSERT_TRUE(TerminalPort);
    CreateTerminalModem();
  }
  // Lines "0000" to "NNNN", one a row.
  static std::string NumberedLines(int n) {
    std::string s;
    char buf[16];
    for (int i = 0; i < n; ++i) {
      std::snprintf(buf, sizeof buf, "\r\n%04d", i);
      s += buf;
    }
    return s;
  }
  FloodLine flood_;
};

TEST_F(TerminalFloodTest, AFloodIsShownInBlocksAndKeysStillGoOutAtOnce) {
  flood_.pending = NumberedLines(4000);  // 24000 bytes, several rings' worth
  Keys({'k'});
  ASSERT_TRUE(TerminalPass());
  EXPECT_EQ(flood_.written, "k") << "the key went out in the first pass, while the flood goes on";
  EXPECT_GT(flood_.left(), 0u);
  int passes = 1;
  while ((flood_.left() > 0 || TerminalPort->CharReady()) && passes < 1000) {
    TerminalPass();
    ++passes;
  }
  EXPECT_EQ(Row(25).substr(0, 4), "3999") << "every character was shown, the last line at the bottom";
  EXPECT_EQ(Row(24).substr(0, 4), "3998");
  EXPECT_LT(passes, 20) << "a pass shows what is ready, not one character";
  EXPECT_LT(flood_.reads, 100) << "the line is read in blocks, not a byte at a time";
}

TEST_F(TerminalFloodTest, AltXIsAnsweredUnderAnEndlessFlood) {
  flood_.pending = NumberedLines(200000);
  auto asking = [&] { return Row(1).find("Do you really want to quit?") != std::string::npos; };
  bool asked = false;
  OnFirstWait([&] { asked = true; }, 'N', asking);
  Keys({AltX});
  TerminalPass();
  EXPECT_TRUE(asked);
  EXPECT_FALSE(QuitRequested);
  EXPECT_GT(flood_.left(), 0u) << "asked while the flood went on";
}

// Records every wait of the idle step. Each wait without a limit calls
// on_idle; by default it ends the loop (Alt-X, Y).
struct WaitRecorder : plat::IdleSource {
  explicit WaitRecorder(plat::Machine& m) : m(m), seen(m.fake_clock()->waits()) {
    on_idle = [this] { Quit(); };
  }
  void Service() override {
    plat::FakeClock* clock = m.fake_clock();
    if (clock->waits() == seen) return;
    seen = clock->waits();
    waits.push_back(clock->last_wait_ms());
    if (m.keyboard.HasKey() || QuitRequested) return;
    if (clock->last_wait_ms() == plat::kWaitForEvent) on_idle();
    if (waits.size() >= kEnough) Quit();  // a loop that never waits for an event still ends
  }
  void Quit() {
    m.keyboard.Push(AltX);
    m.keyboard.Push('y');
  }
  static constexpr size_t kEnough = 20;
  plat::Machine& m;
  uint64_t seen;
  std::vector<int> waits;
  std::function<void()> on_idle;
};

TEST_F(TerminalLoopTest, AnIdleTerminalWaitsForTheNextEventNotForASlice) {
  WaitRecorder recorder(m_);
  m_.pump.Add(&recorder);
  TerminalLoop();
  m_.pump.Remove(&recorder);
  ASSERT_FALSE(recorder.waits.empty());
  EXPECT_EQ(recorder.waits.front(), plat::kWaitForEvent);
}

TEST_F(TerminalLoopTest, AnIdleTerminalWakesWhenThePointerIsDueBack) {
  m_.mouse.SetPresent(true);
  InitMouseLayer();
  WaitRecorder recorder(m_);
  bool fed = false;
  auto quit = recorder.on_idle;
  recorder.on_idle = [&] {
    if (fed) return quit();
    fed = true;
    Remote("x");
  };
  m_.pump.Add(&recorder);
  TerminalLoop();
  m_.pump.Remove(&recorder);
  // Waiting for an event; the character comes and hides the pointer; the
  // wait then ends when the pointer is due back; then for an event again.
  ASSERT_EQ(recorder.waits.size(), 3u) << ::testing::PrintToString(recorder.waits);
  EXPECT_EQ(recorder.waits[0], plat::kWaitForEvent);
  EXPECT_EQ(recorder.waits[1], 101) << "the pointer shows when more than 100 ms have passed";
  EXPECT_EQ(recorder.waits[2], plat::kWaitForEvent);
  EXPECT_TRUE(m_.mouse.Shown());
  MouseInUse = false;
}

}  // namespace

TEST_F(TerminalLoopTest, TheRemoteCursorStaysWhereItWasAcrossWindowsAndPrompts) {
  struct Case {
    const char* what;
    std::vector<uint16_t> keys;
  };
  std::vector<Case> cases = {
      {"help window", {F1, Esc}},
      {"setup window", {F2, Esc}},
      {"hang-up question", {AltH, 'n'}},
      {"quit question", {AltX, 'n'}},
      {"a command's own window", {F9}},
  };
  SetHotKeyCommand(67, [] {  // F9: a pop-up as transfers and the dialer open them
    WindowRecord* w = OpenWindow(10, 4, 69, 22, 0x1F, 0x1E, true, " Window ");
    ASSERT_NE(w, nullptr);
    WriteText("inside");
    CloseWindow(w);
  });
  Remote("first line\r\nsecond");
  Run();
  int row = 3;
  for (const Case& c : cases) {
    for (uint16_t k : c.keys) m_.keyboard.Push(k);
    Run();
    Remote(" more\r\nnext");
    Run();
    ++row;
    EXPECT_EQ(Row(row - 1).substr(0, 6), row == 4 ? "second" : "next m") << c.what;
    EXPECT_EQ(Row(row).substr(0, 4), "next") << c.what;
    EXPECT_EQ(Row(2).substr(0, 10), "first line") << c.what << ": nothing written over the top line";
  }
  SetHotKeyCommand(67, nullptr);
}

TEST_F(TerminalLoopTest, WithoutAModemQuittingHangsUpByDtrAloneAndSendsNothing) {
  bool dtr_dropped = false;
  struct Watch : plat::IdleSource {
    std::function<void()> f;
    void Service() override { f(); }
  } watch;
  watch.f = [&] {
    if (!(line_.Outputs(0) & kLineDtr)) dtr_dropped = true;
  };
  m_.pump.Add(&watch);
  SetCarrier(true);  // a pty or a three-wire cable shows carrier all the time
  Remote("login: root\r\n# ");
  Run();
  uint64_t t0 = m_.clock->NowMs();
  Keys({AltX, 'y', 'y'});
  Run(5);
  EXPECT_TRUE(QuitRequested);
  EXPECT_FALSE(line_.Outputs(0) & kLineDtr) << "DTR down as the program ends";
  EXPECT_EQ(Sent(), "") << "no +++ and no ATH0 typed into the remote's shell";
  EXPECT_LT(m_.clock->NowMs() - t0, 1000u) << "no guard times, no wait for an answer";

  // Alt-H the same way: DTR drops and comes back, nothing is sent.
  QuitRequested = false;
  dtr_dropped = false;
  uint8_t before = line_.Outputs(0) | kLineDtr;
  line_.SetOutputs(0, before);
  TerminalPort->SetDtr(true);
  Keys({'y'});
  HangUpCommand();
  EXPECT_TRUE(dtr_dropped);
  EXPECT_EQ(Sent(), "");
  EXPECT_TRUE(line_.Outputs(0) & kLineDtr) << "DTR back up after the command";
  m_.pump.Remove(&watch);
}
