#include "platform/render.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/cp437.h"

namespace {

using plat::CellColor;
using plat::CursorMode;

// Records what the renderer sends.
class RecordingTarget : public plat::RenderTarget {
 public:
  struct Put {
    int row, col;
    char32_t ch;
    CellColor color;
    std::u32string marks;
  };
  int rows = 25, cols = 80;
  std::vector<Put> puts;
  int clears = 0, flushes = 0;
  std::vector<std::string> notices;
  int cursor_row = -1, cursor_col = -1;
  CursorMode cursor_mode = CursorMode::kNormal;

  void GetSize(int& r, int& c) override {
    r = rows;
    c = cols;
  }
  void Clear() override { ++clears; }
  void PutCell(int row, int col, char32_t ch, std::u32string_view marks, CellColor color) override {
    puts.push_back({row, col, ch, color, std::u32string(marks)});
  }
  void SetCursor(int row, int col, CursorMode mode) override {
    cursor_row = row;
    cursor_col = col;
    cursor_mode = mode;
  }
  void ShowNotice(std::string_view text) override { notices.emplace_back(text); }
  void Flush() override { ++flushes; }
  void Reset() {
    puts.clear();
    clears = flushes = 0;
    notices.clear();
  }
};

TEST(Cp437Test, EveryByteHasItsOwnGlyph) {
  std::set<char32_t> seen;
  for (int i = 1; i < 256; ++i) seen.insert(plat::Cp437ToUnicode(static_cast<uint8_t>(i)));
  EXPECT_EQ(seen.size(), 255u);  // 0 shows as a blank like 0x20; every other byte differs
  struct Case {
    uint8_t ch;
    char32_t cp;
  } cases[] = {
      {0x00, U' '},    {0x01, U'\u263A'}, {0x07, U'\u2022'}, {0x0D, U'\u266A'}, {0x1A, U'\u2192'},
      {0x1B, U'\u2190'}, {0x41, U'A'},    {0x7F, U'\u2302'}, {0x80, U'\u00C7'}, {0x9E, U'\u20A7'},
      {0xB0, U'\u2591'}, {0xB3, U'\u2502'}, {0xC4, U'\u2500'}, {0xC9, U'\u2554'}, {0xCD, U'\u2550'},
      {0xDB, U'\u2588'}, {0xE1, U'\u00DF'}, {0xE6, U'\u00B5'}, {0xF9, U'\u2219'}, {0xFE, U'\u25A0'},
      {0xFF, U'\u00A0'},
  };
  for (const Case& c : cases) EXPECT_EQ(plat::Cp437ToUnicode(c.ch), c.cp) << int(c.ch);
}

TEST(Cp437Test, RoundTripsThroughUtf8) {
  std::string all;
  for (int i = 1; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(plat::Utf8ToCp437(plat::Cp437ToUtf8(all)), all);
  EXPECT_EQ(plat::Cp437ToUtf8("\xC9\xCD\xBB"), "\u2554\u2550\u2557");
  EXPECT_EQ(plat::Utf8ToCp437("caf\u00e9 \u20ac"), "caf\x82 ?");  // no euro sign in CP437
  EXPECT_EQ(plat::UnicodeToCp437(U'\u263A'), 0x01);
  EXPECT_EQ(plat::UnicodeToCp437(U'x'), 'x');
  EXPECT_EQ(plat::UnicodeToCp437(U'\u20AC'), -1);
}

TEST(AttrToColorTest, PcColoursBecomeAnsiColours) {
  struct Case {
    uint8_t attr;
    uint8_t fg, bg;
  } cases[] = {
      {0x07, 7, 0},   // light grey on black
      {0x1F, 15, 4},  // bright white on blue (the status line)
      {0x01, 4, 0},   // blue
      {0x04, 1, 0},   // red
      {0x06, 3, 0},   // brown is dark yellow
      {0x0E, 11, 0},  // yellow
      {0x09, 12, 0},  // light blue
      {0x4E, 11, 1},  // yellow on red
      {0x30, 0, 6},   // black on cyan
      {0x70, 0, 7},   // black on light grey
      {0x8F, 15, 8},  // blink: bright background (black becomes dark grey)
      {0xC7, 7, 9},   // blink on red: bright red background
      {0xF0, 0, 15},
  };
  for (const Case& c : cases) {
    CellColor got = plat::AttrToColor(c.attr);
    EXPECT_EQ(got.fg, c.fg) << std::hex << int(c.attr);
    EXPECT_EQ(got.bg, c.bg) << std::hex << int(c.attr);
  }
  EXPECT_EQ(plat::CursorModeOf(6, 7), CursorMode::kNormal);
  EXPECT_EQ(plat::CursorModeOf(0, 7), CursorMode::kBlock);
  EXPECT_EQ(plat::CursorModeOf(0x20, 0), CursorMode::kHidden);
  EXPECT_EQ(plat::CursorModeOf(7, 6), CursorMode::kHidden);
}

TEST(RendererTest, FirstUpdateDrawsEverythingThenOnlyChanges) {
  plat::TextScreen screen;
  RecordingTarget target;
  plat::Renderer r(target);
  ASSERT_TRUE(r.Update(screen));
  EXPECT_EQ(target.clears, 1);
  EXPECT_EQ(target.puts.size(), 80u * 25u);
  EXPECT_EQ(target.flushes, 1);

  target.Reset();
  EXPECT_FALSE(r.Update(screen));  // nothing changed: nothing sent, no flush
  EXPECT_TRUE(target.puts.empty());
  EXPECT_EQ(target.flushes, 0);

  screen.Write(3, 10, "\xC9\xCD", 0x1F);
  screen.Put(24, 79, 0x01, 0x8E);
  screen.Write(0, 0, " ", 0x07);  // written, but the same as before
  target.Reset();
  ASSERT_TRUE(r.Update(screen));
  ASSERT_EQ(target.puts.size(), 3u);
  EXPECT_EQ(target.clears, 0);
  EXPECT_EQ(target.puts[0].row, 3);
  EXPECT_EQ(target.puts[0].col, 10);
  EXPECT_EQ(target.puts[0].ch, U'\u2554');
  EXPECT_EQ(target.puts[0].color, (CellColor{15, 4}));
  EXPECT_EQ(target.puts[1].ch, U'\u2550');
  EXPECT_EQ(target.puts[2].row, 24);
  EXPECT_EQ(target.puts[2].col, 79);
  EXPECT_EQ(target.puts[2].ch, U'\u263A');
  EXPECT_EQ(target.puts[2].color, (CellColor{11, 8}));
  EXPECT_EQ(r.DrawnVersion(), screen.Version());
}

TEST(RendererTest, CursorMovesAndShapesAreSent) {
  plat::TextScreen screen;
  RecordingTarget target;
  plat::Renderer r(target);
  r.Update(screen);
  screen.SetCursor(12, 40);
  target.Reset();
  ASSERT_TRUE(r.Update(screen));
  EXPECT_TRUE(target.puts.empty());
  EXPECT_EQ(target.cursor_row, 12);
  EXPECT_EQ(target.cursor_col, 40);
  EXPECT_EQ(target.cursor_mode, CursorMode::kNormal);
  screen.HideCursor();
  ASSERT_TRUE(r.Update(screen));
  EXPECT_EQ(target.cursor_mode, CursorMode::kHidden);
  screen.SetCursorShape(0, 7);
  ASSERT_TRUE(r.Update(screen));
  EXPECT_EQ(target.cursor_mode, CursorMode::kBlock);
}

TEST(RendererTest, SmallTerminalGetsANoticeAndARedrawWhenLargeAgain) {
  plat::TextScreen screen;
  RecordingTarget target;
  plat::Renderer r(target);
  r.Update(screen);
  target.rows = 24;
  target.cols = 100;
  target.Reset();
  screen.Write(5, 5, "hidden while small", 0x07);
  ASSERT_TRUE(r.Update(screen));
  ASSERT_EQ(target.notices.size(), 1u);
  EXPECT_NE(target.notices[0].find("100x24"), std::string::npos);
  EXPECT_NE(target.notices[0].find("80x25"), std::string::npos);
  EXPECT_TRUE(target.puts.empty());
  screen.Write(6, 5, "more", 0x07);
  EXPECT_FALSE(r.Update(screen));  // the notice stays; nothing drawn under it
  EXPECT_EQ(target.notices.size(), 1u);
  target.cols = 60;  // smaller still: the notice says so
  ASSERT_TRUE(r.Update(screen));
  EXPECT_EQ(target.notices.size(), 2u);

  target.rows = 30;
  target.cols = 120;
  target.Reset();
  ASSERT_TRUE(r.Update(screen));
  EXPECT_EQ(target.clears, 1);
  EXPECT_EQ(target.puts.size(), 80u * 25u);  // everything again
}

TEST(RendererTest, InvalidateRedrawsEverything) {
  plat::TextScreen screen;
  RecordingTarget target;
  plat::Renderer r(target);
  r.Update(screen);
  r.Invalidate();
  target.Reset();
  ASSERT_TRUE(r.Update(screen));
  EXPECT_EQ(target.clears, 1);
  EXPECT_EQ(target.puts.size(), 80u * 25u);
}

}  // namespace

namespace {

TEST(ColorDepthTest, EightColourTerminalsGetColourWithBoldForBright) {
  // TERM=linux and putty have 8 colours and 64 pairs; xterm-256color 256 and 65536.
  EXPECT_EQ(plat::ColorDepth(8, 64, true), 8);
  EXPECT_EQ(plat::ColorDepth(8, 64, false), 0);  // without pair 0 to spare, 64 pairs are one short
  EXPECT_EQ(plat::ColorDepth(8, 65, false), 8);
  EXPECT_EQ(plat::ColorDepth(256, 65536, true), 16);
  EXPECT_EQ(plat::ColorDepth(16, 256, true), 16);
  EXPECT_EQ(plat::ColorDepth(16, 256, false), 8);
  EXPECT_EQ(plat::ColorDepth(2, 0, true), 0);

  struct Case {
    CellColor color;
    int depth;
    plat::TerminalColors want;
  } cases[] = {
      {{7, 0}, 8, {0, 7, 0, false, false}},     // white on black is pair 0
      {{15, 4}, 8, {8 * 0 + 4, 7, 4, true, false}},  // bright white on blue: white, bold
      {{11, 1}, 8, {8 * 4 + 1, 3, 1, true, false}},
      {{0, 7}, 8, {8 * 7 + 7, 0, 7, false, false}},
      {{15, 8}, 8, {0, 7, 0, true, false}},     // a bright background is lost on 8 colours
      {{15, 4}, 16, {16 * 8 + 4, 15, 4, false, false}},
      {{7, 0}, 16, {0, 7, 0, false, false}},
      {{8, 15}, 16, {16 * 15 + 15, 8, 15, false, false}},
      {{15, 4}, 0, {0, 7, 0, true, true}},      // no colour: a coloured background is reverse
      {{7, 0}, 0, {0, 7, 0, false, false}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(plat::TerminalColorsFor(c.color, c.depth, true), c.want)
        << int(c.color.fg) << "/" << int(c.color.bg) << " depth " << c.depth;
  // Every pair is in range and different colours never share one.
  for (int depth : {8, 16}) {
    std::set<int> pairs;
    for (int fg = 0; fg < depth; ++fg)
      for (int bg = 0; bg < depth; ++bg) {
        auto t = plat::TerminalColorsFor({static_cast<uint8_t>(fg), static_cast<uint8_t>(bg)}, depth, true);
        EXPECT_LT(t.pair, depth == 8 ? 64 : 256);
        pairs.insert(t.pair);
      }
    EXPECT_EQ(pairs.size(), static_cast<size_t>(depth * depth));
  }
  EXPECT_EQ(plat::TerminalColorsFor({7, 0}, 8, false).pair, 1);  // pair 0 kept as the terminal's own
}

TEST(TextScreenTest, UnicodeCellsAndWideCharacters) {
  plat::TextScreen s;
  EXPECT_EQ(s.PutChar(2, 0, U'\u00fc', 0x07), 1);  // ü (CP437 has it)
  EXPECT_EQ(s.Get(2, 0).uc, U'\u00fc');
  EXPECT_EQ(s.Get(2, 0).ch, 0x81);
  EXPECT_EQ(s.PutChar(2, 1, U'\u20ac', 0x1F), 1);  // € (CP437 lacks it)
  EXPECT_EQ(s.Get(2, 1).ch, '?');
  EXPECT_EQ(s.Get(2, 1).Glyph(), U'\u20ac');
  EXPECT_EQ(s.PutChar(2, 2, U'\u4e2d', 0x07), 2);  // 中 takes two cells
  EXPECT_EQ(s.Get(2, 2).wide, plat::Cell::kWideLeft);
  EXPECT_EQ(s.Get(2, 3).wide, plat::Cell::kWideRight);
  EXPECT_EQ(s.RowUtf8(2).substr(0, 9), "\u00fc\u20ac\u4e2d ");
  EXPECT_EQ(s.RowText(2).substr(0, 4), "\x81??\x20");
  // Writing over either half blanks the other.
  s.Put(2, 3, 'x', 0x07);
  EXPECT_EQ(s.Get(2, 2), (plat::Cell{' ', 0x07}));
  EXPECT_EQ(s.PutChar(2, 2, U'\u4e2d', 0x07), 2);
  s.Write(2, 2, "y", 0x07);
  EXPECT_EQ(s.Get(2, 3), (plat::Cell{' ', 0x07}));
  // A wide character at the right edge does not fit: a blank.
  EXPECT_EQ(s.PutChar(0, 79, U'\u4e2d', 0x07), 1);
  EXPECT_EQ(s.Get(0, 79), (plat::Cell{' ', 0x07}));
  // Controls show their PC glyphs; C1 controls and lone combining marks a replacement.
  s.PutChar(1, 0, U'\x01', 0x07);
  EXPECT_EQ(s.Get(1, 0), (plat::Cell{0x01, 0x07}));
  s.PutChar(1, 1, U'\u0085', 0x07);
  EXPECT_EQ(s.Get(1, 1).Glyph(), U'\ufffd');
  s.PutChar(1, 2, U'\u0301', 0x07);
  EXPECT_EQ(s.Get(1, 2).Glyph(), U'\ufffd');
  // A fill or scroll that cuts a wide character leaves no half behind.
  s.PutChar(5, 10, U'\u4e2d', 0x07);
  s.Fill(5, 11, 5, 20, '.', 0x07);
  EXPECT_EQ(s.Get(5, 10), (plat::Cell{' ', 0x07}));
  s.PutChar(6, 10, U'\u4e2d', 0x07);
  s.Scroll(0, 0, 24, 10, 1, 0x07);  // row 6's left half moves up without its right half
  EXPECT_EQ(s.Get(5, 10).wide, plat::Cell::kNarrow);
  EXPECT_EQ(s.Get(6, 11).wide, plat::Cell::kNarrow);
}

// Combining marks go to the terminal with the character that carries them,
// and a change of marks alone is a change of the cell.
TEST(RendererTest, CombiningMarksAreSentWithTheirCharacter) {
  plat::TextScreen screen;
  RecordingTarget t;
  plat::Renderer r(t);
  r.Update(screen);
  t.Reset();
  screen.PutChar(2, 3, U'e', 0x07, U"\u0301");
  screen.PutChar(2, 4, U'\u4e2d', 0x07, U"\u0323\u0301\u0308");
  EXPECT_EQ(screen.RowUtf8(2).substr(3, 10), "e\u0301\u4e2d\u0323\u0301");
  r.Update(screen);
  ASSERT_EQ(t.puts.size(), 2u);
  EXPECT_EQ(t.puts[0].ch, U'e');
  EXPECT_EQ(t.puts[0].marks, U"\u0301");
  EXPECT_EQ(t.puts[1].ch, U'\u4e2d');
  EXPECT_EQ(t.puts[1].marks, U"\u0323\u0301");  // as many as a cell keeps
  t.Reset();
  screen.PutChar(2, 3, U'e', 0x07);
  r.Update(screen);
  ASSERT_EQ(t.puts.size(), 1u);
  EXPECT_EQ(t.puts[0].marks, U"");
}

// A cursor put where it already is changes nothing a renderer must send (a
// program that sets it on every turn of its loop would never be idle otherwise).
TEST(TextScreenTest, TheCursorSetAgainAsItIsIsNoChange) {
  plat::TextScreen s;
  s.SetCursor(3, 4);
  s.SetCursorShape(6, 7);
  uint64_t v = s.Version();
  s.SetCursor(3, 4);
  s.SetCursorShape(6, 7);
  EXPECT_EQ(s.Version(), v);
  s.SetCursor(3, 5);
  EXPECT_GT(s.Version(), v);
  v = s.Version();
  s.SetCursorShape(0, 7);
  EXPECT_GT(s.Version(), v);
}

TEST(TextScreenTest, ResizeKeepsWhatFits) {
  plat::TextScreen s;
  EXPECT_EQ(s.Rows(), 25);
  EXPECT_EQ(s.Cols(), 80);
  s.Write(0, 0, "top left", 0x1F);
  s.Put(24, 79, '!', 0x07);
  s.PutChar(3, 78, U'\u4e2d', 0x07);
  s.SetCursor(24, 79);
  uint64_t v = s.Version();
  s.Resize(40, 120);
  EXPECT_GT(s.Version(), v);
  EXPECT_EQ(s.Rows(), 40);
  EXPECT_EQ(s.Cols(), 120);
  EXPECT_EQ(s.Cells().size(), 40u * 120u);
  EXPECT_EQ(s.RowText(0).substr(0, 8), "top left");
  EXPECT_EQ(s.Get(24, 79).ch, '!');
  EXPECT_EQ(s.Get(39, 119), plat::Cell{});
  s.Put(39, 119, '#', 0x07);
  EXPECT_EQ(s.Get(39, 119).ch, '#');
  s.Resize(24, 79);  // the wide character at 78 loses its right half: a blank
  EXPECT_EQ(s.Get(3, 78), (plat::Cell{' ', 0x07}));
  EXPECT_EQ(s.CursorRow(), 23);
  EXPECT_EQ(s.CursorCol(), 78);
  EXPECT_EQ(s.RowText(0).size(), 79u);
}

TEST(RendererTest, UnicodeAndWideCellsAreSentOnce) {
  plat::TextScreen screen;
  RecordingTarget target;
  plat::Renderer r(target);
  r.Update(screen);
  screen.PutChar(1, 0, U'\u03a9', 0x07);
  screen.PutChar(1, 1, U'\u4e2d', 0x07);
  target.Reset();
  r.Update(screen);
  ASSERT_EQ(target.puts.size(), 2u);  // the right half is covered by the left
  EXPECT_EQ(target.puts[0].ch, U'\u03a9');
  EXPECT_EQ(target.puts[1].col, 1);
  EXPECT_EQ(target.puts[1].ch, U'\u4e2d');
  screen.Put(1, 2, 'x', 0x07);  // over the right half: both columns are sent anew
  target.Reset();
  r.Update(screen);
  ASSERT_EQ(target.puts.size(), 2u);
  EXPECT_EQ(target.puts[0].ch, U' ');
  EXPECT_EQ(target.puts[1].ch, U'x');
}

TEST(RendererTest, AScreenOfAnySizeAndItsNotice) {
  plat::TextScreen screen(24, 80);
  RecordingTarget target;
  target.rows = 24;
  plat::Renderer r(target);
  ASSERT_TRUE(r.Update(screen));
  EXPECT_TRUE(target.notices.empty());
  EXPECT_FALSE(r.ShowingNotice());
  EXPECT_EQ(target.puts.size(), 24u * 80u);
  screen.Resize(40, 120);
  target.Reset();
  r.Update(screen);  // the terminal has not grown yet
  ASSERT_EQ(target.notices.size(), 1u);
  EXPECT_EQ(target.notices[0], "This terminal is 80x24; please make it at least 120x40.");
  EXPECT_TRUE(r.ShowingNotice());
  target.rows = 40;
  target.cols = 120;
  target.Reset();
  r.Update(screen);
  EXPECT_FALSE(r.ShowingNotice());
  EXPECT_EQ(target.clears, 1);
  EXPECT_EQ(target.puts.size(), 40u * 120u);
  EXPECT_EQ(target.puts.back().row, 39);
  EXPECT_EQ(target.puts.back().col, 119);
}

}  // namespace

namespace {

// Which screen row's text the target shows on its row (by the first column's character).
char ShownAt(const RecordingTarget& t, int row) {
  char c = 0;
  for (const auto& p : t.puts)
    if (p.row == row && p.col == 0) c = static_cast<char>(p.ch);
  return c;
}

// One row short of the screen: the marked top row folds away while it shows
// what was marked (or an earlier mark); anything else there shows and the last
// row goes instead; two rows short is the notice.
TEST(RendererTest, AFoldableTopRowGoesOnATerminalOneRowShort) {
  plat::TextScreen screen;
  for (int r = 0; r < 25; ++r) screen.Write(r, 0, std::string(1, static_cast<char>('A' + r)), 0x07);
  RecordingTarget target;
  target.rows = 24;
  plat::Renderer r(target);
  r.Update(screen);
  ASSERT_EQ(target.notices.size(), 1u) << "nothing marked: too small";
  EXPECT_NE(target.notices[0].find("80x25"), std::string::npos);

  screen.MarkTopRowFoldable();  // row 0 shows "A"
  target.Reset();
  ASSERT_TRUE(r.Update(screen));
  EXPECT_TRUE(target.notices.empty());
  EXPECT_EQ(r.FirstRowShown(), 1);
  EXPECT_EQ(ShownAt(target, 0), 'B');
  EXPECT_EQ(ShownAt(target, 23), 'Y');
  EXPECT_EQ(target.puts.size(), 80u * 24u);
  screen.SetCursor(0, 5);  // the cursor on the folded row is hidden
  r.Update(screen);
  EXPECT_EQ(target.cursor_mode, CursorMode::kHidden);

  screen.Write(0, 0, "M", 0x07);  // a message: the top row shows, the last goes
  target.Reset();
  ASSERT_TRUE(r.Update(screen));
  EXPECT_EQ(r.FirstRowShown(), 0);
  EXPECT_EQ(ShownAt(target, 0), 'M');
  EXPECT_EQ(ShownAt(target, 23), 'X');
  EXPECT_EQ(target.clears, 1);
  screen.MarkTopRowFoldable();  // "M" marked too; "A" put back folds again
  screen.Write(0, 0, "A", 0x07);
  r.Update(screen);
  EXPECT_EQ(r.FirstRowShown(), 1);

  target.rows = 25;  // room for all: nothing folds
  target.Reset();
  r.Update(screen);
  EXPECT_EQ(r.FirstRowShown(), 0);
  EXPECT_EQ(ShownAt(target, 24), 'Y');
  target.rows = 23;
  target.Reset();
  r.Update(screen);
  ASSERT_EQ(target.notices.size(), 1u);
  EXPECT_NE(target.notices[0].find("at least 80x24"), std::string::npos) << target.notices[0];
}

}  // namespace
