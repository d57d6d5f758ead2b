#include "mordax/ui/text_window.h"

#include <gtest/gtest.h>

#include "platform/machine.h"

namespace {

struct TextWindowTest : testing::Test {
  plat::Machine m;
  // Columns 11 to 20, rows 3 to 5 of the screen: 10 wide, 3 high.
  TextWindow win{11, 3, 20, 5, 0x1E};

  plat::Cell At(int x, int y) const { return m.screen.Get(win.Top() - 1 + y - 1, win.Left() - 1 + x - 1); }
  std::string Line(int y) const { return m.screen.RowText(win.Top() - 1 + y - 1).substr(win.Left() - 1, win.Width()); }
};

TEST_F(TextWindowTest, WritesWrapAtTheRightEdgeAndScrollAtTheBottom) {
  win.ClrScr();
  win.Write("0123456789ab");
  EXPECT_EQ(Line(1), "0123456789");
  EXPECT_EQ(Line(2), "ab        ");
  EXPECT_EQ(win.WhereX(), 3);
  EXPECT_EQ(win.WhereY(), 2);

  win.Write("\r\nline3\r\nline4");
  EXPECT_EQ(Line(1), "ab        ");
  EXPECT_EQ(Line(2), "line3     ");
  EXPECT_EQ(Line(3), "line4     ");
  EXPECT_EQ(At(6, 3).attr, 0x1E);  // the new line is blanked in the window's attribute
  // Nothing outside the window moved.
  EXPECT_EQ(m.screen.Get(2, 9).ch, ' ');
  EXPECT_EQ(m.screen.Get(2, 9).attr, 0x07);
  EXPECT_EQ(m.screen.Get(1, 10).attr, 0x07);
}

TEST_F(TextWindowTest, WritingTheLastCellOfTheLastRowScrolls) {
  win.ClrScr();
  win.GotoXY(10, 3);
  win.WriteChar('Z');
  EXPECT_EQ(Line(2), "         Z");
  EXPECT_EQ(win.WhereX(), 1);
  EXPECT_EQ(win.WhereY(), 3);
}

TEST_F(TextWindowTest, CarriageReturnLineFeedAndBackspaceOnlyMoveTheCursor) {
  win.ClrScr();
  win.Write("abc\b\bX");
  EXPECT_EQ(Line(1), "aXc       ");
  win.Write("\r");
  EXPECT_EQ(win.WhereX(), 1);
  win.Write("\b");  // at the left edge backspace stays put
  EXPECT_EQ(win.WhereX(), 1);
  win.Write("\n");
  EXPECT_EQ(win.WhereY(), 2);
  EXPECT_EQ(win.WhereX(), 1);
}

TEST_F(TextWindowTest, OtherControlBytesAreShownAsGlyphs) {
  win.ClrScr();
  win.Write(std::string_view("\x07\x1b\x01", 3));
  EXPECT_EQ(At(1, 1).ch, 0x07);
  EXPECT_EQ(At(2, 1).ch, 0x1B);
  EXPECT_EQ(At(3, 1).ch, 0x01);
}

TEST_F(TextWindowTest, GotoStopsAtTheWindowEdges) {
  struct Case {
    int x, y, want_x, want_y;
  } cases[] = {{5, 2, 5, 2}, {0, 0, 1, 1}, {-3, 2, 1, 2}, {99, 99, 10, 3}, {10, 4, 10, 3}};
  for (const Case& c : cases) {
    win.GotoXY(c.x, c.y);
    EXPECT_EQ(win.WhereX(), c.want_x) << c.x << "," << c.y;
    EXPECT_EQ(win.WhereY(), c.want_y) << c.x << "," << c.y;
  }
}

TEST_F(TextWindowTest, ClearToEndOfLineKeepsTheCursor) {
  win.ClrScr();
  win.Write("0123456789");
  win.GotoXY(4, 1);
  win.SetTextAttr(0x40);
  win.ClrEol();
  EXPECT_EQ(Line(1), "012       ");
  EXPECT_EQ(At(4, 1).attr, 0x40);
  EXPECT_EQ(At(3, 1).attr, 0x1E);
  EXPECT_EQ(win.WhereX(), 4);
  EXPECT_EQ(m.screen.Get(2, 20).attr, 0x07);  // the column after the window is untouched
}

TEST_F(TextWindowTest, OutputStartsInsideTheWindowWhenTheCursorIsElsewhere) {
  win.ClrScr();
  m.screen.SetCursor(0, 0);  // another window left it there
  win.WriteChar('Q');
  EXPECT_EQ(At(1, 1).ch, 'Q');
  EXPECT_EQ(m.screen.Get(0, 0).ch, ' ');
}

}  // namespace
