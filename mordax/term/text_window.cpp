#include "mordax/term/text_window.h"

#include <algorithm>

#include "platform/machine.h"

TextWindow::TextWindow() = default;

TextWindow::TextWindow(int left, int top, int right, int bottom, uint8_t attr) : attr_(attr) {
  SetRect(left, top, right, bottom);
}

void TextWindow::SetRect(int left, int top, int right, int bottom) {
  left_ = std::clamp(left, 1, plat::kScreenCols) - 1;
  top_ = std::clamp(top, 1, plat::kScreenRows) - 1;
  right_ = std::clamp(right, left_ + 1, plat::kScreenCols) - 1;
  bottom_ = std::clamp(bottom, top_ + 1, plat::kScreenRows) - 1;
}

plat::TextScreen& TextWindow::Screen() { return plat::M().screen; }

void TextWindow::LineFeed(plat::TextScreen& s, int& row) {
  if (row < bottom_) {
    ++row;
  } else {
    s.Scroll(top_, left_, bottom_, right_, 1, attr_);
  }
}

void TextWindow::WriteChar(uint8_t c) {
  plat::TextScreen& s = Screen();
  int row = s.CursorRow();
  int col = s.CursorCol();
  // Another window may have left the cursor elsewhere: output starts inside this one.
  if (row < top_ || row > bottom_ || col < left_ || col > right_) {
    row = std::clamp(row, top_, bottom_);
    col = std::clamp(col, left_, right_);
  }
  if (c > '\r' || (c != '\r' && c != '\n' && c != '\b')) {
    s.Put(row, col, c, attr_);
    if (col < right_) {
      s.SetCursor(row, col + 1);
      return;
    }
    col = left_;
    LineFeed(s, row);
  } else if (c == '\r') {
    col = left_;
  } else if (c == '\n') {
    LineFeed(s, row);
  } else if (col > left_) {
    --col;  // backspace stops at the left edge
  }
  s.SetCursor(row, col);
}

void TextWindow::WriteRun(const uint8_t* text, size_t n) {
  plat::TextScreen& s = Screen();
  int row = std::clamp(s.CursorRow(), top_, bottom_);
  int col = std::clamp(s.CursorCol(), left_, right_);
  while (n > 0) {
    const size_t room = static_cast<size_t>(right_ - col + 1);
    const size_t piece = std::min(n, room);
    s.Write(row, col, std::string_view(reinterpret_cast<const char*>(text), piece), attr_);
    text += piece;
    n -= piece;
    if (piece < room) {
      col += static_cast<int>(piece);
    } else {
      col = left_;
      LineFeed(s, row);
    }
  }
  s.SetCursor(row, col);
}

void TextWindow::Write(std::string_view text) {
  for (char c : text) WriteChar(static_cast<uint8_t>(c));
}

void TextWindow::GotoXY(int x, int y) {
  int col = left_ + std::clamp(x, 1, Width()) - 1;
  int row = top_ + std::clamp(y, 1, Height()) - 1;
  Screen().SetCursor(row, col);
}

int TextWindow::WhereX() const {
  return std::clamp(Screen().CursorCol(), left_, right_) - left_ + 1;
}

int TextWindow::WhereY() const {
  return std::clamp(Screen().CursorRow(), top_, bottom_) - top_ + 1;
}

void TextWindow::ClrScr() {
  plat::TextScreen& s = Screen();
  s.Fill(top_, left_, bottom_, right_, ' ', attr_);
  s.SetCursor(top_, left_);
}

void TextWindow::ClrEol() {
  plat::TextScreen& s = Screen();
  int row = std::clamp(s.CursorRow(), top_, bottom_);
  int col = std::clamp(s.CursorCol(), left_, right_);
  s.Fill(row, col, row, right_, ' ', attr_);
}
