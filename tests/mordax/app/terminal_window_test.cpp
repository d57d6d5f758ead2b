// The VT window in-process: the screen fits the user's terminal and the line
// is told, the mouse goes to a host that asked for it (Ctrl keeps it
// MORDAX's), and with the commands behind the prefix every key goes out.
#include <gtest/gtest.h>

#include "mordax/app/terminal_emulation.h"
#include "mordax/app/terminal_loop.h"
#include "platform/serial/line_terminal.h"
#include "support/terminal_fixture.h"

namespace {

using namespace plat::key;

struct TerminalWindowTest : TerminalFixture {
  void SetUp() override {
    TerminalFixture::SetUp();
    ApplyTerminalSettings({Emulation::kVt, true, {}});
    Vt().HardReset();
    Run();
    Sent();
  }
  void TearDown() override {
    TerminalResized(plat::kScreenRows, plat::kScreenCols);
    ApplyTerminalSettings({});
    TerminalFixture::TearDown();
  }
};

TEST_F(TerminalWindowTest, TheScreenFitsTheTerminalUnderVtOnly) {
  struct Case {
    int rows, cols;
    int screen_rows, screen_cols, told_rows, told_cols;
  } cases[] = {{40, 132, 40, 132, 39, 132}, {30, 100, 30, 100, 29, 100}, {24, 80, 25, 80, 24, 80}, {25, 79, 25, 80, 24, 80}};
  for (const Case& c : cases) {
    TerminalResized(c.rows, c.cols);
    EXPECT_EQ(m_.screen.Rows(), c.screen_rows) << c.rows << "x" << c.cols;
    EXPECT_EQ(m_.screen.Cols(), c.screen_cols) << c.rows << "x" << c.cols;
    EXPECT_EQ(Vt().Rows(), c.told_rows);
    EXPECT_EQ(CurrentLineTerminal().rows, c.told_rows);
    EXPECT_EQ(CurrentLineTerminal().cols, c.told_cols);
    EXPECT_EQ(CurrentLineTerminal().type, "xterm");
  }
  // The host's output fills the larger window to its last cell.
  TerminalResized(40, 132);
  Remote("\x1b[39;132HZ");
  Run();
  EXPECT_EQ(m_.screen.Get(39, 131).ch, 'Z');
  // The new columns have the default tab stops.
  Remote("\r" + std::string(16, '\t') + "T");
  Run();
  EXPECT_EQ(m_.screen.Get(39, 128).ch, 'T');
  // ANSI-BBS: the designed screen, whatever the terminal.
  ApplyTerminalSettings({});
  EXPECT_EQ(m_.screen.Rows(), 25);
  EXPECT_EQ(m_.screen.Cols(), 80);
  EXPECT_EQ(CurrentLineTerminal().rows, 24);
  EXPECT_EQ(CurrentLineTerminal().cols, 80);
  EXPECT_EQ(CurrentLineTerminal().type, "ansi");
}

// Fewer rows keep the host's cursor in sight: the lines above it go up, into the scrollback.
TEST_F(TerminalWindowTest, AShrinkKeepsTheCursorRow) {
  TerminalResized(40, 80);
  for (int i = 1; i <= 39; ++i) Remote("line " + std::to_string(i) + (i < 39 ? "\r\n" : ""));
  Run();
  TerminalResized(30, 80);
  EXPECT_EQ(Row(30).substr(0, 7), "line 39");
  EXPECT_EQ(Row(2).substr(0, 7), "line 11");
  EXPECT_EQ(m_.screen.CursorRow(), 29);
}

TEST_F(TerminalWindowTest, MouseReportsGoToAHostThatAskedForThem) {
  constexpr int kCtrl = 16;
  EXPECT_FALSE(m_.mouse.Pass(2, false, 5, 3)) << "no tracking: the right button is MORDAX's (its menu)";
  EXPECT_TRUE(m_.mouse.Pass(0, false, 5, 3)) << "and the left one its selection";
  EXPECT_TRUE(m_.mouse.Pass(0, true, 5, 3));
  Run();
  EXPECT_EQ(Sent(), "");
  Remote("\x1b[?1000h\x1b[?1006h");
  Run();
  EXPECT_TRUE(m_.mouse.Pass(0, false, 5, 3));
  EXPECT_TRUE(m_.mouse.Pass(0, true, 5, 3));
  Run();
  // Screen row 3 is the window's row 2.
  EXPECT_EQ(Sent(), "\x1b[<0;5;2M\x1b[<0;5;2m");
  EXPECT_FALSE(m_.mouse.Pass(2 | kCtrl, false, 5, 3)) << "Ctrl with the right button is the menu";
  EXPECT_FALSE(m_.mouse.Pass(0, false, 5, 1)) << "the status line is not the host's";
  Run();
  EXPECT_EQ(Sent(), "");
}

TEST_F(TerminalWindowTest, BehindThePrefixEveryKeyGoesToTheHost) {
  TerminalSettings s = TerminalChoice;
  s.commandPrefix = true;
  ApplyTerminalSettings(s);
  Keys({F10, AltX, F1, Ctrl('a'), Ctrl('a'), Ctrl('a'), 'q'});
  Run();
  EXPECT_EQ(Sent(), "\x1b[21~\x1bx\x1bOP\x01") << "a prefix and a key naming no command send nothing";
  EXPECT_FALSE(QuitRequested);
  s.commandPrefix = false;
  ApplyTerminalSettings(s);
  Keys({F10});  // the menu again (none in this test), not the host's
  Run();
  EXPECT_EQ(Sent(), "");
}

}  // namespace
