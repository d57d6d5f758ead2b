#include "platform/render.h"

#include <algorithm>

#include "platform/cp437.h"

namespace plat {

uint8_t PcToAnsiColor(uint8_t pc) {
  // Swap the red and blue bits; brightness (bit 3) stays.
  return static_cast<uint8_t>((pc & 0x0A) | ((pc & 1) << 2) | ((pc >> 2) & 1));
}

CellColor AttrToColor(uint8_t attr) {
  CellColor c;
  c.fg = PcToAnsiColor(attr & 0x0F);
  c.bg = PcToAnsiColor(static_cast<uint8_t>(((attr >> 4) & 0x07) | ((attr & 0x80) ? 0x08 : 0)));
  return c;
}

int ColorDepth(int colors, int pairs, bool pair0_free) {
  int spare = pair0_free ? 0 : 1;
  if (colors >= 16 && pairs >= 256 + spare) return 16;
  if (colors >= 8 && pairs >= 64 + spare) return 8;
  return 0;
}

TerminalColors TerminalColorsFor(CellColor color, int depth, bool pair0_free) {
  TerminalColors t;
  if (depth == 0) {
    t.reverse = color.bg != 0;
    t.bold = (color.fg & 8) != 0;
    return t;
  }
  int spare = pair0_free ? 0 : 1;
  if (depth == 16) {
    t.fg = color.fg;
    t.bg = color.bg;
  } else {
    t.fg = color.fg & 7;
    t.bg = color.bg & 7;
    t.bold = (color.fg & 8) != 0;
  }
  // Numbered so that white on black, the commonest, is pair 0.
  t.pair = ((t.fg ^ 7) * depth + t.bg) + spare;
  return t;
}

CursorMode CursorModeOf(uint8_t start, uint8_t end) {
  if ((start & 0x20) || start > end) return CursorMode::kHidden;
  return (end - start) >= 4 ? CursorMode::kBlock : CursorMode::kNormal;
}

std::string Renderer::TooSmallNotice(int rows, int cols, int need_rows, int need_cols) {
  return "This terminal is " + std::to_string(cols) + "x" + std::to_string(rows) + "; please make it at least " +
         std::to_string(need_cols) + "x" + std::to_string(need_rows) + ".";
}

bool Renderer::Update(const TextScreen& screen) {
  int rows = 0, cols = 0;
  target_.GetSize(rows, cols);
  const int need_rows = screen.Rows() - (screen.TopRowFoldable() ? 1 : 0);
  if (rows < need_rows || cols < screen.Cols()) {
    drawn_version_ = screen.Version();
    if (notice_ && rows == notice_rows_ && cols == notice_cols_) return false;
    target_.ShowNotice(TooSmallNotice(rows, cols, need_rows, screen.Cols()));
    target_.Flush();
    notice_ = true;
    notice_rows_ = rows;
    notice_cols_ = cols;
    valid_ = false;
    return true;
  }
  // One row short: the foldable top row goes while it may, else the last row.
  const int shown_rows = std::min(rows, screen.Rows());
  const int first = shown_rows < screen.Rows() && screen.TopRowFolds() ? 1 : 0;
  bool sent = false;
  if (screen.Rows() != shown_rows_ || screen.Cols() != shown_cols_ || first != first_row_ ||
      shown_rows != shown_height_) {
    shown_rows_ = screen.Rows();
    shown_cols_ = screen.Cols();
    first_row_ = first;
    shown_height_ = shown_rows;
    shown_.assign(static_cast<size_t>(shown_rows_) * shown_cols_, Cell{});
    valid_ = false;
  }
  if (!valid_ || notice_) {
    target_.Clear();
    notice_ = false;
    cursor_row_ = -1;
  }
  const auto& cells = screen.Cells();
  const int width = screen.Cols();
  const int n = (first + shown_rows) * width;
  for (int i = first * width; i < n; ++i) {
    if (valid_ && cells[i] == shown_[i]) continue;
    const Cell& c = cells[i];
    int col = i % width;
    bool paired_left = c.wide == Cell::kWideLeft && col + 1 < width && cells[i + 1].wide == Cell::kWideRight;
    bool paired_right = c.wide == Cell::kWideRight && col > 0 && cells[i - 1].wide == Cell::kWideLeft;
    shown_[i] = c;
    sent = true;
    if (paired_right) continue;  // the left half covers both columns
    bool blank = c.wide == Cell::kWideRight || (c.wide == Cell::kWideLeft && !paired_left);
    target_.PutCell(i / width - first, col, blank ? U' ' : c.Glyph(), blank ? std::u32string_view{} : c.Marks(),
                    AttrToColor(c.attr));
  }
  CursorMode mode = CursorModeOf(screen.CursorStart(), screen.CursorEnd());
  const int cursor_row = screen.CursorRow() - first;
  if (cursor_row < 0 || cursor_row >= shown_rows) mode = CursorMode::kHidden;  // on the row out of sight
  if (sent || !valid_ || mode != cursor_mode_ || screen.CursorRow() != cursor_row_ ||
      screen.CursorCol() != cursor_col_) {
    target_.SetCursor(std::clamp(cursor_row, 0, shown_rows - 1), screen.CursorCol(), mode);
    cursor_row_ = screen.CursorRow();
    cursor_col_ = screen.CursorCol();
    cursor_mode_ = mode;
    sent = true;
  }
  valid_ = true;
  drawn_version_ = screen.Version();
  if (sent) target_.Flush();
  return sent;
}

}  // namespace plat
