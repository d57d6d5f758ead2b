#include "platform/screen.h"

#include <algorithm>

namespace plat {

namespace {
bool Inside(int row, int col) { return row >= 0 && row < kScreenRows && col >= 0 && col < kScreenCols; }
}  // namespace

TextScreen::TextScreen() { cells_.fill(Cell{}); }

Cell TextScreen::Get(int row, int col) const {
  return Inside(row, col) ? cells_[row * kScreenCols + col] : Cell{};
}

void TextScreen::Put(int row, int col, uint8_t ch, uint8_t attr) {
  if (!Inside(row, col)) return;
  cells_[row * kScreenCols + col] = Cell{ch, attr};
  ++version_;
}

void TextScreen::PutAttr(int row, int col, uint8_t attr) {
  if (!Inside(row, col)) return;
  cells_[row * kScreenCols + col].attr = attr;
  ++version_;
}

void TextScreen::Write(int row, int col, std::string_view text, uint8_t attr) {
  if (row < 0 || row >= kScreenRows) return;
  for (size_t i = 0; i < text.size(); ++i) {
    int c = col + static_cast<int>(i);
    if (c >= kScreenCols) break;
    if (c < 0) continue;
    cells_[row * kScreenCols + c] = Cell{static_cast<uint8_t>(text[i]), attr};
  }
  ++version_;
}

void TextScreen::Fill(int top, int left, int bottom, int right, uint8_t ch, uint8_t attr) {
  top = std::max(top, 0);
  left = std::max(left, 0);
  bottom = std::min(bottom, kScreenRows - 1);
  right = std::min(right, kScreenCols - 1);
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c) cells_[r * kScreenCols + c] = Cell{ch, attr};
  ++version_;
}

void TextScreen::Scroll(int top, int left, int bottom, int right, int lines, uint8_t attr) {
  top = std::max(top, 0);
  left = std::max(left, 0);
  bottom = std::min(bottom, kScreenRows - 1);
  right = std::min(right, kScreenCols - 1);
  if (top > bottom || left > right || lines == 0) return;
  int height = bottom - top + 1;
  if (lines >= height || -lines >= height) {
    Fill(top, left, bottom, right, ' ', attr);
    return;
  }
  auto copy_row = [&](int from, int to) {
    std::copy(&cells_[from * kScreenCols + left], &cells_[from * kScreenCols + right] + 1,
              &cells_[to * kScreenCols + left]);
  };
  if (lines > 0) {
    for (int r = top; r <= bottom - lines; ++r) copy_row(r + lines, r);
    Fill(bottom - lines + 1, left, bottom, right, ' ', attr);
  } else {
    int n = -lines;
    for (int r = bottom; r >= top + n; --r) copy_row(r - n, r);
    Fill(top, left, top + n - 1, right, ' ', attr);
  }
  ++version_;
}

SavedRect TextScreen::Save(int top, int left, int bottom, int right) const {
  SavedRect s{std::max(top, 0), std::max(left, 0), std::min(bottom, kScreenRows - 1),
              std::min(right, kScreenCols - 1), {}};
  for (int r = s.top; r <= s.bottom; ++r)
    for (int c = s.left; c <= s.right; ++c) s.cells.push_back(cells_[r * kScreenCols + c]);
  return s;
}

void TextScreen::Restore(const SavedRect& s) {
  size_t i = 0;
  for (int r = s.top; r <= s.bottom; ++r)
    for (int c = s.left; c <= s.right && i < s.cells.size(); ++c) cells_[r * kScreenCols + c] = s.cells[i++];
  ++version_;
}

std::string TextScreen::RowText(int row) const {
  std::string out;
  if (row < 0 || row >= kScreenRows) return out;
  out.reserve(kScreenCols);
  for (int c = 0; c < kScreenCols; ++c) out.push_back(static_cast<char>(cells_[row * kScreenCols + c].ch));
  return out;
}

void TextScreen::SetCursor(int row, int col) {
  cursor_row_ = std::clamp(row, 0, kScreenRows - 1);
  cursor_col_ = std::clamp(col, 0, kScreenCols - 1);
  ++version_;
}

void TextScreen::SetCursorShape(uint8_t start, uint8_t end) {
  cursor_start_ = start;
  cursor_end_ = end;
  ++version_;
}

}  // namespace plat
