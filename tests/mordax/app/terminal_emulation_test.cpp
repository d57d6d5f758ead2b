// The terminal loop with the VT100/xterm emulation chosen: received bytes go
// through it, keys go out as a VT keyboard sends them, and the designed
// commands of Home, PgUp and PgDn move to their Alt forms.
#include "mordax/app/terminal_emulation.h"

#include <gtest/gtest.h>

#include "mordax/app/terminal_loop.h"
#include "support/terminal_fixture.h"

namespace {

using namespace plat::key;

struct TerminalEmulationTest : TerminalFixture {
  void SetUp() override {
    TerminalFixture::SetUp();
    ApplyTerminalSettings({Emulation::kVt, true, {}});
    Vt().HardReset();
  }
  void TearDown() override {
    ApplyTerminalSettings({});
    SetHotKeyCommand(73, nullptr);
    SetHotKeyCommand(81, nullptr);
    TerminalFixture::TearDown();
  }
};

TEST_F(TerminalEmulationTest, ReceivedSequencesAreNotShown) {
  Remote("\x1b[?2004h$ \x1b[23d\x1b[14Gnano\x1b[?25l\x1b[?1000h");
  Run();
  EXPECT_EQ(Row(2).substr(0, 4), "$   ");
  // The window's row 23 is screen row 24.
  EXPECT_EQ(Row(24).substr(13, 4), "nano");
  for (int r = 2; r <= 25; ++r) EXPECT_EQ(Row(r).find('['), std::string::npos) << Row(r);
}

TEST_F(TerminalEmulationTest, CursorReportGivesTheRealPosition) {
  Remote("\x1b[5;7H\x1b[6n\x1b[c");
  Run();
  EXPECT_EQ(Sent(), "\x1b[5;7R\x1b[?62;22c");
}

TEST_F(TerminalEmulationTest, KeysGoOutAsAVtKeyboardSendsThem) {
  struct Case {
    const char* what;
    uint16_t key;
    std::string sent;
  };
  const Case cases[] = {
      {"Up", Up, "\x1b[A"},
      {"Left", Left, "\x1b[D"},
      {"Home goes to the host", Home, "\x1b[H"},
      {"End", End, "\x1b[F"},
      {"PgUp goes to the host", PgUp, "\x1b[5~"},
      {"PgDn goes to the host", PgDn, "\x1b[6~"},
      {"Ins", Ins, "\x1b[2~"},
      {"Del", Del, "\x1b[3~"},
      {"Backspace is DEL", Backspace, "\x7f"},
      {"Ctrl-Left", CtrlLeft, "\x1b[1;5D"},
      {"F3 goes to the host", F3, "\x1bOR"},
      {"F5", F5, "\x1b[15~"},
      {"F12", F12, "\x1b[24~"},
      {"Shift-F1", ShiftF1, "\x1b[1;2P"},
      {"Shift-Tab", ShiftTab, "\x1b[Z"},
      {"Alt-A", AltA, "\x1b" "a"},
      {"Ctrl-U", Ctrl('u'), "\x15"},
      {"Enter", Enter, "\r"},
      {"a typed e-acute", 0x0082, "\xc3\xa9"},
  };
  for (const Case& c : cases) {
    Keys({c.key});
    Run();
    EXPECT_EQ(Sent(), c.sent) << c.what;
  }
  // In application cursor-key mode the arrows use SS3.
  Remote("\x1b[?1h");
  Run();
  Keys({Up, Home});
  Run();
  EXPECT_EQ(Sent(), "\x1bOA\x1bOH");
}

TEST_F(TerminalEmulationTest, DesignedCommandsMoveToAltKeys) {
  int uploads = 0, downloads = 0;
  SetHotKeyCommand(73, [&] { ++uploads; });
  SetHotKeyCommand(81, [&] { ++downloads; });
  Remote("text");
  Run();
  Keys({Home});
  Run();
  EXPECT_EQ(Row(2).substr(0, 4), "text") << "Home went to the host";
  EXPECT_EQ(Sent(), "\x1b[H");
  Keys({Ext(151)});  // Alt-Home
  Run();
  EXPECT_EQ(Row(2).substr(0, 4), "    ");
  Keys({Ext(153), Ext(161), PgUp});
  Run();
  EXPECT_EQ(uploads, 1);
  EXPECT_EQ(downloads, 1);
  EXPECT_EQ(Sent(), "\x1b[5~");
  // F1, F2, F10 and the Alt commands stay the program's.
  for (uint8_t scan : {59, 60, 68, 45, 35, 32}) EXPECT_EQ(TerminalHotKey({Ext(scan), 0}), scan) << int(scan);
}

TEST_F(TerminalEmulationTest, AnsiBbsStaysAsDesigned) {
  ApplyTerminalSettings({Emulation::kAnsiBbs, true, {}});
  Remote("\x1b[5z\x1b[6n");
  Run();
  Keys({Up, Ext(151)});
  Run();
  EXPECT_EQ(Row(2).substr(0, 4), "[5z ") << "ANSI-BBS shows what it does not know";
  EXPECT_EQ(Sent(), std::string("\x1b[25;01R") + std::string("\0\x48", 2) + std::string("\0\x97", 2));
  EXPECT_EQ(TerminalHotKey({Ext(71), 0}), 71);
  EXPECT_EQ(TerminalHotKey({Ext(73), 0}), 73);
}

TEST_F(TerminalEmulationTest, AnsiOffShowsEverythingPlainly) {
  AnsiEnabled = false;
  Remote("\x1b[1m");
  Keys({Up});
  Run();
  EXPECT_EQ(Row(2).substr(1, 3), "[1m");
  EXPECT_EQ(Sent(), std::string("\0\x48", 2));
  AnsiEnabled = true;
}

}  // namespace
