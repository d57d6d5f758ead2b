#include "mordax/app/scrollback_view.h"

#include <algorithm>
#include <string>

#include "mordax/app/terminal_emulation.h"
#include "mordax/ui/message_line.h"
#include "mordax/ui/prompts.h"
#include "mordax/ui/text_window.h"
#include "platform/machine.h"

namespace {

constexpr int kWheelLines = 3;

struct View {
  bool on = false;
  size_t back = 0;  // lines above the live screen's top
  plat::SavedRect live, status;
  CursorState cursor;
  std::string needle;
};

View& V() {
  static View v;
  return v;
}

const TextWindow& Window() { return Vt().Window(); }

void Draw() {
  View& v = V();
  const Scrollback& sb = TerminalScrollback();
  const TextWindow& w = Window();
  const int rows = w.Height(), cols = w.Width();
  plat::SavedRect shown{w.Top() - 1, w.Left() - 1, w.Bottom() - 1, w.Right() - 1, {}};
  shown.cells.reserve(static_cast<size_t>(rows) * cols);
  const size_t top = sb.Size() - v.back;  // in history then live rows
  for (int r = 0; r < rows; ++r) {
    const size_t i = top + static_cast<size_t>(r);
    for (int c = 0; c < cols; ++c) {
      if (i < sb.Size()) {
        const auto& line = sb.Line(i);
        shown.cells.push_back(static_cast<size_t>(c) < line.size() ? line[static_cast<size_t>(c)] : plat::Cell{});
      } else {
        shown.cells.push_back(v.live.cells[(i - sb.Size()) * static_cast<size_t>(cols) + static_cast<size_t>(c)]);
      }
    }
  }
  plat::M().screen.Restore(shown);
  const std::string where = "Scrollback: " + std::to_string(v.back) + " of " + std::to_string(sb.Size()) +
                            " lines back.  Shift-PgUp/PgDn, / find, n next; any other key: live";
  ShowMessage(where, false, false);
}

void Open() {
  View& v = V();
  const TextWindow& w = Window();
  v.live = SaveRect({w.Left(), w.Top(), w.Right(), w.Bottom()});
  v.status = SaveRect({1, kMessageRow, plat::M().screen.Cols(), kMessageRow});
  v.cursor = SaveCursor();
  HiddenCursor();
  v.on = true;
  v.back = 0;
}

// Moves the view by lines (positive: back); at the live screen it closes.
void Move(long lines) {
  View& v = V();
  const long most = static_cast<long>(TerminalScrollback().Size());
  if (!v.on) {
    if (lines <= 0 || most == 0) return;
    Open();
  }
  const long back = std::clamp(static_cast<long>(v.back) + lines, 0L, most);
  if (back == 0) return LeaveScrollback();
  v.back = static_cast<size_t>(back);
  Draw();
}

void Find(bool ask) {
  View& v = V();
  if (ask) {
    std::string text = v.needle;
    if (!PromptLine("Find in the scrollback: ", 60, text) || text.empty()) return Draw();
    v.needle = text;
  }
  const Scrollback& sb = TerminalScrollback();
  const size_t top = v.on ? sb.Size() - v.back : sb.Size();
  const long found = sb.FindBack(v.needle, top);
  if (found < 0) {
    if (v.on) Draw();
    FlashMessage("\"" + v.needle + "\" is not in the scrollback.", 1500);
    if (v.on) Draw();
    return;
  }
  if (!v.on) Open();
  v.back = sb.Size() - static_cast<size_t>(found);
  Draw();
}

}  // namespace

Scrollback& TerminalScrollback() {
  static Scrollback sb;
  return sb;
}

bool ScrollbackViewing() { return V().on; }

bool ScrollbackKey(const plat::KeyEvent& key) {
  if (!VtActive()) return false;
  const bool shifted = (key.shift & (plat::kShiftLeft | plat::kShiftRight)) != 0;
  const long page = std::max(Window().Height() - 1, 1);
  if (shifted && key.word == plat::key::PgUp) return Move(page), true;
  if (shifted && key.word == plat::key::PgDn) {
    if (V().on) Move(-page);
    return true;
  }
  if (!V().on) return false;
  if (!key.Extended() && key.Char() == '/') return Find(true), true;
  if (!key.Extended() && key.Char() == 'n' && !V().needle.empty()) return Find(false), true;
  LeaveScrollback();
  return false;
}

void ScrollbackWheel(int notches) {
  if (VtActive()) Move(-static_cast<long>(notches) * kWheelLines);
}

void LeaveScrollback() {
  View& v = V();
  if (!v.on) return;
  v.on = false;
  RestoreRect(v.live);
  RestoreRect(v.status);
  RestoreCursor(v.cursor);
  v.live = {};
}
