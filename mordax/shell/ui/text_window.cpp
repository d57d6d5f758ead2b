#include "mordax/shell/ui/text_window.h"

#include <algorithm>

#include "platform/machine.h"

uint8_t TextAttr = kTerminalColor;

namespace {

TextRect g_window;

plat::TextScreen& Screen() { return plat::M().screen; }

// Cursor as screen coordinates, 1-based.
int CursorRow() { return Screen().CursorRow() + 1; }
int CursorCol() { return Screen().CursorCol() + 1; }
void PlaceCursor(int row, int col) { Screen().SetCursor(row - 1, col - 1); }

void LineFeed() {
  int row = CursorRow();
  if (row < g_window.top) row = g_window.top;
  if (row >= g_window.bottom) {
    Screen().Scroll(g_window.top - 1, g_window.left - 1, g_window.bottom - 1, g_window.right - 1, 1,
                    TextAttr);
    row = g_window.bottom;
  } else {
    ++row;
  }
  PlaceCursor(row, std::clamp(CursorCol(), g_window.left, g_window.right));
}

}  // namespace

void FastWrite(std::string_view text, int row, int col, uint8_t attr) {
  Screen().Write(row - 1, col - 1, text, attr);
}

std::string FastRead(int len, int row, int col) {
  std::string out;
  for (int i = 0; i < len && col + i <= plat::kScreenCols; ++i)
    out.push_back(static_cast<char>(Screen().Get(row - 1, col - 1 + i).ch));
  return out;
}

uint8_t ReadAttr(int row, int col) { return Screen().Get(row - 1, col - 1).attr; }

plat::SavedRect SaveRect(const TextRect& r) {
  return Screen().Save(r.top - 1, r.left - 1, r.bottom - 1, r.right - 1);
}

void RestoreRect(const plat::SavedRect& saved) { Screen().Restore(saved); }

void Window(int left, int top, int right, int bottom) {
  left = std::clamp(left, 1, plat::kScreenCols);
  right = std::clamp(right, left, plat::kScreenCols);
  top = std::clamp(top, 1, plat::kScreenRows);
  bottom = std::clamp(bottom, top, plat::kScreenRows);
  g_window = {left, top, right, bottom};
  PlaceCursor(top, left);
}

void FullScreenWindow() { Window(1, 1, plat::kScreenCols, plat::kScreenRows); }

TextRect CurrentWindow() { return g_window; }

void WriteChar(uint8_t c) {
  int row = std::clamp(CursorRow(), g_window.top, g_window.bottom);
  int col = std::clamp(CursorCol(), g_window.left, g_window.right);
  switch (c) {
    case '\r':
      PlaceCursor(row, g_window.left);
      return;
    case '\n':
      PlaceCursor(row, col);
      LineFeed();
      return;
    case '\b':
      if (col > g_window.left) PlaceCursor(row, col - 1);
      return;
    case '\a':
      plat::M().sound.Play(800, 200);
      return;
    default:
      break;
  }
  Screen().Put(row - 1, col - 1, c, TextAttr);
  if (col < g_window.right) {
    PlaceCursor(row, col + 1);
  } else {
    PlaceCursor(row, g_window.left);
    LineFeed();
  }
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
  Screen().Fill(g_window.top - 1, g_window.left - 1, g_window.bottom - 1, g_window.right - 1, ' ',
                TextAttr);
  PlaceCursor(g_window.top, g_window.left);
}

void ClrEol() {
  int row = std::clamp(CursorRow(), g_window.top, g_window.bottom);
  int col = std::clamp(CursorCol(), g_window.left, g_window.right);
  Screen().Fill(row - 1, col - 1, row - 1, g_window.right - 1, ' ', TextAttr);
}

void GotoXY(int x, int y) {
  int col = g_window.left + x - 1, row = g_window.top + y - 1;
  if (x < 1 || y < 1 || col > g_window.right || row > g_window.bottom) return;
  PlaceCursor(row, col);
}

int WhereX() { return CursorCol() - g_window.left + 1; }
int WhereY() { return CursorRow() - g_window.top + 1; }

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
