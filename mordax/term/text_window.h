// The screen layer's text output: a rectangle of the screen written like a
// teletype, with its own text attribute. Characters wrap at the right edge and
// the window scrolls at the bottom; carriage return, line feed and backspace
// move the cursor, every other byte is shown as its CP437 glyph.
// The cursor is the screen's one cursor; positions are 1-based inside the window.
#pragma once
#include <cstdint>
#include <string_view>

namespace plat {
class TextScreen;
}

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
