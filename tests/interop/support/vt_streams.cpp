#include "support/vt_streams.h"

extern "C" {
#include <vterm.h>
}

#include <algorithm>
#include <random>

#include "mordax/term/vt_emulator.h"
#include "mordax/ui/text_window.h"
#include "platform/machine.h"
#include "platform/unicode.h"

namespace vtref {

namespace {

std::string Trim(std::string s) {
  size_t end = s.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

std::string Csi(int n, char final) { return "\x1b[" + std::to_string(n) + final; }

}  // namespace

std::string EditStream(uint32_t seed, int edits) {
  std::mt19937 rng(seed);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::string out = "\x1b[r\x1b[H\x1b[2J";
  char letter = 'A';
  bool alternate = false, saved = false;
  for (int i = 0; i < edits; ++i) {
    switch (pick(0, 21)) {
      case 0:
      case 1:
      case 2: {  // text, often long enough to reach the right edge and wrap
        int n = pick(0, 3) == 0 ? pick(60, 170) : pick(1, 30);
        for (int k = 0; k < n; ++k) {
          out.push_back(letter);
          letter = letter == 'Z' ? 'a' : letter == 'z' ? '0' : letter == '9' ? 'A' : static_cast<char>(letter + 1);
        }
        break;
      }
      case 3:  // a position, sometimes past the edges (clamped)
        out += "\x1b[" + std::to_string(pick(1, 26)) + ";" + std::to_string(pick(1, 84)) + "H";
        break;
      case 4:  // the right edge, then text that wraps there
        out += "\x1b[" + std::to_string(pick(1, 24)) + ";" + std::to_string(pick(76, 80)) + "H" + "edge";
        break;
      case 5:
        out += Csi(pick(1, 30), "ABCD"[pick(0, 3)]);
        break;
      case 6:
        out += Csi(pick(1, 12), '@');  // insert characters
        break;
      case 7:
        out += Csi(pick(1, 12), 'P');  // delete characters
        break;
      case 8:
        out += Csi(pick(1, 12), 'X');  // erase characters
        break;
      // Insert and delete lines, then a CR: xterm (as DEC's terminals) puts
      // the cursor at the left margin, where tmux and libvterm keep its column.
      case 9:
        out += Csi(pick(1, 6), 'L') + "\r";
        break;
      case 10:
        out += Csi(pick(1, 6), 'M') + "\r";
        break;
      case 11:
        out += Csi(pick(0, 2), 'J');
        break;
      case 12:
        out += Csi(pick(0, 2), 'K');
        break;
      case 13: {
        // A scrolling region, a few edits inside it, and the whole screen
        // again, as programs scroll part of their screen. Character edits and
        // CUU/CUD stay outside it: libvterm confines them to the region's
        // rows, where xterm does not.
        int top = pick(1, 20), bottom = pick(top + 1, 24);
        out += "\x1b[" + std::to_string(top) + ";" + std::to_string(bottom) + "r";
        out += "\x1b[" + std::to_string(pick(top, bottom)) + ";" + std::to_string(pick(1, 80)) + "H";
        for (int k = pick(1, 6); k > 0; --k) {
          switch (pick(0, 7)) {
            case 0: out += Csi(pick(1, 4), 'L') + "\r"; break;
            case 1: out += Csi(pick(1, 4), 'M') + "\r"; break;
            case 2: out += "\x1bM"; break;
            case 3: out += "\x1b" "D"; break;
            case 4: out += "\r\n"; break;
            case 5: out += Csi(pick(1, 4), pick(0, 1) ? 'S' : 'T'); break;
            case 6: out += "in"; out.push_back(letter); break;
            case 7: out += Csi(pick(0, 2), 'K'); break;
          }
        }
        out += "\x1b[r";
        break;
      }
      case 14:
        out += pick(0, 1) ? "\x1bM" : "\x1b" "D";  // reverse index, index
        break;
      case 15:
        out += Csi(pick(1, 5), pick(0, 1) ? 'S' : 'T');  // scroll up, down
        break;
      case 16:
        out += std::string(static_cast<size_t>(pick(1, 3)), '\t');
        break;
      case 17:
        out += pick(0, 1) ? "\r\n" : "\n";
        break;
      case 18:
        out += pick(0, 1) ? "\r" : "\b";
        break;
      case 19:
        // Save, restore the cursor: a restore only after a save on the same
        // screen (xterm keeps one saved cursor for each screen).
        if (saved && pick(0, 1)) {
          out += "\x1b" "8";
        } else {
          out += "\x1b" "7";
          saved = true;
        }
        break;
      case 20:  // into the alternate screen and out again, as programs do
        out += alternate ? "\x1b[?1049l" : "\x1b[?1049h";
        alternate = !alternate;
        saved = false;
        break;
      case 21:
        out += Csi(pick(1, 30), pick(0, 1) ? 'G' : 'd');  // column, row absolute
        break;
    }
  }
  return out;
}

ReferenceScreen PlayToLibvterm(const std::string& bytes) {
  ReferenceScreen result;
  VTerm* vt = vterm_new(kRows, kCols);
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_enable_altscreen(screen, 1);
  vterm_screen_reset(screen, 1);
  vterm_input_write(vt, bytes.data(), bytes.size());
  for (int r = 0; r < kRows; ++r) {
    std::string line;
    for (int c = 0; c < kCols; ++c) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
      char32_t ch = cell.chars[0] ? static_cast<char32_t>(cell.chars[0]) : U' ';
      line += plat::Utf8Of(ch);
    }
    result.lines.push_back(Trim(line));
  }
  VTermPos cursor{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt), &cursor);
  result.cursor_row = cursor.row;
  result.cursor_col = std::min(cursor.col, kCols - 1);
  vterm_free(vt);
  return result;
}

ReferenceScreen PlayToVtEmulator(const std::string& bytes) {
  plat::Machine machine;
  TextWindow window{1, 2, kCols, kRows + 1};
  VtEmulator vt{&window, nullptr};
  window.ClrScr();
  window.GotoXY(1, 1);
  vt.Write(bytes);
  ReferenceScreen result;
  for (int r = 1; r <= kRows; ++r) result.lines.push_back(Trim(machine.screen.RowUtf8(r)));
  result.cursor_row = machine.screen.CursorRow() - 1;
  result.cursor_col = machine.screen.CursorCol();
  return result;
}

}  // namespace vtref
