// The PC text screen held in memory: 80x25 cells of a CP437 character and an
// attribute byte, a cursor and its shape. It is the programs' "video memory";
// the terminal renderer copies it to the user's terminal.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

constexpr int kScreenCols = 80;
constexpr int kScreenRows = 25;

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

// A saved rectangle of cells (what a pop-up window covers).
struct SavedRect {
  int top = 0, left = 0, bottom = -1, right = -1;  // 0-based, inclusive
  std::vector<Cell> cells;
};

class TextScreen {
 public:
  TextScreen();

  // All coordinates are 0-based (row 0..24, column 0..79); writes outside are clipped.
  Cell Get(int row, int col) const;
  void Put(int row, int col, uint8_t ch, uint8_t attr);
  void PutAttr(int row, int col, uint8_t attr);
  // Writes CP437 bytes from (row, col) along the row, clipped at the right edge.
  void Write(int row, int col, std::string_view text, uint8_t attr);
  void Fill(int top, int left, int bottom, int right, uint8_t ch, uint8_t attr);
  void Clear(uint8_t attr = 0x07) { Fill(0, 0, kScreenRows - 1, kScreenCols - 1, ' ', attr); }
  // Scrolls the rectangle up (lines > 0) or down (lines < 0), filling with blanks.
  void Scroll(int top, int left, int bottom, int right, int lines, uint8_t attr);

  SavedRect Save(int top, int left, int bottom, int right) const;
  void Restore(const SavedRect& saved);

  // The row's characters as CP437 bytes (80 of them, trailing blanks kept).
  std::string RowText(int row) const;

  void SetCursor(int row, int col);
  int CursorRow() const { return cursor_row_; }
  int CursorCol() const { return cursor_col_; }
  // Scan lines of the cursor as the BIOS sets them; start > end or start bit 5 hides it.
  void SetCursorShape(uint8_t start, uint8_t end);
  uint8_t CursorStart() const { return cursor_start_; }
  uint8_t CursorEnd() const { return cursor_end_; }
  bool CursorVisible() const { return (cursor_start_ & 0x20) == 0 && cursor_start_ <= cursor_end_; }
  void HideCursor() { SetCursorShape(0x20, 0x00); }
  void NormalCursor() { SetCursorShape(6, 7); }

  // Raised on every change, so a renderer knows when to look.
  uint64_t Version() const { return version_; }
  const std::array<Cell, kScreenRows * kScreenCols>& Cells() const { return cells_; }

 private:
  std::array<Cell, kScreenRows * kScreenCols> cells_;
  int cursor_row_ = 0, cursor_col_ = 0;
  uint8_t cursor_start_ = 6, cursor_end_ = 7;
  uint64_t version_ = 0;
};

}  // namespace plat
