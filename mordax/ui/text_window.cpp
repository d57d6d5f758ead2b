#include "mordax/ui/text_window.h"

#include <algorithm>

#include "platform/cp437.h"
#include "platform/machine.h"
#include "platform/unicode.h"

uint8_t TextAttr = kTerminalColor;

namespace {

// The current window: what WriteChar, ClrScr and the others write in.
TextWindow g_current;

plat::TextScreen& Screen() { return plat::M().screen; }

// Cursor as screen coordinates, 1-based.
int CursorRow() { return Screen().CursorRow() + 1; }
int CursorCol() { return Screen().CursorCol() + 1; }
void PlaceCursor(int row, int col) { Screen().SetCursor(row - 1, col - 1); }

}  // namespace

void FastWrite(std::string_view text, int row, int col, uint8_t attr) {
  Screen().Write(row - 1, col - 1, text, attr);
}

std::string FastRead(int len, int row, int col) {
  std::string out;
  for (int i = 0; i < len && col + i <= Screen().Cols(); ++i)
    out.push_back(static_cast<char>(Screen().Get(row - 1, col - 1 + i).ch));
  return out;
}

uint8_t ReadAttr(int row, int col) { return Screen().Get(row - 1, col - 1).attr; }

plat::SavedRect SaveRect(const TextRect& r) {
  return Screen().Save(r.top - 1, r.left - 1, r.bottom - 1, r.right - 1);
}

void RestoreRect(const plat::SavedRect& saved) { Screen().Restore(saved); }

void Window(int left, int top, int right, int bottom) {
  g_current.SetRect(left, top, right, bottom);
  PlaceCursor(g_current.Top(), g_current.Left());
}

void FullScreenWindow() { Window(1, 1, plat::kScreenCols, plat::kScreenRows); }

TextRect CurrentWindow() { return {g_current.Left(), g_current.Top(), g_current.Right(), g_current.Bottom()}; }

void WriteChar(uint8_t c) {
  if (c == '\a') {
    plat::M().sound.Play(800, 200);
    return;
  }
  g_current.SetTextAttr(TextAttr);
  g_current.WriteChar(c);
}

void WriteText(std::string_view text) {
  for (char c : text) WriteChar(static_cast<uint8_t>(c));
}

void WriteLine(std::string_view text) {
  WriteText(text);
  WriteChar('\r');
  WriteChar('\n');
}

void ClrScr() {
  g_current.SetTextAttr(TextAttr);
  g_current.ClrScr();
}

void ClrEol() {
  g_current.SetTextAttr(TextAttr);
  g_current.ClrEol();
}

// A position outside the window leaves the cursor where it is.
void GotoXY(int x, int y) {
  if (x < 1 || y < 1 || x > g_current.Width() || y > g_current.Height()) return;
  g_current.GotoXY(x, y);
}

int WhereX() { return CursorCol() - g_current.Left() + 1; }
int WhereY() { return CursorRow() - g_current.Top() + 1; }

void NormalCursor() { Screen().NormalCursor(); }
void HiddenCursor() { Screen().HideCursor(); }
void BlockCursor() { Screen().SetCursorShape(0, 7); }

CursorState SaveCursor() {
  return {CursorRow(), CursorCol(), Screen().CursorStart(), Screen().CursorEnd()};
}

void RestoreCursor(const CursorState& c) {
  PlaceCursor(c.row, c.col);
  Screen().SetCursorShape(c.start, c.end);
}

// ---------------------------------------------------------------- TextWindow

TextWindow::TextWindow() = default;

TextWindow::TextWindow(int left, int top, int right, int bottom, uint8_t attr) : attr_(attr) {
  SetRect(left, top, right, bottom);
}

void TextWindow::SetRect(int left, int top, int right, int bottom) {
  // The screen is 80x25 but for the VT emulation's terminal window, which takes the terminal's size.
  const int cols = plat::HasMachine() ? std::max(Screen().Cols(), plat::kScreenCols) : plat::kScreenCols;
  const int rows = plat::HasMachine() ? std::max(Screen().Rows(), plat::kScreenRows) : plat::kScreenRows;
  left_ = std::clamp(left, 1, cols) - 1;
  top_ = std::clamp(top, 1, rows) - 1;
  right_ = std::clamp(right, left_ + 1, cols) - 1;
  bottom_ = std::clamp(bottom, top_ + 1, rows) - 1;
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

std::string ScreenText(std::string_view text) {
  return plat::IsValidUtf8(text) ? plat::Utf8ToCp437(text) : std::string(text);
}

namespace {

// One character of UTF-8 text as the screen shows it: its bytes, its CP437
// byte (-1 when CP437 lacks it: then the code point in a Unicode cell) and
// the cells it takes.
struct ScreenChar {
  size_t bytes = 1;
  int pc = -1;
  char32_t cp = 0;
  int cells = 1;
};

ScreenChar NextScreenChar(std::string_view text, size_t at) {
  ScreenChar c;
  auto p = reinterpret_cast<const uint8_t*>(text.data()) + at;
  size_t len = plat::DecodeUtf8Strict(p, text.size() - at, c.cp);
  if (len == 0) {
    c.pc = p[0];
    return c;
  }
  c.bytes = len;
  c.pc = plat::UnicodeToCp437(c.cp);
  if (c.pc < 0) c.cells = plat::CharWidth(c.cp);
  return c;
}

}  // namespace

void WriteUtf8Text(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const ScreenChar c = NextScreenChar(text, i);
    i += c.bytes;
    if (c.pc >= 0) {
      WriteChar(static_cast<uint8_t>(c.pc));
      continue;
    }
    if (c.cells == 0) continue;  // a combining mark has no cell of its own here
    if (WhereX() + c.cells - 1 > g_current.Width()) WriteText("\r\n");
    const int row = Screen().CursorRow(), col = Screen().CursorCol();
    Screen().PutChar(row, col, c.cp, TextAttr);
    if (col + c.cells < g_current.Right())
      Screen().SetCursor(row, col + c.cells);
    else
      WriteText("\r\n");
  }
}

void FastWriteUtf8(std::string_view text, int row, int col, uint8_t attr) {
  int at = col - 1;
  for (size_t i = 0; i < text.size() && at < Screen().Cols();) {
    const ScreenChar c = NextScreenChar(text, i);
    i += c.bytes;
    if (c.pc >= 0)
      Screen().Put(row - 1, at++, static_cast<uint8_t>(c.pc), attr);
    else if (c.cells > 0)
      at += Screen().PutChar(row - 1, at, c.cp, attr);
  }
}

size_t ScreenCells(std::string_view text) {
  size_t cells = 0;
  for (size_t i = 0; i < text.size();) {
    const ScreenChar c = NextScreenChar(text, i);
    i += c.bytes;
    cells += size_t(c.cells);
  }
  return cells;
}

std::string FitCells(std::string_view text, size_t cells) {
  size_t used = 0, i = 0;
  while (i < text.size()) {
    const ScreenChar c = NextScreenChar(text, i);
    if (used + size_t(c.cells) > cells) break;
    used += size_t(c.cells);
    i += c.bytes;
  }
  return std::string(text.substr(0, i));
}
