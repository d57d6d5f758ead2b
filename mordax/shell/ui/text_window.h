// The toolkit's screen operations: fast writes and reads with attributes that
// leave the cursor alone, the current text window with its text attribute and
// teletype output clipped to it, and the cursor's position and shape.
// Columns and rows are 1-based screen coordinates, as the program uses them.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/screen.h"

constexpr uint8_t kTerminalColor = 0x07;

// The attribute that teletype output and clearing use.
extern uint8_t TextAttr;

struct TextRect {
  int left = 1, top = 1, right = 80, bottom = 25;
};

// Fast write and read at a screen position; the cursor does not move.
void FastWrite(std::string_view text, int row, int col, uint8_t attr);
std::string FastRead(int len, int row, int col);
// The attribute of one screen cell.
uint8_t ReadAttr(int row, int col);

// Saved screen rectangles (the cells under a pop-up).
plat::SavedRect SaveRect(const TextRect& r);
void RestoreRect(const plat::SavedRect& saved);

// The current text window: output and clearing stay inside it.
void Window(int left, int top, int right, int bottom);
void FullScreenWindow();
TextRect CurrentWindow();

// Teletype output at the cursor in TextAttr: CR, LF, BS and BEL act, every
// other byte is shown; the text wraps and scrolls inside the window.
void WriteChar(uint8_t c);
void WriteText(std::string_view text);
void WriteLine(std::string_view text = {});
void ClrScr();
void ClrEol();
// Cursor position relative to the current window, 1-based.
void GotoXY(int x, int y);
int WhereX();
int WhereY();

// The cursor's shape and a saved position plus shape.
void NormalCursor();
void HiddenCursor();
void BlockCursor();
struct CursorState {
  int row = 1, col = 1;  // screen coordinates
  uint8_t start = 6, end = 7;
};
CursorState SaveCursor();
void RestoreCursor(const CursorState& c);
