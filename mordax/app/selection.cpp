#include "mordax/app/selection.h"

#include <algorithm>
#include <string>
#include <utility>

#include "mordax/app/terminal_emulation.h"
#include "mordax/ui/text_window.h"
#include "platform/machine.h"
#include "platform/terminal.h"
#include "platform/unicode.h"

namespace {

struct Selection {
  bool on = false;
  int row0 = 0, col0 = 0, row1 = 0, col1 = 0;  // 0-based screen cells: where it began and where it is
  plat::SavedRect under;                        // the window as it was
};

Selection& S() {
  static Selection s;
  return s;
}

// The selected cells in reading order: from the first to the last, whole rows between.
template <typename F>
void ForEachCell(const Selection& s, const TextWindow& w, F f) {
  std::pair<int, int> a{s.row0, s.col0}, b{s.row1, s.col1};
  if (b < a) std::swap(a, b);
  for (int r = a.first; r <= b.first; ++r) {
    const int from = r == a.first ? a.second : w.Left() - 1, to = r == b.first ? b.second : w.Right() - 1;
    for (int c = from; c <= to; ++c) f(r, c, c == to && r != b.first);
  }
}

void Show(const Selection& s, const TextWindow& w) {
  plat::TextScreen& screen = plat::M().screen;
  screen.Restore(s.under);
  ForEachCell(s, w, [&](int r, int c, bool) {
    const uint8_t a = screen.Get(r, c).attr;
    screen.PutAttr(r, c, static_cast<uint8_t>(((a & 0x07) << 4) | ((a >> 4) & 0x07) | (a & 0x08)));
  });
}

std::string Text(const Selection& s, const TextWindow& w) {
  const plat::TextScreen& screen = plat::M().screen;
  std::string text, line;
  ForEachCell(s, w, [&](int r, int c, bool row_end) {
    const plat::Cell cell = screen.Get(r, c);
    if (cell.wide != plat::Cell::kWideRight) line += plat::Utf8Of(cell.Glyph());
    if (row_end) {
      text += line.substr(0, line.find_last_not_of(' ') + 1) + "\n";
      line.clear();
    }
  });
  return text + line.substr(0, line.find_last_not_of(' ') + 1);
}

}  // namespace

bool Selecting() { return S().on; }

void CancelSelection() {
  Selection& s = S();
  if (!s.on) return;
  s.on = false;
  plat::M().screen.Restore(s.under);
  s.under = {};
}

bool SelectionMouse(int code, bool release, int col, int row) {
  constexpr int kButtons = 3, kMotion = 32, kWheel = 64;
  if (!VtActive() || (code & kWheel)) return false;
  Selection& s = S();
  const TextWindow& w = Vt().Window();
  const int r = std::clamp(row, w.Top(), w.Bottom()) - 1, c = std::clamp(col, w.Left(), w.Right()) - 1;
  const bool left = (code & kButtons) == 0;
  if (!s.on) {
    if (!left || release || (code & kMotion)) return false;
    if (col < w.Left() || col > w.Right() || row < w.Top() || row > w.Bottom()) return false;
    s = {true, r, c, r, c, plat::M().screen.Save(w.Top() - 1, w.Left() - 1, w.Bottom() - 1, w.Right() - 1)};
    return true;
  }
  if (!release) {
    if (left && (code & kMotion) && (r != s.row1 || c != s.col1)) {
      s.row1 = r;
      s.col1 = c;
      Show(s, w);
    }
    return true;
  }
  const bool dragged = s.row0 != s.row1 || s.col0 != s.col1;
  plat::M().screen.Restore(s.under);
  const std::string text = dragged ? Text(s, w) : std::string();
  s.on = false;
  s.under = {};
  if (!text.empty())
    if (plat::Terminal* t = plat::Terminal::Active()) t->CopyToClipboard(text);
  return true;
}
