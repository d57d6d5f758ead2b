// The PC text screen held in memory: rows of cells of a CP437 character and an
// attribute byte, a cursor and its shape. It is the programs' "video memory";
// the terminal renderer copies it to the user's terminal. MORDAX's is the PC's
// 80x25; PELTRO's takes the terminal's size.
//
// A cell may hold a Unicode character instead of a CP437 one (a UTF-8 text),
// with up to kMaxMarks combining marks drawn on it (the terminal combines
// them); a double-width character takes two cells, the second marked as its
// right half. Writing over either half of one blanks the other half.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

constexpr int kScreenCols = 80;
constexpr int kScreenRows = 25;

struct Cell {
  enum : uint8_t { kNarrow = 0, kWideLeft = 1, kWideRight = 2 };
  uint8_t ch = ' ';    // the CP437 byte; for a Unicode cell its CP437 form, or '?'
  uint8_t attr = 0x07;
  uint8_t wide = kNarrow;
  char32_t uc = 0;     // a Unicode character shown instead of ch (0: a CP437 cell)
  static constexpr int kMaxMarks = 2;
  char32_t marks[kMaxMarks] = {};  // combining marks on uc, the unused ones 0
  bool operator==(const Cell&) const = default;
  std::u32string_view Marks() const {
    int n = 0;
    while (n < kMaxMarks && marks[n]) ++n;
    return {marks, static_cast<size_t>(n)};
  }
  // The character the cell shows.
  char32_t Glyph() const;
};

// A saved rectangle of cells (what a pop-up window covers).
struct SavedRect {
  int top = 0, left = 0, bottom = -1, right = -1;  // 0-based, inclusive
  std::vector<Cell> cells;
};

class TextScreen {
 public:
  explicit TextScreen(int rows = kScreenRows, int cols = kScreenCols);

  int Rows() const { return rows_; }
  int Cols() const { return cols_; }
  // A new size: what fits stays where it was, the rest is blank.
  void Resize(int rows, int cols);

  // All coordinates are 0-based; writes outside are clipped.
  Cell Get(int row, int col) const;
  void Put(int row, int col, uint8_t ch, uint8_t attr) {
    if (!Inside(row, col)) return;
    Unpair(row, col);
    At(row, col) = Cell{ch, attr};
    ++version_;
  }
  // A Unicode character with the combining marks drawn on it (those past
  // Cell::kMaxMarks are left out); returns the cells it took (2 for a wide
  // one, 0 when clipped). A wide character that does not fit at the right edge
  // is a blank.
  int PutChar(int row, int col, char32_t cp, uint8_t attr, std::u32string_view marks = {});
  void PutAttr(int row, int col, uint8_t attr);
  // Writes CP437 bytes from (row, col) along the row, clipped at the right edge.
  void Write(int row, int col, std::string_view text, uint8_t attr);
  void Fill(int top, int left, int bottom, int right, uint8_t ch, uint8_t attr);
  void Clear(uint8_t attr = 0x07) { Fill(0, 0, rows_ - 1, cols_ - 1, ' ', attr); }
  // Scrolls the rectangle up (lines > 0) or down (lines < 0), filling with blanks.
  void Scroll(int top, int left, int bottom, int right, int lines, uint8_t attr);

  SavedRect Save(int top, int left, int bottom, int right) const;
  void Restore(const SavedRect& saved);

  // The row's characters as CP437 bytes (one a cell, trailing blanks kept).
  std::string RowText(int row) const;
  // The row as the user sees it, in UTF-8 (a wide character once, marks after their character).
  std::string RowUtf8(int row) const;

  void SetCursor(int row, int col) {
    row = std::clamp(row, 0, rows_ - 1);
    col = std::clamp(col, 0, cols_ - 1);
    if (row == cursor_row_ && col == cursor_col_) return;  // no change, nothing to redraw
    cursor_row_ = row;
    cursor_col_ = col;
    ++version_;
  }
  int CursorRow() const { return cursor_row_; }
  int CursorCol() const { return cursor_col_; }
  // Scan lines of the cursor as the BIOS sets them; start > end or start bit 5 hides it.
  void SetCursorShape(uint8_t start, uint8_t end);
  uint8_t CursorStart() const { return cursor_start_; }
  uint8_t CursorEnd() const { return cursor_end_; }
  bool CursorVisible() const { return (cursor_start_ & 0x20) == 0 && cursor_start_ <= cursor_end_; }
  void HideCursor() { SetCursorShape(0x20, 0x00); }
  void NormalCursor() { SetCursorShape(6, 7); }

  // A top row the renderer may fold away on a terminal one row short of the
  // screen (MORDAX's status line at 80x24): marked with what it shows now, it
  // folds while it shows that or one of the few marked before it (what a
  // closed pop-up puts back); anything else there (a message, a prompt)
  // shows, and the last row goes out of sight instead.
  void MarkTopRowFoldable();
  bool TopRowFoldable() const { return foldable_; }
  bool TopRowFolds() const;

  // Raised on every change, so a renderer knows when to look.
  uint64_t Version() const { return version_; }
  // Row after row, Cols() cells each.
  const std::vector<Cell>& Cells() const { return cells_; }

 private:
  bool Inside(int row, int col) const { return row >= 0 && row < rows_ && col >= 0 && col < cols_; }
  Cell& At(int row, int col) { return cells_[static_cast<size_t>(row) * cols_ + col]; }
  // Before a cell is overwritten: the other half of a wide character there goes blank.
  void Unpair(int row, int col) {
    if (At(row, col).wide != Cell::kNarrow) UnpairWide(row, col);
  }
  void UnpairWide(int row, int col);
  // After a block of cells changed: halves cut off at its edges go blank.
  void MendEdges(int top, int left, int bottom, int right);

  int rows_, cols_;
  std::vector<Cell> cells_;
  int cursor_row_ = 0, cursor_col_ = 0;
  uint8_t cursor_start_ = 6, cursor_end_ = 7;
  uint64_t version_ = 0;
  bool foldable_ = false;
  std::vector<std::vector<Cell>> folded_rows_;  // the latest first
};

}  // namespace plat
