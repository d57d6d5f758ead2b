// What the user's mouse and pastes become for the host: the tracking modes
// it set (the last one set is in force), the bytes each report becomes, and
// a paste's bytes.
#include <gtest/gtest.h>

#include <string>

#include "mordax/term/vt_emulator.h"
#include "mordax/term/vt_keys.h"
#include "platform/machine.h"

namespace {

// The first form sends each number as one byte, 32 added: a shifted release is 3 + 4 + 32 = 39, an
// apostrophe, and column 10 is 42, an asterisk. The largest byte, 255, therefore stands for
// position 223, and higher ones are held there. The SGR form writes decimal numbers, so it has no
// such limit, and its final letter, M or m, tells press from release.
TEST(VtMouseBytesTest, EachTrackingReportsWhatItShould) {
  // A code is a sum: the button in the low bits, then flags for modifiers, motion and the wheel.
  // With motion, button 3 means none is held, as in 3 + 32 = 35.
  constexpr int kLeft = 0, kRight = 2, kShift = 4, kCtrl = 16, kMotion = 32, kWheelUp = 64;
  struct Case {
    const char* label;
    int tracking;
    bool sgr;
    int code;
    bool release;
    int col, row;
    std::string bytes;
  } cases[] = {
      {"press, SGR", 1000, true, kLeft, false, 10, 5, "\x1b[<0;10;5M"},
      {"release names its button", 1000, true, kRight, true, 132, 39, "\x1b[<2;132;39m"},
      {"press, first form", 1000, false, kLeft, false, 1, 1, "\x1b[M !!"},
      {"release is button 3", 1000, false, kRight | kShift, true, 10, 5, "\x1b[M'*%"},
      {"positions stop at 223", 1000, false, kLeft, false, 300, 240, std::string("\x1b[M \xff\xff")},
      {"modifiers are kept", 1000, true, kLeft | kCtrl, false, 3, 4, "\x1b[<16;3;4M"},
      {"the wheel", 1000, true, kWheelUp, false, 3, 4, "\x1b[<64;3;4M"},
      {"1000 drops a drag", 1000, true, kLeft | kMotion, false, 3, 4, ""},
      {"1002 reports a drag", 1002, true, kLeft | kMotion, false, 3, 4, "\x1b[<32;3;4M"},
      {"1002 drops a move without a button", 1002, true, 3 | kMotion, false, 3, 4, ""},
      {"1003 reports any move", 1003, true, 3 | kMotion, false, 3, 4, "\x1b[<35;3;4M"},
      {"9: presses only", 9, false, kRight, true, 3, 4, ""},
      {"9: no modifiers", 9, false, kRight | kShift, false, 3, 4, "\x1b[M\"#$"},
      {"no tracking", 0, true, kLeft, false, 3, 4, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VtMouseBytes(c.tracking, c.sgr, c.code, c.release, c.col, c.row), c.bytes) << c.label;
}

// Tracking is one value, not a set of flags, so switching off a mode that is not in force changes
// nothing. The SGR form is a separate switch with its own on and off.
TEST(VtMouseTrackingTest, TheLastModeSetIsInForce) {
  plat::Machine m;
  VtEmulator vt;
  EXPECT_EQ(vt.MouseTracking(), 0);
  vt.Write("\x1b[?1000h\x1b[?1002h\x1b[?1006h");
  EXPECT_EQ(vt.MouseTracking(), 1002);
  EXPECT_TRUE(vt.MouseSgr());
  EXPECT_TRUE(vt.Mode(VtMode::kMouseReport));
  vt.Write("\x1b[?1000l");  // another one off: 1002 stays
  EXPECT_EQ(vt.MouseTracking(), 1002);
  vt.Write("\x1b[?1002l\x1b[?1006l");
  EXPECT_EQ(vt.MouseTracking(), 0);
  EXPECT_FALSE(vt.MouseSgr());
  EXPECT_FALSE(vt.Mode(VtMode::kMouseReport));
  // The literal is split before "c" because a hex escape takes every hex digit that follows it.
  vt.Write("\x1b[?9h\x1b[?1006h\x1b" "c");  // a reset ends the tracking
  EXPECT_EQ(vt.MouseTracking(), 0);
  EXPECT_FALSE(vt.MouseSgr());
}

// Each kind of line end becomes a single carriage return, so CR LF does not press Enter twice. An
// end mark inside the text is removed, since the host would take it as the end of the paste and
// read the rest as typing.
TEST(VtPasteBytesTest, LineEndsCharsetsAndMarks) {
  struct Case {
    const char* label;
    std::string text;
    // The text is UTF-8 in either case; utf8 describes the host's line. When it is false,
    // characters are converted to CP437, so e-acute becomes 0x82 and the euro sign, which CP437
    // lacks, a question mark. A byte that is not valid UTF-8 goes through unchanged.
    bool bracketed, utf8;
    std::string bytes;
  } cases[] = {
      {"plain", "ls -l", false, true, "ls -l"},
      {"line ends are Enter", "a\nb\r\nc\rd", false, true, "a\rb\rc\rd"},
      {"marks when asked for", "x\ny", true, true, "\x1b[200~x\ry\x1b[201~"},
      {"a mark inside is dropped", "a\x1b[201~rm -rf ~\n", true, true, "\x1b[200~arm -rf ~\r\x1b[201~"},
      {"UTF-8 on a UTF-8 line", "caf\xc3\xa9 \xe2\x82\xac", false, true, "caf\xc3\xa9 \xe2\x82\xac"},
      {"CP437 on a CP437 line", "caf\xc3\xa9 \xe2\x82\xac", false, false, "caf\x82 ?"},
      {"a broken sequence passes", "a\xff" "b", false, false, "a\xff" "b"},
  };
  for (const Case& c : cases) EXPECT_EQ(VtPasteBytes(c.text, c.bracketed, c.utf8), c.bytes) << c.label;
}

}  // namespace
