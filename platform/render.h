// Bringing a terminal up to date from the in-memory text screen. The logic
// (what changed, which colours, which cursor, the too-small notice) is here;
// the terminal itself is a RenderTarget (ncurses in terminal.cpp, a recorder
// in tests).
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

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

enum class CursorMode { kHidden, kNormal, kBlock };
// The cursor as the terminal shows it: hidden, an underline, or a block
// (a shape of more than half the cell's scan lines).
CursorMode CursorModeOf(uint8_t start, uint8_t end);

class RenderTarget {
 public:
  virtual ~RenderTarget() = default;
  virtual void GetSize(int& rows, int& cols) = 0;
  virtual void Clear() = 0;
  virtual void PutCell(int row, int col, char32_t ch, CellColor color) = 0;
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

  static std::string TooSmallNotice(int rows, int cols);

 private:
  RenderTarget& target_;
  std::array<Cell, kScreenRows * kScreenCols> shown_{};
  bool valid_ = false;
  bool notice_ = false;
  int notice_rows_ = 0, notice_cols_ = 0;
  int cursor_row_ = -1, cursor_col_ = -1;
  CursorMode cursor_mode_ = CursorMode::kNormal;
  uint64_t drawn_version_ = ~0ull;
};

}  // namespace plat
