#include "mordax/term/ansi_emulator.h"

#include <algorithm>
#include <utility>

#include "platform/machine.h"

namespace {

// ANSI colour n shown as PC colour kPcColour[n].
constexpr uint8_t kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr uint8_t kEsc = 27;
constexpr uint8_t kFormFeed = 12;
constexpr uint8_t kBell = 7;

uint8_t SwapHalves(uint8_t attr) { return static_cast<uint8_t>((attr << 4) | (attr >> 4)); }

}  // namespace

AnsiEmulator::AnsiEmulator(TextWindow* window) : window_(window ? window : &own_window_) {
  Reset();
  InstallDefaultHooks();
}

void AnsiEmulator::SetWindow(TextWindow* window) { window_ = window ? window : &own_window_; }

void AnsiEmulator::InstallDefaultHooks() {
  clear_screen_hook_ = [this] { window_->ClrScr(); };
  // A received bell never holds the line for its tone.
  bell_hook_ = [] { plat::M().sound.Ring(220, 200); };
  // Without the terminal loop there is no port to answer on: show what would be sent.
  cursor_report_hook_ = [this] { window_->Write("---------25;01R"); };
}

void AnsiEmulator::Reset() {
  state_ = kGround;
  replay_count_ = 0;
  param_index_ = 1;
  marker_ = 0;
  intermediate_ = false;
  for (Param& p : params_) {
    p.length = 0;
    p.defaulted = false;
  }
}

void AnsiEmulator::Write(uint8_t c) {
  if (state_ == kGround) {
    // Outside a sequence the replay buffer is always empty, so it is not touched here.
    switch (c) {
      case kEsc:
        state_ = kEscape;
        break;
      case kFormFeed:
        if (clear_screen_hook_) clear_screen_hook_();
        break;
      case kBell:
        if (bell_hook_) bell_hook_();
        break;
      default:
        WritePlain(c);
        break;
    }
    return;
  }

  if (replay_count_ < kReplayMax) replay_[replay_count_++] = c;

  if (state_ == kEscape) {
    if (c == '[') {
      state_ = kBracket;
    } else {
      Replay(false);
      Reset();
    }
    return;
  }

  if (state_ == kIntermediate) {
    if (c >= 0x20 && c <= 0x2F) return;
    // Only a final byte makes it well formed; anything else shows it.
    if (c >= 0x40 && c <= 0x7E)
      ExecutePrivate(c);
    else
      Replay(true);
    Reset();
    return;
  }

  if (c >= '0' && c <= '9') {
    Param& p = params_[param_index_];
    if (p.length < kParamDigits) p.text[p.length++] = static_cast<char>(c);
    state_ = kInNumber;
    return;
  }
  // A private marker counts only as the sequence's first character; '=' is
  // ignored wherever it stands, as ANSI.SYS's "ESC[=7h" wants.
  if (state_ == kBracket && marker_ == 0 && param_index_ == 1 && (c == '<' || c == '>' || c == '?')) {
    marker_ = c;
    return;
  }
  if (c == '=') return;
  if (c == ';') {
    if (state_ == kAfterSemicolon) {
      Replay(false);
      Reset();
      return;
    }
    state_ = kAfterSemicolon;
    if (++param_index_ > kParamCount) {
      Replay(false);
      Reset();
    }
    return;
  }
  if (c >= 0x20 && c <= 0x2F) {
    intermediate_ = true;
    state_ = kIntermediate;
    return;
  }
  if (marker_ != 0 && c >= 0x40 && c <= 0x7E)
    ExecutePrivate(c);
  else
    ExecuteSequence(c);
  Reset();
}

void AnsiEmulator::WritePlain(uint8_t c) {
  TextWindow& w = *window_;
  if (autowrap_ || c == '\r' || c == '\n' || c == '\b' || w.WhereX() < w.Width()) {
    w.WriteChar(c);
    return;
  }
  // Without auto-wrap the last column takes every further character.
  plat::M().screen.Put(w.Top() + w.WhereY() - 2, w.Left() + w.WhereX() - 2, c, w.TextAttr());
}

void AnsiEmulator::ResetModes() {
  SetPrivateMode(25, true);
  SetPrivateMode(7, true);
  SetPrivateMode(33, true);
}

void AnsiEmulator::SetPrivateMode(int mode, bool on) {
  switch (mode) {
    case 25:
      if (on)
        plat::M().screen.NormalCursor();
      else
        plat::M().screen.HideCursor();
      break;
    case 7: autowrap_ = on; break;
    case 33: ice_colour_ = on; break;
    default: break;  // mouse reports, fonts, bracketed paste...: nothing to do here
  }
}

void AnsiEmulator::ExecutePrivate(uint8_t final_char) {
  ComputeParams();
  if (marker_ != '?' || intermediate_ || (final_char != 'h' && final_char != 'l')) return;
  for (int i = 1; i <= param_index_; ++i)
    if (!params_[i].defaulted) SetPrivateMode(params_[i].value, final_char == 'h');
}

namespace {
// Characters that the ground state writes as they are (the window moves the cursor for CR, LF, BS).
bool PlainText(uint8_t c) { return c >= 32 || (c != kEsc && c != kFormFeed && c != kBell && c != '\r' && c != '\n' && c != '\b'); }
}  // namespace

void AnsiEmulator::Write(const uint8_t* data, size_t n) {
  size_t i = 0;
  while (i < n) {
    if (state_ == kGround && autowrap_ && PlainText(data[i])) {
      size_t run = i + 1;
      while (run < n && PlainText(data[run])) ++run;
      window_->WriteRun(data + i, run - i);
      i = run;
    } else {
      Write(data[i++]);
    }
  }
}

void AnsiEmulator::Replay(bool control_hooks) {
  for (int i = 0; i < replay_count_; ++i) {
    uint8_t c = replay_[i];
    if (control_hooks && c == kFormFeed) {
      if (clear_screen_hook_) clear_screen_hook_();
    } else if (control_hooks && c == kBell) {
      if (bell_hook_) bell_hook_();
    } else {
      WritePlain(c);
    }
  }
  replay_count_ = 0;
}

void AnsiEmulator::MoveTo(int x, int y) { window_->GotoXY(std::max(x, 1), std::max(y, 1)); }

void AnsiEmulator::ComputeParams() {
  for (int i = 1; i <= kParamCount; ++i) {
    Param& p = params_[i];
    int value = 0;
    for (int d = 0; d < p.length; ++d) value = value * 10 + (p.text[d] - '0');
    if (p.length == 0 || value > 32767) {
      p.value = 1;
      p.defaulted = true;
    } else {
      p.value = static_cast<int16_t>(value);
    }
  }
}

void AnsiEmulator::ExecuteSequence(uint8_t final_char) {
  ComputeParams();
  const int p1 = params_[1].value;
  const int p2 = params_[2].value;
  TextWindow& w = *window_;

  switch (final_char) {
    case 'H':
    case 'f':
      MoveTo(p2, p1);
      break;
    case 'A':
      MoveTo(w.WhereX(), w.WhereY() - p1);
      break;
    case 'B':
      MoveTo(w.WhereX(), w.WhereY() + p1);
      break;
    case 'C':
      MoveTo(w.WhereX() + p1, w.WhereY());
      break;
    case 'D':
      MoveTo(w.WhereX() - p1, w.WhereY());
      break;
    case 'J':
      if (clear_screen_hook_) clear_screen_hook_();
      break;
    case 'K': {
      int mode = params_[1].defaulted ? 0 : p1;
      int x = w.WhereX(), y = w.WhereY();
      if (mode == 0) EraseArea(x, y, screen_columns_, y);
      else if (mode == 1) EraseArea(1, y, x, y);
      else if (mode == 2) EraseArea(1, y, screen_columns_, y);
      break;
    }
    case 'm':
      SelectGraphicRendition();
      break;
    case 'n':
      if (p1 == 6 && cursor_report_hook_) cursor_report_hook_();
      break;
    case 's':
      saved_x_ = w.WhereX();
      saved_y_ = w.WhereY();
      break;
    case 'u':
      MoveTo(saved_x_, saved_y_);
      break;
    case 'h':
    case 'l':  // mode changes stay locked: wrapping and the like belong to the window
    case 'i':
      break;
    default:
      Replay(true);
      break;
  }
}

// Blanks the area between two window positions, line piece by line piece. A
// piece that reaches the last column is cleared to the end of the line rather
// than written with blanks, so a blank in the bottom right corner never scrolls.
// The last column is the window's, when the window is narrower than the screen.
void AnsiEmulator::EraseArea(int x1, int y1, int x2, int y2) {
  TextWindow& w = *window_;
  const int save_x = w.WhereX(), save_y = w.WhereY();
  const int last_col = std::min(screen_columns_, w.Width());
  for (int y = y1; y <= y2; ++y) {
    int from = (y == y1) ? x1 : 1;
    int to = std::min((y == y2) ? x2 : last_col, last_col);
    w.GotoXY(from, y);
    if (to >= last_col) {
      w.ClrEol();
    } else {
      for (int x = from; x <= to; ++x) w.WriteChar(' ');
    }
  }
  w.GotoXY(save_x, save_y);
}

void AnsiEmulator::SelectGraphicRendition() {
  TextWindow& w = *window_;
  for (int i = 1; i <= param_index_; ++i) {
    const int v = params_[i].defaulted ? 0 : params_[i].value;
    uint8_t attr = w.TextAttr();
    if (reverse_on_) attr = SwapHalves(attr);
    const uint8_t fg = attr & 0x0F;
    const uint8_t bg = attr & 0xF0;
    switch (v) {
      case 0:
        attr = 0x07;
        reverse_on_ = false;
        bold_on_ = false;
        break;
      case 1:
      case 4:  // no underline on a colour screen: shown as bold
        bold_on_ = true;
        break;
      case 5:
        if (ice_colour_) attr |= 0x80;
        break;
      case 7:
        reverse_on_ = true;
        break;
      case 8:
        attr = 0x00;
        break;
      case 27:
        reverse_on_ = false;
        break;
      default:
        if (v >= 30 && v <= 37) attr = bg | kPcColour[v - 30];
        else if (v >= 40 && v <= 47) attr = fg | static_cast<uint8_t>(kPcColour[v - 40] << 4);
        break;
    }
    if (reverse_on_) attr = SwapHalves(attr);
    if (bold_on_) attr |= 0x08;
    w.SetTextAttr(attr);
  }
}

AnsiEmulator& Ansi() {
  static AnsiEmulator emulator;
  return emulator;
}
