#include "platform/render.h"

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

CursorMode CursorModeOf(uint8_t start, uint8_t end) {
  if ((start & 0x20) || start > end) return CursorMode::kHidden;
  return (end - start) >= 4 ? CursorMode::kBlock : CursorMode::kNormal;
}

std::string Renderer::TooSmallNotice(int rows, int cols) {
  return "This terminal is " + std::to_string(cols) + "x" + std::to_string(rows) + "; please make it at least " +
         std::to_string(kScreenCols) + "x" + std::to_string(kScreenRows) + ".";
}

bool Renderer::Update(const TextScreen& screen) {
  int rows = 0, cols = 0;
  target_.GetSize(rows, cols);
  if (rows < kScreenRows || cols < kScreenCols) {
    drawn_version_ = screen.Version();
    if (notice_ && rows == notice_rows_ && cols == notice_cols_) return false;
    target_.ShowNotice(TooSmallNotice(rows, cols));
    target_.Flush();
    notice_ = true;
    notice_rows_ = rows;
    notice_cols_ = cols;
    valid_ = false;
    return true;
  }
  bool sent = false;
  if (!valid_ || notice_) {
    target_.Clear();
    notice_ = false;
    cursor_row_ = -1;
  }
  const auto& cells = screen.Cells();
  for (int i = 0; i < kScreenRows * kScreenCols; ++i) {
    if (valid_ && cells[i] == shown_[i]) continue;
    target_.PutCell(i / kScreenCols, i % kScreenCols, Cp437ToUnicode(cells[i].ch), AttrToColor(cells[i].attr));
    shown_[i] = cells[i];
    sent = true;
  }
  CursorMode mode = CursorModeOf(screen.CursorStart(), screen.CursorEnd());
  if (sent || !valid_ || mode != cursor_mode_ || screen.CursorRow() != cursor_row_ ||
      screen.CursorCol() != cursor_col_) {
    target_.SetCursor(screen.CursorRow(), screen.CursorCol(), mode);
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
