// Bringing a terminal up to date from the in-memory text screen. The logic
// (what changed, which colours, which cursor, the too-small notice) is here;
// the terminal itself is a RenderTarget (ncurses in terminal.cpp, a recorder
// in tests).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen.h"

namespace plat {

// A cell's colours as ANSI colour numbers 0..15 (8..15 the bright ones).
struct CellColor {
  uint8_t fg = 7, bg = 0;
  bool operator==(const CellColor&) const = default;
};
// The PC attribute (foreground bits 0-3, background bits 4-6, blink bit 7) as
// ANSI colours; the blink bit shows as a bright background.
CellColor AttrToColor(uint8_t attr);
// The ANSI number of a PC colour number 0..15 (the PC has blue where ANSI has red).
uint8_t PcToAnsiColor(uint8_t pc);

// How a terminal shows a cell's colours: a colour pair (foreground and
// background numbers for the terminal), bold and reverse. A terminal with 16
// colours shows them all; one with 8 shows the bright foregrounds as bold and
// loses the bright backgrounds; one without colour shows a coloured background
// as reverse video.
struct TerminalColors {
  int pair = 0;
  uint8_t fg = 7, bg = 0;
  bool bold = false, reverse = false;
  bool operator==(const TerminalColors&) const = default;
};
// The colours used on a terminal with this many colours and colour pairs: 16,
// 8 or 0. pair0_free: pair 0 may be set to white on black (ncurses'
// assume_default_colors), so one pair fewer is needed.
int ColorDepth(int colors, int pairs, bool pair0_free);
TerminalColors TerminalColorsFor(CellColor color, int depth, bool pair0_free);

enum class CursorMode { kHidden, kNormal, kBlock };
// The cursor as the terminal shows it: hidden, an underline, or a block
// (a shape of more than half the cell's scan lines).
CursorMode CursorModeOf(uint8_t start, uint8_t end);

class RenderTarget {
 public:
  virtual ~RenderTarget() = default;
  virtual void GetSize(int& rows, int& cols) = 0;
  virtual void Clear() = 0;
  // A double-width character covers the next column too; nothing is sent for
  // it. The combining marks are drawn on the character.
  virtual void PutCell(int row, int col, char32_t ch, std::u32string_view marks, CellColor color) = 0;
  virtual void SetCursor(int row, int col, CursorMode mode) = 0;
  // Replaces whatever is shown with a short text (the terminal is too small).
  virtual void ShowNotice(std::string_view text) = 0;
  virtual void Flush() = 0;
};

class Renderer {
 public:
  explicit Renderer(RenderTarget& target) : target_(target) {}
  // Sends what changed since the last update (everything after Invalidate);
  // returns true when anything was sent.
  bool Update(const TextScreen& screen);
  // The next Update redraws every cell (after a resize, or taking the terminal back).
  void Invalidate() { valid_ = false; }
  // The screen version drawn last (to skip an Update when nothing changed).
  uint64_t DrawnVersion() const { return drawn_version_; }
  bool Valid() const { return valid_; }
  // The terminal shows the too-small notice instead of the screen.
  bool ShowingNotice() const { return notice_; }
  // The screen row on the terminal's first row: 1 while the top row is folded away.
  int FirstRowShown() const { return first_row_; }

  static std::string TooSmallNotice(int rows, int cols, int need_rows, int need_cols);

 private:
  RenderTarget& target_;
  std::vector<Cell> shown_;
  int shown_rows_ = 0, shown_cols_ = 0;
  int first_row_ = 0, shown_height_ = 0;
  bool valid_ = false;
  bool notice_ = false;
  int notice_rows_ = 0, notice_cols_ = 0;
  int cursor_row_ = -1, cursor_col_ = -1;
  CursorMode cursor_mode_ = CursorMode::kNormal;
  uint64_t drawn_version_ = ~0ull;
};

}  // namespace plat
