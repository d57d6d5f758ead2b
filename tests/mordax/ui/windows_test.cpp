// The WindowStack, the message line routines and the screen operations.
#include <gtest/gtest.h>

#include "mordax/ui/input.h"
#include "mordax/ui/message_line.h"
#include "mordax/ui/support.h"
#include "mordax/ui/text_window.h"
#include "mordax/ui/window_stack.h"
#include "platform/machine.h"

namespace {

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetWindowStack();
    FullScreenWindow();
    TextAttr = kTerminalColor;
    MouseInUse = false;
    InitMouseLayer();
    // A recognisable screen underneath.
    for (int r = 0; r < 25; ++r)
      for (int c = 0; c < 80; ++c) m_.screen.Put(r, c, static_cast<uint8_t>('a' + (r + c) % 26), 0x07);
  }
  plat::Machine m_;
};

TEST_F(UiTest, OpenWindowDrawsFrameAndTitleAndCloseRestores) {
  auto before = m_.screen.Cells();
  m_.screen.SetCursor(7, 9);
  WindowRecord* w = OpenWindow(15, 4, 66, 19, 0x07, 0x0F, true, "   For more info see MORDAX.DOC   ");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(WindowDepth(), 1);
  EXPECT_EQ(m_.screen.Get(3, 14).ch, 0xD5);
  EXPECT_EQ(m_.screen.Get(3, 65).ch, 0xB8);
  EXPECT_EQ(m_.screen.Get(18, 14).ch, 0xD4);
  EXPECT_EQ(m_.screen.Get(18, 65).ch, 0xBE);
  EXPECT_EQ(m_.screen.Get(3, 20).ch, 0xCD);
  EXPECT_EQ(m_.screen.Get(10, 14).ch, 0xB3);
  EXPECT_EQ(m_.screen.Get(10, 65).attr, 0x0F);
  // Inner width 50, title 34: starts at column 16 + 8.
  EXPECT_EQ(m_.screen.RowText(3).substr(23, 34), "   For more info see MORDAX.DOC   ");
  // The interior is cleared and is the current window.
  EXPECT_EQ(m_.screen.Get(4, 15).ch, ' ');
  TextRect r = CurrentWindow();
  EXPECT_EQ(r.left, 16);
  EXPECT_EQ(r.top, 5);
  EXPECT_EQ(r.right, 65);
  EXPECT_EQ(r.bottom, 18);
  WriteText("hello");
  EXPECT_EQ(m_.screen.RowText(4).substr(15, 5), "hello");
  CloseWindow(w);
  EXPECT_EQ(WindowDepth(), 0);
  EXPECT_EQ(m_.screen.Cells(), before);
  EXPECT_EQ(m_.screen.CursorRow(), 7);
  EXPECT_EQ(m_.screen.CursorCol(), 9);
}

TEST_F(UiTest, TitleIsCutToTheInnerWidth) {
  WindowRecord* w = OpenWindow(10, 10, 15, 12, 0x07, 0x07, true, "ABCDEFGHIJ");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(m_.screen.RowText(9).substr(9, 6), "\xD5"
                                                "ABCD\xB8");
  CloseWindow(w);
}

TEST_F(UiTest, SixthWindowIsRefusedAndNestedClosesRestoreEachLayer) {
  std::vector<WindowRecord*> open;
  std::vector<std::vector<plat::Cell>> screens;
  for (int i = 0; i < kMaxWindows; ++i) {
    screens.push_back(m_.screen.Cells());
    WindowRecord* w = OpenWindow(2 + i * 3, 2 + i, 40 + i * 3, 12 + i, 0x10 + i, 0x0F, i % 2 == 0, "W");
    ASSERT_NE(w, nullptr) << i;
    WriteText("window " + std::to_string(i));
    open.push_back(w);
  }
  EXPECT_EQ(OpenWindow(1, 1, 10, 10, 0x07, 0x07, true, "six"), nullptr);
  EXPECT_EQ(WindowDepth(), kMaxWindows);
  for (int i = kMaxWindows - 1; i >= 0; --i) {
    CloseWindow(open[i]);
    EXPECT_EQ(m_.screen.Cells(), screens[i]) << i;
    if (i > 0) {
      EXPECT_EQ(TextAttr, 0x10 + i - 1) << "the window below is current again";
    }
  }
  TextRect r = CurrentWindow();
  EXPECT_EQ(r.right - r.left + 1, 80);
  EXPECT_EQ(r.bottom - r.top + 1, 25);
}

TEST_F(UiTest, BaseWindowIsCurrentWhenTheStackIsEmpty) {
  WindowRecord term;
  term.rect = {1, 2, 80, 25};
  SetBaseWindow(term);
  SelectTopWindow();
  EXPECT_EQ(CurrentWindow().top, 2);
  WindowRecord* w = OpenWindow(3, 5, 77, 23, 0x07, 0x07, true, " Current Configuration ");
  CloseWindow(w);
  EXPECT_EQ(CurrentWindow().top, 2);
  EXPECT_EQ(WindowDepth(), 0);
}

TEST_F(UiTest, TeletypeOutputWrapsAndScrollsInsideTheWindow) {
  Window(11, 6, 15, 7);  // 5 wide, 2 high
  TextAttr = 0x1E;
  ClrScr();
  WriteText("12345678");
  EXPECT_EQ(m_.screen.RowText(5).substr(10, 5), "12345");
  EXPECT_EQ(m_.screen.RowText(6).substr(10, 5), "678  ");
  WriteText("\r\nXY");  // scrolls the two rows up by one
  EXPECT_EQ(m_.screen.RowText(5).substr(10, 5), "678  ");
  EXPECT_EQ(m_.screen.RowText(6).substr(10, 5), "XY   ");
  EXPECT_EQ(m_.screen.Get(6, 10).attr, 0x1E);
  EXPECT_EQ(m_.screen.Get(6, 9).ch, 'p') << "outside the window untouched";
  EXPECT_EQ(WhereX(), 3);
  EXPECT_EQ(WhereY(), 2);
  WriteText("\b\bZ");
  EXPECT_EQ(m_.screen.RowText(6).substr(10, 2), "ZY");
}

TEST_F(UiTest, FastWriteAndReadLeaveTheCursor) {
  m_.screen.SetCursor(3, 4);
  FastWrite("Ver 2.00", 22, 60, 0x07);
  EXPECT_EQ(FastRead(8, 22, 60), "Ver 2.00");
  EXPECT_EQ(FastRead(5, 1, 78), std::string("zab")) << "clipped at the right edge";
  EXPECT_EQ(m_.screen.CursorRow(), 3);
  EXPECT_EQ(m_.screen.CursorCol(), 4);
}

TEST_F(UiTest, MessageLineRoutines) {
  DrawStatusLine();
  EXPECT_EQ(m_.screen.RowText(0),
            "F1=Help                         Tessvaldrine Link                     F10=Menu  ");
  EXPECT_EQ(m_.screen.Get(0, 79).attr, 0x1F);

  ShowMessage("Hanging up...", false, false);
  EXPECT_EQ(m_.screen.RowText(0), "Hanging up..." + std::string(67, ' '));
  EXPECT_EQ(m_.screen.Get(0, 70).attr, kMessageColor);
  EXPECT_TRUE(m_.sound.Played().empty());

  uint64_t t0 = m_.clock->NowMs();
  FlashMessage("Configuration stored in X", 1000);
  EXPECT_GE(m_.clock->NowMs() - t0, 1000u);
  EXPECT_EQ(m_.screen.RowText(0).substr(0, 7), "F1=Help");

  m_.keyboard.Push(plat::key::F1);  // an extended key counts as one
  m_.keyboard.Push('x');
  ShowError("Unable to open X");
  ASSERT_EQ(m_.sound.Played().size(), 1u);
  EXPECT_EQ(m_.sound.Played()[0].hz, 2000);
  EXPECT_EQ(m_.sound.Played()[0].ms, 100);
  EXPECT_EQ(m_.keyboard.Peek()->word, 'x');
  EXPECT_EQ(m_.screen.RowText(0).substr(0, 7), "F1=Help");

  m_.sound.ClearPlayed();
  Beep();
  ASSERT_EQ(m_.sound.Played().size(), 1u);
  EXPECT_EQ(m_.sound.Played()[0].ms, 200);
}

TEST_F(UiTest, LongMessageIsCutTo80Columns) {
  ShowMessage(std::string(100, 'm'), false, false);
  EXPECT_EQ(m_.screen.RowText(0), std::string(80, 'm'));
  EXPECT_EQ(m_.screen.Get(1, 0).ch, 'b') << "row 2 untouched";
}

TEST(FatalErrorTest, ShowsTheTextAndEndsWithCode1) {
  EXPECT_EXIT(
      {
        plat::Machine m;
        FatalError("Insufficient memory for Capture buffer");
      },
      ::testing::ExitedWithCode(1), "");
}

TEST(FatalErrorTest, ScreenAndExitHook) {
  plat::Machine m;
  int code = -1;
  std::string row0;
  EndProgramHook = [&](int c) {
    code = c;
    row0 = m.screen.RowText(0);
    // A test cannot let the process end; leave through the hook's own way out.
    throw c;
  };
  try {
    FatalError("Failed to open communications port COM2.");
  } catch (int) {
  }
  EndProgramHook = nullptr;
  EXPECT_EQ(code, 1);
  EXPECT_EQ(row0.substr(0, 40), "Failed to open communications port COM2.");
  EXPECT_EQ(m.screen.CursorRow(), 1) << "a line end follows the text";
  ASSERT_EQ(m.sound.Played().size(), 1u);
  EXPECT_GE(m.clock->NowMs(), 3000u);
}

TEST(SupportTest, SmallRoutines) {
  EXPECT_EQ(DurationText(125), "2:05");
  EXPECT_EQ(DurationText(0), "0:00");
  EXPECT_EQ(DurationText(3600), "60:00");
  EXPECT_EQ(DurationText(59), "0:59");
  EXPECT_EQ(NumberOrBlank(0), "");
  EXPECT_EQ(NumberOrBlank(2400), "2400");
  EXPECT_EQ(NumberOrBlank(-5), "-5");
  EXPECT_TRUE(HasWildcards("*.ZIP"));
  EXPECT_TRUE(HasWildcards("A?.DAT"));
  EXPECT_FALSE(HasWildcards("MORDAX.DAT"));
  EXPECT_TRUE(FileExists("/"));
  EXPECT_TRUE(FileExists(TV_SOURCE_DIR "/CMakeLists.txt"));
  EXPECT_FALSE(FileExists(TV_SOURCE_DIR "/no such file"));
  EXPECT_FALSE(FileExists(""));
  EXPECT_EQ(Trim("  a b  "), "a b");
  EXPECT_EQ(Trim("   "), "");
  EXPECT_EQ(PadRight("ab", 4), "ab  ");
  EXPECT_EQ(UpperCase("/com2"), "/COM2");
  EXPECT_EQ(DefaultExtension("LOGIN", "SCR"), "LOGIN.SCR");
  EXPECT_EQ(DefaultExtension("LOGIN.TXT", "SCR"), "LOGIN.TXT");
  EXPECT_EQ(DefaultExtension("C:\\DIR.X\\LOGIN", "SCR"), "C:\\DIR.X\\LOGIN.SCR");
  EXPECT_EQ(HexWord(0x56), "0056");
  EXPECT_EQ(HexWord(0x1234), "1234");
  EXPECT_EQ(HexWord(0xABCD), "ABCD");
}

}  // namespace
