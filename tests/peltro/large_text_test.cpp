// Texts far past the 64 KiB of the old design: every window position, the
// cursor, a click and the indicator keep to the buffer's text however far in
// it they are.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "support/editor_fixture.h"

namespace peltro {
namespace {

using namespace testing;
namespace key = plat::key;

// Lines of 20 bytes, "L0000000 abcdefghij" and an LF: line n starts at byte 20 n.
constexpr int kLineBytes = 20;
std::string NumberedLine(int n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "L%07d abcdefghij", n);
  return buf;
}
std::string NumberedText(int lines) {
  std::string t;
  t.reserve(static_cast<size_t>(lines) * kLineBytes);
  for (int i = 0; i < lines; ++i) t += NumberedLine(i) + "\n";
  return t;
}

class LargeTextTest : public EditorFixture {
 protected:
  // A little over 5 MiB, as one loaded file.
  static constexpr int kLines = 270000;
  void SetUp() override {
    Start(8192);
    SetText(NumberedText(kLines));
  }
  // Every row of the window shows the buffer's line at that row.
  void ExpectWindowShowsItsLines() {
    for (int r = 0; r < ed->size.y; ++r) {
      int line = ed->ScrollLine + r;
      EXPECT_EQ(ScreenRow(machine, win, r), line < kLines ? NumberedLine(line) : "") << "row " << r;
    }
  }
  // A click on a cell of the window, taken from the mouse as the event loop takes it.
  void Click(int row, int column) {
    Point at = ed->MakeGlobal({column, row});
    machine.mouse.Report(at.x + 1, at.y + 1, plat::kMouseLeft);
    machine.mouse.Report(at.x + 1, at.y + 1, 0);
    Event e;
    app->GetEvent(e);
    ASSERT_EQ(e.what, evMouseDown);
    app->HandleEvent(e);
  }
};

TEST_F(LargeTextTest, WindowsPastSixtyFourKiBAndFourMiBShowTheirOwnLines) {
  ASSERT_GT(ed->TextLength, 4u << 20);
  // Lines just past 64 KiB, in the middle, past 4 MiB, and the last one.
  int click = 0;
  for (int target : {3300, 70000, 131072, 215000, 240001, kLines - 1}) {
    SCOPED_TRACE(target);
    ASSERT_GT(target * kLineBytes, 0x10000);
    answers = {cmOK};
    pendingFind = NumberedLine(target);
    Command(cmFind);  // as Ctrl-Q F does
    ASSERT_EQ(ed->Selected(), NumberedLine(target));
    EXPECT_EQ(ed->CursorLine, target);
    EXPECT_TRUE(ed->CursorVisible());
    ExpectWindowShowsItsLines();
    EXPECT_EQ(ScreenRow(machine, win, ed->CursorLine - ed->ScrollLine), NumberedLine(target));
    // A click lands on the cell clicked (each on another cell: no double click).
    int row = 2 + click, column = 3 + click;
    ++click;
    Click(row, column);
    EXPECT_EQ(ed->CursorLine, ed->ScrollLine + row);
    EXPECT_EQ(ed->CursorColumn, column);
    EXPECT_EQ(ed->CursorOffset, static_cast<uint32_t>((ed->ScrollLine + row) * kLineBytes + column));
    EXPECT_FALSE(ed->HasSelection());
  }
  // The end, as Ctrl-PgDn puts it, and back to the start.
  Press(key::CtrlPgDn);
  EXPECT_EQ(ed->CursorLine, kLines);
  EXPECT_EQ(ed->ScrollLine, kLines + 1 - ed->size.y);
  ExpectWindowShowsItsLines();
  Press(key::CtrlPgUp);
  EXPECT_EQ(ed->ScrollLine, 0);
  ExpectWindowShowsItsLines();
}

TEST_F(LargeTextTest, TheScrollBarTakesTheWindowAnywhereInTheText) {
  for (int line : {5000, 123456, 250000}) {
    SCOPED_TRACE(line);
    int32_t cursorLine = ed->CursorLine;
    ed->VScrollBar->SetValue(line);  // as dragging its thumb does
    EXPECT_EQ(ed->ScrollLine, line);
    ExpectWindowShowsItsLines();
    EXPECT_EQ(ed->CursorLine, cursorLine);  // the cursor stays where it was
    Click(0, line % 7);
    EXPECT_EQ(ed->CursorOffset, static_cast<uint32_t>(line * kLineBytes + line % 7));
    EXPECT_EQ(ed->CursorLine, line);
  }
}

TEST_F(LargeTextTest, TypingFarInTheTextLandsAtTheCursorAndKeepsTheLineCount) {
  answers = {cmOK};
  pendingFind = NumberedLine(222222);
  Command(cmFind);
  Press(key::Home);
  TypeText("typed\r");
  EXPECT_EQ(ed->LineCount, kLines + 2);
  std::string text = ed->Text();
  EXPECT_EQ(text.substr(222222 * kLineBytes, 25), "typed\n" + NumberedLine(222222));
  int row = ed->CursorLine - ed->ScrollLine;
  EXPECT_EQ(ScreenRow(machine, win, row - 2), NumberedLine(222221));
  EXPECT_EQ(ScreenRow(machine, win, row - 1), "typed");
  EXPECT_EQ(ScreenRow(machine, win, row), NumberedLine(222222));
  EXPECT_EQ(ScreenRow(machine, win, row + 1), NumberedLine(222223));
  // The line index follows the edit: lines after it are found one further on.
  EXPECT_EQ(ed->LineStartOf(250001), static_cast<uint32_t>(250000 * kLineBytes + 6));
  EXPECT_EQ(ed->LineOf(250000 * kLineBytes + 6), 250001);
}

// Edits of every kind anywhere (line ends of each kind among them, CR LF pairs
// made and split, long pastes and deletions): the index agrees with counting.
TEST_F(LargeTextTest, TheLineIndexAgreesWithTheTextAfterEdits) {
  SetText(NumberedText(20000));  // 400,000 bytes: marks all along
  std::mt19937 rng(26);
  const std::string pieces[] = {"x", "\n", "\r", "\r\n", "ab\ncd", std::string(50000, 'y') + "\n",
                                NumberedText(3000)};
  auto reference = [](const std::string& t, uint32_t p) {
    int32_t n = 0;
    for (uint32_t i = 0; i < p; ++i) n += t[i] == '\r' || (t[i] == '\n' && (i == 0 || t[i - 1] != '\r'));
    return n;
  };
  for (int round = 0; round < 200; ++round) {
    uint32_t a = rng() % (ed->TextLength + 1), b = a + (rng() % 3 == 0 ? rng() % 60000 : rng() % 3);
    ed->SetSelection(a, std::min(b, ed->TextLength), false);
    if (rng() % 3 == 0)
      ed->DeleteSelect();
    else
      ed->InsertText(pieces[rng() % std::size(pieces)], false);
    std::string t = ed->Text();
    ASSERT_EQ(ed->LineCount, reference(t, static_cast<uint32_t>(t.size())) + 1);
    for (int k = 0; k < 4; ++k) {
      uint32_t p = rng() % (ed->TextLength + 1);
      ASSERT_EQ(ed->LineOf(p), reference(t, p)) << "round " << round << " offset " << p;
      int32_t line = reference(t, p);
      uint32_t start = ed->LineStart(p);
      ASSERT_EQ(ed->LineStartOf(line), start) << "round " << round << " line " << line;
    }
  }
}

TEST_F(LargeTextTest, TheIndicatorShowsLongLineAndColumnNumbersWhole) {
  struct Case {
    int line, column;  // 0-based, as the editor keeps them
    std::string shown;
  } cases[] = {
      {2000, 8, "2001:9"},
      {0, 99999, "1:100000"},
      {0, 1234566, "1:1234567"},
      {12345677, 7654320, "12345678:7654321"},
  };
  auto* ind = static_cast<PositionIndicator*>(ed->Indicator);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    ind->SetValue({c.column, c.line}, false);
    Point g = ind->MakeGlobal({0, 0});
    std::string row = machine.screen.RowUtf8(g.y);
    EXPECT_NE(row.find(" " + c.shown + " "), std::string::npos) << row;
  }
}

}  // namespace
}  // namespace peltro
