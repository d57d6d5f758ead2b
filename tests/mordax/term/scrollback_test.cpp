/*
 * Checks the store of lines that have left the screen, first alone and then filled by the terminal
 * emulator. The first tests push hand-built rows of cells and read them back by index, where 0 is
 * the oldest line kept. The later ones write escape sequences to an emulator joined to a window
 * and a store, then look at which lines arrived. Their counts depend on the window's 24 rows and
 * on everything written earlier in the same test.
 */
#include "mordax/term/scrollback.h"

#include <gtest/gtest.h>

#include <string>

#include "mordax/term/vt_emulator.h"
#include "platform/machine.h"

namespace {

// Builds an 80-cell row with the text at its left; the text must fit in 80. The blanks have their
// own attribute because trailing blanks are dropped or kept by colour.
std::vector<plat::Cell> Row(const std::string& text, uint8_t attr = 0x07, uint8_t blanks = 0x07) {
  std::vector<plat::Cell> cells(80, plat::Cell{' ', blanks});
  for (size_t i = 0; i < text.size(); ++i) cells[i] = plat::Cell{static_cast<uint8_t>(text[i]), attr};
  return cells;
}

// With a limit of 3, pushing "four" drops "one", so index 0 becomes "two". Lowering the limit
// later drops the oldest lines at once, and a limit of 0 stores nothing.
TEST(ScrollbackTest, KeepsTheNewestLinesUpToItsLimitWithTheirColours) {
  Scrollback sb(3);
  for (const char* t : {"one", "two", "three"}) sb.Push(Row(t, 0x1E).data(), 80);
  sb.Push(Row("four", 0x07, 0x10).data(), 80);
  ASSERT_EQ(sb.Size(), 3u);
  EXPECT_EQ(sb.Text(0), "two");
  EXPECT_EQ(sb.Text(2).substr(0, 5), "four ");
  EXPECT_EQ(sb.Line(2).size(), 80u) << "a coloured blank is kept";
  sb.Push(Row("plain").data(), 80);
  EXPECT_EQ(sb.Line(2).size(), 5u) << "default blanks at the end are not kept";
  EXPECT_EQ(sb.Line(2)[0].attr, 0x07);
  EXPECT_EQ(sb.Line(0)[0].attr, 0x1E);
  sb.SetLimit(1);
  ASSERT_EQ(sb.Size(), 1u);
  EXPECT_EQ(sb.Text(0), "plain");
  Scrollback none(0);
  none.Push(Row("x").data(), 80);
  EXPECT_EQ(none.Size(), 0u);
}

// The second argument is an exclusive upper index: searching before 3 skips the match at 3 and
// finds the one at 1. A value past the end searches everything, and an empty text matches nothing.
TEST(ScrollbackTest, FindsBackwardCaseBlind) {
  Scrollback sb;
  for (const char* t : {"alpha", "Beta one", "gamma", "beta two", "delta"}) sb.Push(Row(t).data(), 80);
  EXPECT_EQ(sb.FindBack("BETA", sb.Size()), 3);
  EXPECT_EQ(sb.FindBack("beta", 3), 1);
  EXPECT_EQ(sb.FindBack("beta", 1), -1);
  EXPECT_EQ(sb.FindBack("delta", 4), -1) << "only lines before the one given";
  EXPECT_EQ(sb.FindBack("", 5), -1);
  EXPECT_EQ(sb.FindBack("alpha", 99), 0);
}

// The emulation fills it: lines leaving the whole main screen's top, and a
// clear-screen's lines; not a region's scroll, not the alternate screen; ED 3 empties it.
struct VtScrollbackTest : testing::Test {
  // Declaration order matters: the machine exists before the window, and the store outlives the
  // emulator that holds its address.
  plat::Machine m;
  TextWindow win{1, 2, 80, 25};
  Scrollback sb;
  VtEmulator vt{&win};
  VtScrollbackTest() {
    win.ClrScr();
    win.GotoXY(1, 1);
    vt.SetScrollback(&sb);
  }
};

TEST_F(VtScrollbackTest, WhatScrollsOffTheTopIsKept) {
  for (int i = 1; i <= 30; ++i) vt.Write("line " + std::to_string(i) + "\r\n");
  ASSERT_EQ(sb.Size(), 7u);  // 30 lines and the empty one after them in 24 rows
  EXPECT_EQ(sb.Text(0), "line 1");
  EXPECT_EQ(sb.Text(6), "line 7");
  vt.Write("\x1b[31mred\x1b[m\r\n");
  for (int i = 0; i < 23; ++i) vt.Write("\r\n");
  EXPECT_EQ(sb.Text(sb.Size() - 1), "red");
  EXPECT_NE(sb.Line(sb.Size() - 1)[0].attr, 0x07);
  EXPECT_EQ(sb.Text(sb.Size() - 2), "line 30");

  const size_t before = sb.Size();
  vt.Write("\x1b[5;10r\x1b[10;1H\n\n\x1b[r");  // inside a region: nothing leaves the screen
  EXPECT_EQ(sb.Size(), before);
  vt.Write("\x1b[?1049h");
  for (int i = 0; i < 30; ++i) vt.Write("alt\r\n");
  vt.Write("\x1b[?1049l");
  EXPECT_EQ(sb.Size(), before) << "the alternate screen keeps nothing";
}

// The clear keeps rows down to the last one with text, so the blank third line counts and the
// empty rows below "fourth" do not.
TEST_F(VtScrollbackTest, AClearScreenPushesItsLinesAwayAndEd3EmptiesIt) {
  vt.Write("first\r\nsecond\r\n\r\nfourth\x1b[H\x1b[2J");
  ASSERT_EQ(sb.Size(), 4u);
  EXPECT_EQ(sb.Text(0), "first");
  EXPECT_EQ(sb.Text(3), "fourth");
  vt.Write("\x1b[2J");
  EXPECT_EQ(sb.Size(), 4u) << "a blank screen adds nothing";
  vt.Write("\x1b[3J");
  EXPECT_EQ(sb.Size(), 0u);
}

}  // namespace
