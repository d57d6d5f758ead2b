// The terminal layer over a real pseudo-terminal: what it sends, what it
// reads, and that the terminal comes back exactly as it was on every way out.
#include "platform/terminal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>

#include "platform/exec.h"
#include "platform/exit_steps.h"
#include "platform/machine.h"
#include "platform/support/pty_pair.h"

namespace {

using plat::test::PtyPair;
using plat::test::SameModes;

const char kAltScreenOn[] = "\x1b[?1049h";
const char kAltScreenOff[] = "\x1b[?1049l";
const char kMouseOn[] = "\x1b[?1006h";
const char kMouseOff[] = "\x1b[?1006l";

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TERM", "xterm-256color", 1);
    original_ = pty_.Modes();
  }
  bool Start() {
    plat::Terminal::Options o;
    o.in_fd = o.out_fd = pty_.slave();
    return term_.Start(o);
  }
  bool PumpUntil(const std::function<bool()>& done, int timeout_ms = 3000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      m_.pump.Idle(10);
    }
    return true;
  }
  PtyPair pty_;
  termios original_{};
  plat::Machine m_{std::make_unique<plat::RealClock>()};
  plat::Terminal term_;
};

TEST_F(TerminalTest, DrawsTheScreenInUnicodeAndRestoresOnStop) {
  ASSERT_TRUE(Start()) << term_.Error();
  EXPECT_EQ(plat::Terminal::Active(), &term_);
  EXPECT_FALSE(SameModes(pty_.Modes(), original_));  // raw now
  EXPECT_FALSE(pty_.Modes().c_lflag & (ICANON | ECHO | ISIG));
  m_.screen.Write(2, 3, "\xC9\xCD\xBB Hello \x01", 0x1F);
  m_.pump.Idle(0);  // the pump draws before it blocks
  EXPECT_TRUE(pty_.WaitForOutput("\u2554\u2550\u2557 Hello \u263A"));
  EXPECT_NE(pty_.Output().find(kAltScreenOn), std::string::npos);

  term_.Stop();
  EXPECT_EQ(plat::Terminal::Active(), nullptr);
  EXPECT_TRUE(SameModes(pty_.Modes(), original_));
  EXPECT_TRUE(pty_.WaitForOutput(kAltScreenOff));
  term_.Stop();  // a second Stop does nothing
  EXPECT_TRUE(SameModes(pty_.Modes(), original_));
}

TEST_F(TerminalTest, OnlyChangesAreSentAfterTheFirstDraw) {
  ASSERT_TRUE(Start());
  m_.screen.Write(0, 0, "first line of text", 0x07);
  m_.pump.Idle(0);
  ASSERT_TRUE(pty_.WaitForOutput("first line of text"));
  usleep(50 * 1000);
  pty_.ClearOutput();
  m_.screen.Put(10, 10, 'Q', 0x07);
  m_.pump.Idle(0);
  ASSERT_TRUE(pty_.WaitForOutput("Q"));
  usleep(50 * 1000);
  std::string out = pty_.Output();
  EXPECT_EQ(out.find("first line"), std::string::npos);
  EXPECT_LT(out.size(), 80u) << out;  // a cursor move, colours and one character, not a screen
}

TEST_F(TerminalTest, AFloodOfChangesIsDrawnAtABoundedRate) {
  ASSERT_TRUE(Start());
  uint64_t before = term_.Renders();
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 2000; ++i) {
    m_.screen.Put(i % 25, i % 80, static_cast<uint8_t>('a' + i % 26), 0x07);
    m_.pump.Pump();  // a program busy with output pumps without waiting
  }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  uint64_t renders = term_.Renders() - before;
  EXPECT_LE(renders, static_cast<uint64_t>(ms / plat::Terminal::kMinRenderIntervalMs + 2)) << ms << " ms";
  // Waiting draws the last state at once.
  m_.screen.Write(24, 0, "last", 0x07);
  m_.pump.Idle(0);
  EXPECT_TRUE(pty_.WaitForOutput("last"));
}

// The drawing rules on a clock the test moves, with a real pty as the line:
// a line with more to give ends every wait at once (the clock stands still),
// a quiet one lets the wait run its time.
class TerminalPacingTest : public ::testing::Test {
 protected:
  static constexpr uint64_t kInterval = plat::Terminal::kMinRenderIntervalMs;
  static constexpr uint64_t kSettleMs = (plat::Terminal::kSettleUs + 999) / 1000;

  // The program's side of the line: waited on, read only when told.
  class LineSide : public plat::IdleSource {
   public:
    explicit LineSide(int fd) : fd_(fd) {}
    void CollectFds(std::vector<pollfd>& fds) override { fds.push_back({fd_, POLLIN, 0}); }
    void Service() override {}
    bool Ready(int timeout_ms = 0) {
      pollfd p{fd_, POLLIN, 0};
      return ::poll(&p, 1, timeout_ms) > 0;
    }
    void Drain() {
      char buf[256];
      while (Ready() && ::read(fd_, buf, sizeof buf) > 0) {
      }
    }

   private:
    int fd_;
  };

  void SetUp() override {
    ::setenv("TERM", "xterm-256color", 1);
    termios raw{};
    ASSERT_EQ(tcgetattr(line_.slave(), &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(line_.slave(), TCSANOW, &raw), 0);
    plat::Terminal::Options o;
    o.in_fd = o.out_fd = pty_.slave();
    ASSERT_TRUE(term_.Start(o)) << term_.Error();
    m_.pump.Add(&side_);
    clock_->AdvanceMs(1000);  // long after the first draw
  }
  void TearDown() override { m_.pump.Remove(&side_); }
  // The far end has sent more than the program has read yet.
  void LinePouring() {
    line_.Type("more");
    ASSERT_TRUE(side_.Ready(3000));
  }
  uint64_t Now() { return clock_->NowMs(); }
  bool Drawn() { return term_.Renders() > 0 && pty_.WaitForOutput(last_text_); }
  // Writes the text on the next row, numbered so that each change is new.
  void Change(const std::string& text) {
    last_text_ = text + " #" + std::to_string(next_row_);
    m_.screen.Write(next_row_++ % 25, 0, last_text_, 0x07);
  }
  // Typed on the user's terminal; pumped (without waiting) until it is a key.
  bool TypeKey(const std::string& bytes) {
    pty_.Type(bytes);
    for (int i = 0; i < 3000 && !m_.keyboard.HasKey(); ++i) {
      m_.pump.Idle(0);
      if (!m_.keyboard.HasKey()) usleep(1000);
    }
    return m_.keyboard.Take().has_value();
  }

  PtyPair pty_, line_;
  plat::FakeClock* clock_ = new plat::FakeClock;
  plat::Machine m_{std::unique_ptr<plat::Clock>(clock_)};
  LineSide side_{line_.slave()};
  plat::Terminal term_;
  int next_row_ = 0;
  std::string last_text_;
};

TEST_F(TerminalPacingTest, AFloodIsDrawnAtTheIntervalsRateNotBeforeEveryWait) {
  LinePouring();
  const uint64_t before = term_.Renders(), start = Now();
  for (int i = 0; i < 200; ++i) {
    clock_->AdvanceMs(1);  // a piece takes a millisecond to show
    m_.screen.Put(i % 25, i % 80, static_cast<uint8_t>('a' + i % 26), 0x07);
    m_.pump.Idle(plat::kWaitForEvent);
  }
  const uint64_t elapsed = Now() - start, renders = term_.Renders() - before;
  ASSERT_EQ(elapsed, 200u) << "no wait blocked while the line had more";
  EXPECT_LE(renders, elapsed / kInterval + 1);
  EXPECT_GE(renders, elapsed / kInterval - 1) << "the screen is brought up to date while the flood goes on";
}

TEST_F(TerminalPacingTest, AFloodsLastBytesAreDrawnAsSoonAsTheLineIsQuiet) {
  LinePouring();
  Change("first piece");
  m_.pump.Idle(plat::kWaitForEvent);
  ASSERT_TRUE(Drawn()) << "the first change after a quiet spell is drawn at once";
  const uint64_t renders = term_.Renders();
  clock_->AdvanceMs(1);
  Change("next piece");
  m_.pump.Idle(plat::kWaitForEvent);
  EXPECT_EQ(term_.Renders(), renders) << "a change a moment after a draw, with more on the line, waits";

  side_.Drain();  // the far end has said all it had
  const uint64_t quiet_from = Now();
  m_.pump.Idle(plat::kWaitForEvent);
  EXPECT_TRUE(Drawn());
  EXPECT_EQ(term_.Renders(), renders + 1);
  EXPECT_EQ(Now() - quiet_from, kSettleMs) << "drawn once the line stayed quiet for the settle, not an interval later";
  EXPECT_LT(kSettleMs, kInterval);
}

TEST_F(TerminalPacingTest, AnEchoOrAPromptIsDrawnBeforeTheWait) {
  struct Case {
    const char* what;
    uint64_t since_last_draw_ms;
    bool pouring;
    int wait_ms;
  } cases[] = {
      {"an echo after a quiet spell", 500, false, plat::kWaitForEvent},
      {"an echo a whole interval after the last draw", kInterval, false, plat::kWaitForEvent},
      {"a prompt a caller shows without waiting", 1, false, 0},
      {"Idle(0) under a flood", 1, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    side_.Drain();
    if (c.pouring) LinePouring();
    Change("before");
    m_.pump.Idle(0);
    ASSERT_TRUE(Drawn());
    clock_->AdvanceMs(c.since_last_draw_ms);
    ASSERT_TRUE(TypeKey("k"));  // the user types; the program echoes it
    Change(c.what);
    const uint64_t renders = term_.Renders(), at = Now();
    m_.pump.Idle(c.wait_ms);
    EXPECT_EQ(term_.Renders(), renders + 1);
    EXPECT_TRUE(Drawn());
    EXPECT_EQ(Now(), at) << "drawn without waiting first";
  }
}

TEST_F(TerminalTest, TypedKeysReachTheKeyboard) {
  ASSERT_TRUE(Start());
  pty_.Type("\x1bOPa\x1b[1;5D\r");
  std::vector<plat::KeyEvent> keys;
  ASSERT_TRUE(PumpUntil([&] {
    while (auto k = m_.keyboard.Take()) keys.push_back(*k);
    return keys.size() >= 4;
  }));
  EXPECT_EQ(keys[0].word, plat::key::F1);
  EXPECT_EQ(keys[1].word, 0x1E61);
  EXPECT_EQ(keys[2].word, plat::key::CtrlLeft);
  EXPECT_EQ(keys[2].shift, plat::kShiftCtrl);
  EXPECT_EQ(keys[3].word, plat::key::Enter);

  // A lone Esc arrives after its short wait.
  pty_.Type("\x1b");
  ASSERT_TRUE(PumpUntil([&] { return m_.keyboard.HasKey(); }, 1000));
  EXPECT_EQ(m_.keyboard.Take()->word, plat::key::Esc);

  // Ctrl-\ is the break key.
  plat::TakeBreakRequest();
  pty_.Type("\x1c");
  ASSERT_TRUE(PumpUntil([] { return plat::BreakRequested(); }, 1000));
  EXPECT_TRUE(plat::TakeBreakRequest());
  EXPECT_FALSE(m_.keyboard.HasKey());
}

TEST_F(TerminalTest, MouseReportingOnlyWhenAskedFor) {
  ASSERT_TRUE(Start());
  m_.pump.Idle(0);
  usleep(30 * 1000);
  EXPECT_EQ(pty_.Output().find(kMouseOn), std::string::npos);
  EXPECT_TRUE(m_.mouse.Present());
  ASSERT_TRUE(m_.mouse.Reset());
  m_.screen.Put(0, 0, 'x', 7);
  m_.pump.Idle(0);
  ASSERT_TRUE(pty_.WaitForOutput(kMouseOn));

  int calls = 0;
  m_.mouse.SetEventCall(plat::kLeftPressed, [&](uint16_t, uint8_t, int col, int row) {
    if (col == 3 && row == 4) ++calls;
  });
  pty_.Type("\x1b[<0;3;4M");
  ASSERT_TRUE(PumpUntil([&] { return m_.mouse.Buttons() == plat::kMouseLeft; }));
  EXPECT_EQ(m_.mouse.Col(), 3);
  EXPECT_EQ(m_.mouse.Row(), 4);
  EXPECT_EQ(calls, 1);

  m_.mouse.Release();
  m_.screen.Put(0, 0, 'y', 7);
  m_.pump.Idle(0);
  ASSERT_TRUE(pty_.WaitForOutput(kMouseOff));
  m_.mouse.Reset();
  term_.Stop();  // reporting goes off at the end too
  std::string out = pty_.Output();
  EXPECT_GT(out.rfind(kMouseOff), out.rfind(kMouseOn));
}

// Bracketed pastes: on at the start and after a child program, off around the
// child and at the end; a paste no program takes whole comes as marked keys.
TEST_F(TerminalTest, BracketedPasteModeOffOnEveryWayOutAndAPasteComesAsMarkedKeys) {
  const std::string on = "\x1b[?2004h", off = "\x1b[?2004l";
  plat::Terminal::Options o;
  o.in_fd = o.out_fd = pty_.slave();
  ASSERT_TRUE(term_.Start(o));
  ASSERT_TRUE(pty_.WaitForOutput(on));
  pty_.Type("\x1b[200~a\rb\x1b[201~c");
  std::vector<plat::KeyEvent> keys;
  ASSERT_TRUE(PumpUntil([&] {
    while (auto k = m_.keyboard.Take()) keys.push_back(*k);
    return keys.size() >= 4;
  }));
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_TRUE(keys[0].pasted && keys[1].pasted && keys[2].pasted);
  EXPECT_EQ(keys[1].word, plat::key::Enter);
  EXPECT_FALSE(keys[3].pasted);
  term_.Suspend();
  ASSERT_TRUE(pty_.WaitForOutput(off));
  pty_.ClearOutput();
  term_.Resume();
  ASSERT_TRUE(pty_.WaitForOutput(on));
  pty_.ClearOutput();
  term_.Stop();
  EXPECT_TRUE(pty_.WaitForOutput(off));
}

TEST_F(TerminalTest, SuspendGivesNormalModeAndResumeRedrawsEverything) {
  ASSERT_TRUE(Start());
  m_.screen.Write(5, 0, "before the child", 0x07);
  m_.pump.Idle(0);
  ASSERT_TRUE(pty_.WaitForOutput("before the child"));
  term_.Suspend();
  EXPECT_TRUE(SameModes(pty_.Modes(), original_));
  EXPECT_TRUE(pty_.WaitForOutput(kAltScreenOff));
  pty_.ClearOutput();
  term_.Resume();
  EXPECT_FALSE(pty_.Modes().c_lflag & ICANON);
  EXPECT_TRUE(pty_.WaitForOutput("before the child"));  // drawn again in full
  std::string out = pty_.Output();
  ASSERT_NE(out.find(kAltScreenOn), std::string::npos);  // on the program's own screen again
  EXPECT_LT(out.find(kAltScreenOn), out.find("before the child"));
}

TEST_F(TerminalTest, ChildProgramGetsTheTerminalInNormalMode) {
  ASSERT_TRUE(Start());
  // The child reports whether it found the terminal in canonical (cooked) mode.
  plat::ExecResult r;
  {
    // The child's controlling terminal is not our pty; give it the pty as stdio.
    plat::ExecOptions opts;
    int saved_in = dup(0), saved_out = dup(1);
    dup2(pty_.slave(), 0);
    dup2(pty_.slave(), 1);
    r = plat::RunProgram({"/bin/sh", "-c", "stty -a; exit 3"}, opts);
    dup2(saved_in, 0);
    dup2(saved_out, 1);
    close(saved_in);
    close(saved_out);
  }
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.status, 3);
  ASSERT_TRUE(pty_.WaitForOutput("icanon"));
  std::string out = pty_.Output();
  EXPECT_EQ(out.find("-icanon"), std::string::npos) << "child saw raw mode";
  EXPECT_FALSE(pty_.Modes().c_lflag & ICANON);  // ours again
}

TEST_F(TerminalTest, TooSmallTerminalShowsANoticeAndResizeRedraws) {
  ASSERT_TRUE(Start());
  m_.screen.Write(0, 0, "full screen", 0x07);
  m_.pump.Idle(0);
  ASSERT_TRUE(pty_.WaitForOutput("full screen"));
  pty_.Resize(20, 60);
  ::raise(SIGWINCH);  // our process is not the pty's foreground group, so send it ourselves
  m_.pump.Idle(0);
  ASSERT_TRUE(pty_.WaitForOutput("80x25"));
  EXPECT_NE(pty_.Output().find("60x20"), std::string::npos);
  pty_.ClearOutput();
  pty_.Resize(30, 100);
  ::raise(SIGWINCH);
  m_.pump.Idle(0);
  EXPECT_TRUE(pty_.WaitForOutput("full screen"));
}

TEST_F(TerminalTest, RefusesWhatIsNotATerminal) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  plat::Terminal::Options o;
  o.in_fd = p[0];
  o.out_fd = p[1];
  EXPECT_FALSE(term_.Start(o));
  EXPECT_FALSE(term_.Error().empty());
  close(p[0]);
  close(p[1]);
  ::setenv("TERM", "dumb", 1);
  EXPECT_FALSE(Start());
  EXPECT_NE(term_.Error().find("\"dumb\""), std::string::npos);
  EXPECT_TRUE(SameModes(pty_.Modes(), original_));
}

TEST_F(TerminalTest, TerminalTypeWithSixteenColours) {
  struct Case {
    const char* term;
    const char* used;
  } cases[] = {
      {"xterm", "xterm-256color"},          {"screen", "screen-256color"},
      {"tmux", "tmux-256color"},            {"xterm-256color", "xterm-256color"},
      {"vt100", "vt100"},                   {"linux", "linux"},
      {"no-such-terminal", "xterm-256color"}, {"dumb", ""}, {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(plat::ChooseTerminalType(c.term, pty_.slave()), c.used) << c.term;

  // A plain "screen" (tmux's default) still shows a bright background.
  ::setenv("TERM", "screen", 1);
  ASSERT_TRUE(Start()) << term_.Error();
  m_.screen.Write(1, 1, "blink", 0xC7);  // blink bit on a red background
  m_.pump.Idle(0);
  ASSERT_TRUE(pty_.WaitForOutput("blink"));
  EXPECT_NE(pty_.Output().find("101m"), std::string::npos);  // bright red background
}

// Every way out of a process leaves the terminal as it was found.
class TerminalExitDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("TERM", "xterm-256color", 1); }
};

void RunAndEnd(int slave, const std::function<void()>& end) {
  plat::InstallExitHandlers();
  plat::Machine m(std::make_unique<plat::RealClock>());
  static plat::Terminal term;
  plat::Terminal::Options o;
  o.in_fd = o.out_fd = slave;
  if (!term.Start(o)) std::_Exit(99);
  m.mouse.Reset();
  m.screen.Write(0, 0, "running", 0x07);
  m.pump.Idle(0);
  end();
  plat::DelayMs(5000);
  std::_Exit(98);
}

TEST_F(TerminalExitDeathTest, EveryWayOutRestoresTheTerminal) {
  struct Case {
    const char* name;
    std::function<void()> end;
    int status;
  };
  const Case cases[] = {
      {"exit", [] { plat::Exit(0); }, 0},
      {"fatal", [] { plat::Exit(1); }, 1},
      {"sigterm", [] { ::raise(SIGTERM); }, 128 + SIGTERM},
      {"sighup", [] { ::raise(SIGHUP); }, 128 + SIGHUP},
      {"sigquit", [] { ::raise(SIGQUIT); }, 128 + SIGQUIT},
      {"sigusr1", [] { ::raise(SIGUSR1); }, 128 + SIGUSR1},
      {"segv", [] { ::raise(SIGSEGV); }, plat::kErrorProtectionFault},
      {"exception", [] {
         auto thrower = [] { throw std::runtime_error("x"); };
         [&]() noexcept { thrower(); }();
       }, plat::kErrorUnhandledException},
  };
  for (const Case& c : cases) {
    PtyPair pty;
    termios original = pty.Modes();
    EXPECT_EXIT(RunAndEnd(pty.slave(), c.end), ::testing::ExitedWithCode(c.status), "") << c.name;
    EXPECT_TRUE(SameModes(pty.Modes(), original)) << c.name;
    ASSERT_TRUE(pty.WaitForOutput(kAltScreenOff)) << c.name;
    std::string out = pty.Output();
    EXPECT_NE(out.find("running"), std::string::npos) << c.name;
    EXPECT_GT(out.rfind(kMouseOff), out.rfind(kMouseOn)) << c.name;
    EXPECT_GT(out.rfind(kAltScreenOff), out.rfind(kAltScreenOn)) << c.name;
  }
}

TEST_F(TerminalExitDeathTest, HangUpEndsLikeSighup) {
  EXPECT_EXIT(
      {
        PtyPair pty;
        plat::InstallExitHandlers();
        plat::Machine m(std::make_unique<plat::RealClock>());
        plat::Terminal term;
        plat::Terminal::Options o;
        o.in_fd = o.out_fd = pty.slave();
        if (!term.Start(o)) std::_Exit(99);
        ::close(pty.master());  // the terminal window is closed
        plat::DelayMs(5000);
        std::_Exit(98);
      },
      ::testing::ExitedWithCode(128 + SIGHUP), "");
}

}  // namespace

namespace {

// Nothing a host puts in a title may act on the user's terminal.
TEST(SafeTitleTest, KeepsPrintableTextOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"vim - notes.txt", "vim - notes.txt"},
      {"bell\a and \x1b]2;evil\x1b\\ esc", "bell and ]2;evil\\ esc"},
      {"tab\tnl\ncr\rdel\x7f", "tabnlcrdel"},
      {"caf\xc3\xa9 \xe2\x94\x80", "caf\xc3\xa9 \xe2\x94\x80"},
      {"c1 \xc2\x9b" "31m", "c1 31m"},
      {"broken \xc3 utf-8 \xff", "broken  utf-8 "},
      {std::string(300, 'x'), std::string(plat::kMaxTitle, 'x')},
      {std::string(plat::kMaxTitle - 1, 'x') + "\xc3\xa9", std::string(plat::kMaxTitle - 1, 'x')},
  };
  for (const Case& c : cases) EXPECT_EQ(plat::SafeTitle(c.in), c.out) << c.in;
}

}  // namespace
