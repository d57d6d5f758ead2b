#include "mordax/ui/entry_screen.h"

#include <cctype>

#include "mordax/ui/input.h"
#include "mordax/ui/message_line.h"
#include "mordax/ui/text_window.h"
#include "mordax/ui/window_stack.h"
#include "platform/keyboard.h"

bool EntryScreen::Create(int left, int top, int right, int bottom, std::string_view title,
                         std::string_view hint, uint8_t attr, uint8_t field_attr) {
  Close();
  left_ = left, top_ = top;
  attr_ = attr, field_attr_ = field_attr;
  window_ = OpenWindow(left, top, right, bottom, attr, attr, true, "");
  if (!window_) return false;
  DrawFrame(window_->rect, attr, title, hint);
  return true;
}

void EntryScreen::Close() {
  if (window_) CloseWindow(window_);
  window_ = nullptr;
}

void EntryScreen::DrawField(size_t i, bool current) {
  const EntryField& f = fields_[i];
  std::string shown = f.value->substr(0, size_t(f.width));
  shown.resize(size_t(f.width), ' ');
  FastWrite(shown, top_ + f.row - 1, left_ + f.col - 1, current ? field_attr_ : attr_);
}

bool EntryScreen::Accepts(const EntryField& f, size_t pos, uint8_t& c) const {
  char p = pos < f.picture.size() ? f.picture[pos] : 'X';
  if (p == '9') return std::isdigit(c);
  if (p == '!') c = static_cast<uint8_t>(std::toupper(c));
  return true;
}

int EntryScreen::Run() {
  if (!window_ || fields_.empty()) return kEntryError;
  for (size_t i = 0; i < fields_.size(); ++i) {
    const EntryField& f = fields_[i];
    FastWrite(f.prompt, top_ + f.prompt_row - 1, left_ + f.prompt_col - 1, attr_);
    if (f.value->size() > size_t(f.width)) f.value->resize(size_t(f.width));
    DrawField(i, false);
  }
  size_t cur = 0;
  size_t pos = 0;
  NormalCursor();
  // Leaving a field runs its check; false keeps the cursor in it.
  auto leave = [&](size_t to) {
    EntryField& f = fields_[cur];
    if (f.check && !f.check(*f.value)) {
      DrawField(cur, true);
      Beep();
      return false;
    }
    DrawField(cur, false);
    cur = to;
    pos = 0;
    return true;
  };
  for (;;) {
    EntryField& f = fields_[cur];
    std::string& text = *f.value;
    DrawField(cur, true);
    GotoXY(f.col - 1 + int(pos), f.row - 1);
    plat::KeyEvent k = ReadKeyEvent();
    namespace key = plat::key;
    const size_t n = fields_.size();
    switch (k.word) {
      case key::Esc: return kEntryEscaped;
      // Few terminals can send Ctrl-Enter; F10 ends the screen the same way.
      case key::CtrlEnter: case key::F10:
        if (leave(cur)) return kEntrySaved;
        continue;
      case key::Enter: case key::Tab: case key::Down: leave((cur + 1) % n); continue;
      case key::ShiftTab: case key::Up: leave((cur + n - 1) % n); continue;
      case key::Left: if (pos > 0) --pos; continue;
      case key::Right: if (pos < text.size() && pos + 1 < size_t(f.width)) ++pos; continue;
      case key::Home: pos = 0; continue;
      case key::End: pos = std::min(text.size(), size_t(f.width) - 1); continue;
      case key::Del: if (pos < text.size()) text.erase(pos, 1); continue;
      case key::Backspace:
        if (pos > 0) text.erase(--pos, 1);
        continue;
      default: break;
    }
    uint8_t c = k.Char();
    if (c < ' ' || c == 0x7F) continue;
    if (!Accepts(f, pos, c)) {
      Beep();
      continue;
    }
    // Typing overwrites; the field never grows past its width.
    if (pos < text.size()) text[pos] = char(c);
    else if (text.size() < size_t(f.width)) text.push_back(char(c));
    if (pos + 1 < size_t(f.width)) ++pos;
  }
}
