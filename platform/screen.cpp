#include "platform/screen.h"

#include <algorithm>

#include "platform/cp437.h"
#include "platform/unicode.h"

namespace plat {

char32_t Cell::Glyph() const { return uc ? uc : Cp437ToUnicode(ch); }

TextScreen::TextScreen(int rows, int cols)
    : rows_(std::max(rows, 1)), cols_(std::max(cols, 1)), cells_(static_cast<size_t>(rows_) * cols_) {}

void TextScreen::Resize(int rows, int cols) {
  rows = std::max(rows, 1);
  cols = std::max(cols, 1);
  if (rows == rows_ && cols == cols_) return;
  std::vector<Cell> next(static_cast<size_t>(rows) * cols);
  for (int r = 0; r < std::min(rows, rows_); ++r)
    for (int c = 0; c < std::min(cols, cols_); ++c) next[static_cast<size_t>(r) * cols + c] = At(r, c);
  cells_ = std::move(next);
  int old_cols = cols_;
  rows_ = rows;
  cols_ = cols;
  if (cols < old_cols) MendEdges(0, 0, rows_ - 1, cols_ - 1);
  cursor_row_ = std::min(cursor_row_, rows_ - 1);
  cursor_col_ = std::min(cursor_col_, cols_ - 1);
  ++version_;
}

Cell TextScreen::Get(int row, int col) const {
  return Inside(row, col) ? cells_[static_cast<size_t>(row) * cols_ + col] : Cell{};
}

void TextScreen::UnpairWide(int row, int col) {
  Cell& c = At(row, col);
  if (c.wide == Cell::kWideLeft && col + 1 < cols_) At(row, col + 1) = Cell{' ', At(row, col + 1).attr};
  if (c.wide == Cell::kWideRight && col > 0) At(row, col - 1) = Cell{' ', At(row, col - 1).attr};
}

void TextScreen::MendEdges(int top, int left, int bottom, int right) {
  for (int r = top; r <= bottom; ++r) {
    Cell& l = At(r, left);
    if (l.wide == Cell::kWideRight && (left == 0 || At(r, left - 1).wide != Cell::kWideLeft)) l = Cell{' ', l.attr};
    if (left > 0 && At(r, left - 1).wide == Cell::kWideLeft && l.wide != Cell::kWideRight)
      At(r, left - 1) = Cell{' ', At(r, left - 1).attr};
    Cell& e = At(r, right);
    if (e.wide == Cell::kWideLeft && (right + 1 >= cols_ || At(r, right + 1).wide != Cell::kWideRight))
      e = Cell{' ', e.attr};
    if (right + 1 < cols_ && At(r, right + 1).wide == Cell::kWideRight && e.wide != Cell::kWideLeft)
      At(r, right + 1) = Cell{' ', At(r, right + 1).attr};
  }
}

int TextScreen::PutChar(int row, int col, char32_t cp, uint8_t attr, std::u32string_view marks) {
  if (!Inside(row, col)) return 0;
  if (cp < 0x20 || cp == 0x7F) {  // a control character shows its PC glyph
    Put(row, col, static_cast<uint8_t>(cp), attr);
    return 1;
  }
  // What a terminal would act on or draw over its neighbour shows as a replacement.
  if ((cp >= 0x80 && cp < 0xA0) || CharWidth(cp) == 0) cp = 0xFFFD;
  int cp437 = UnicodeToCp437(cp);
  auto ch = static_cast<uint8_t>(cp437 < 0 ? '?' : cp437);
  Unpair(row, col);
  ++version_;
  auto withMarks = [&](Cell c) {
    for (size_t i = 0; i < marks.size() && i < Cell::kMaxMarks; ++i) c.marks[i] = marks[i];
    return c;
  };
  if (CharWidth(cp) < 2) {
    At(row, col) = withMarks(Cell{ch, attr, Cell::kNarrow, cp});
    return 1;
  }
  if (col + 1 >= cols_) {
    At(row, col) = Cell{' ', attr};
    return 1;
  }
  Unpair(row, col + 1);
  At(row, col) = withMarks(Cell{ch, attr, Cell::kWideLeft, cp});
  At(row, col + 1) = Cell{' ', attr, Cell::kWideRight, 0};
  return 2;
}

void TextScreen::PutAttr(int row, int col, uint8_t attr) {
  if (!Inside(row, col)) return;
  At(row, col).attr = attr;
  ++version_;
}

void TextScreen::Write(int row, int col, std::string_view text, uint8_t attr) {
  if (row < 0 || row >= rows_) return;
  for (size_t i = 0; i < text.size(); ++i) {
    int c = col + static_cast<int>(i);
    if (c >= cols_) break;
    if (c < 0) continue;
    Unpair(row, c);
    At(row, c) = Cell{static_cast<uint8_t>(text[i]), attr};
  }
  ++version_;
}

void TextScreen::Fill(int top, int left, int bottom, int right, uint8_t ch, uint8_t attr) {
  top = std::max(top, 0);
  left = std::max(left, 0);
  bottom = std::min(bottom, rows_ - 1);
  right = std::min(right, cols_ - 1);
  if (top > bottom || left > right) return;
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c) At(r, c) = Cell{ch, attr};
  MendEdges(top, left, bottom, right);
  ++version_;
}

void TextScreen::Scroll(int top, int left, int bottom, int right, int lines, uint8_t attr) {
  top = std::max(top, 0);
  left = std::max(left, 0);
  bottom = std::min(bottom, rows_ - 1);
  right = std::min(right, cols_ - 1);
  if (top > bottom || left > right || lines == 0) return;
  int height = bottom - top + 1;
  if (lines >= height || -lines >= height) {
    Fill(top, left, bottom, right, ' ', attr);
    return;
  }
  auto copy_row = [&](int from, int to) { std::copy(&At(from, left), &At(from, right) + 1, &At(to, left)); };
  if (lines > 0) {
    for (int r = top; r <= bottom - lines; ++r) copy_row(r + lines, r);
    Fill(bottom - lines + 1, left, bottom, right, ' ', attr);
  } else {
    int n = -lines;
    for (int r = bottom; r >= top + n; --r) copy_row(r - n, r);
    Fill(top, left, top + n - 1, right, ' ', attr);
  }
  MendEdges(top, left, bottom, right);
  ++version_;
}

SavedRect TextScreen::Save(int top, int left, int bottom, int right) const {
  SavedRect s{std::max(top, 0), std::max(left, 0), std::min(bottom, rows_ - 1), std::min(right, cols_ - 1), {}};
  for (int r = s.top; r <= s.bottom; ++r)
    for (int c = s.left; c <= s.right; ++c) s.cells.push_back(cells_[static_cast<size_t>(r) * cols_ + c]);
  return s;
}

void TextScreen::Restore(const SavedRect& s) {
  size_t i = 0;
  int bottom = std::min(s.bottom, rows_ - 1), right = std::min(s.right, cols_ - 1);
  for (int r = s.top; r <= s.bottom; ++r)
    for (int c = s.left; c <= s.right && i < s.cells.size(); ++c, ++i)
      if (r <= bottom && c <= right) At(r, c) = s.cells[i];
  if (s.top <= bottom && s.left <= right) MendEdges(s.top, s.left, bottom, right);
  ++version_;
}

std::string TextScreen::RowText(int row) const {
  std::string out;
  if (row < 0 || row >= rows_) return out;
  out.reserve(cols_);
  for (int c = 0; c < cols_; ++c) out.push_back(static_cast<char>(cells_[static_cast<size_t>(row) * cols_ + c].ch));
  return out;
}

std::string TextScreen::RowUtf8(int row) const {
  std::string out;
  if (row < 0 || row >= rows_) return out;
  for (int c = 0; c < cols_; ++c) {
    const Cell& cell = cells_[static_cast<size_t>(row) * cols_ + c];
    if (cell.wide == Cell::kWideRight) continue;
    AppendUtf8(out, cell.Glyph());
    for (char32_t m : cell.Marks()) AppendUtf8(out, m);
  }
  return out;
}

void TextScreen::MarkTopRowFoldable() {
  constexpr size_t kKept = 4;
  foldable_ = true;
  std::vector<Cell> row(cells_.begin(), cells_.begin() + cols_);
  std::erase(folded_rows_, row);
  folded_rows_.insert(folded_rows_.begin(), std::move(row));
  if (folded_rows_.size() > kKept) folded_rows_.resize(kKept);
  ++version_;
}

bool TextScreen::TopRowFolds() const {
  if (!foldable_) return false;
  for (const std::vector<Cell>& row : folded_rows_)
    if (row.size() == static_cast<size_t>(cols_) && std::equal(row.begin(), row.end(), cells_.begin())) return true;
  return false;
}

void TextScreen::SetCursorShape(uint8_t start, uint8_t end) {
  if (start == cursor_start_ && end == cursor_end_) return;
  cursor_start_ = start;
  cursor_end_ = end;
  ++version_;
}

}  // namespace plat
