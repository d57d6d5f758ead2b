// The toolkit's screen operations: fast writes and reads with attributes that
// leave the cursor alone, the current text window with its text attribute and
// teletype output clipped to it, and the cursor's position and shape.
// Columns and rows are 1-based screen coordinates, as the program uses them.
#pragma once
#include <cstddef>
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

// A file name (or other text from the system) as the CP437 screen shows it:
// UTF-8 as its CP437 characters, '?' for those CP437 lacks; anything else as
// the bytes it is.
std::string ScreenText(std::string_view text);
// UTF-8 text on the screen: characters CP437 has as its bytes, the others as
// the Unicode cells the screen holds too (a wide one in two); bytes that are
// not well-formed UTF-8 as their CP437 glyphs.
// Teletype output of it in the current window.
void WriteUtf8Text(std::string_view text);
// A fast write of it at a screen position, clipped at the right edge; the
// cursor does not move.
void FastWriteUtf8(std::string_view text, int row, int col, uint8_t attr);
// The cells it takes, and its longest start that fits in cells (cut at a
// character's end).
size_t ScreenCells(std::string_view text);
std::string FitCells(std::string_view text, size_t cells);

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

// A rectangle of the screen written like a teletype, with its own text
// attribute. Characters wrap at the right edge and the window scrolls at the
// bottom; carriage return, line feed and backspace move the cursor, every
// other byte is shown as its CP437 glyph. The cursor is the screen's one
// cursor; positions are 1-based inside the window. The current-window
// routines above are one such window; the ANSI emulator and chat mode keep
// their own.

class TextWindow {
 public:
  // The whole screen, attribute 07.
  TextWindow();
  // Corners in 1-based screen columns and rows, inclusive.
  TextWindow(int left, int top, int right, int bottom, uint8_t attr = 0x07);

  void SetRect(int left, int top, int right, int bottom);
  int Left() const { return left_ + 1; }
  int Top() const { return top_ + 1; }
  int Right() const { return right_ + 1; }
  int Bottom() const { return bottom_ + 1; }
  int Width() const { return right_ - left_ + 1; }
  int Height() const { return bottom_ - top_ + 1; }

  uint8_t TextAttr() const { return attr_; }
  void SetTextAttr(uint8_t attr) { attr_ = attr; }

  void WriteChar(uint8_t c);
  void Write(std::string_view text);
  // Printable characters only (no carriage return, line feed or backspace),
  // written a row piece at a time.
  void WriteRun(const uint8_t* text, size_t n);

  // Positions beyond the last column or row stop there; below 1 they stop at 1.
  void GotoXY(int x, int y);
  int WhereX() const;
  int WhereY() const;

  void ClrScr();  // blanks the window in the text attribute, cursor to its top left
  void ClrEol();  // blanks from the cursor to the window's right edge; the cursor stays

 private:
  static plat::TextScreen& Screen();
  void LineFeed(plat::TextScreen& s, int& row);

  int left_ = 0, top_ = 0, right_ = 79, bottom_ = 24;  // 0-based screen cells
  uint8_t attr_ = 0x07;
};
