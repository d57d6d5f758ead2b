#include "mordax/ui/pick_list.h"

#include <algorithm>
#include <cctype>

#include "mordax/ui/input.h"
#include "mordax/ui/text_window.h"
#include "mordax/ui/window_stack.h"
#include "platform/keyboard.h"

namespace {
constexpr int kNoWindow = 8;  // the toolkit's "no memory for the window"
}

bool PickList::Create(int left, int top, int right, int bottom, int item_width, int item_count,
                      ItemText text, std::string_view title, std::string_view hint,
                      const ListColors& colors) {
  Dispose();
  left_ = left, top_ = top, right_ = right, bottom_ = bottom;
  width_ = item_width, count_ = item_count;
  text_ = std::move(text);
  title_ = title, hint_ = hint;
  colors_ = colors;
  status_ = 0;
  if (bottom - top < 2 || right - left < 2 || item_width < 1 || item_count < 1 || !text_) {
    status_ = kNoWindow;
    return false;
  }
  window_ = OpenWindow(left, top, right, bottom, colors.text, colors.frame, true, "");
  if (!window_) {
    status_ = kNoWindow;
    return false;
  }
  SetChoice(choice_);
  return true;
}

void PickList::Dispose() {
  if (window_) CloseWindow(window_);
  window_ = nullptr;
}

void PickList::SetChoice(int item) {
  choice_ = std::clamp(item, 1, std::max(1, count_));
  if (choice_ < first_) first_ = choice_;
  if (choice_ >= first_ + Rows()) first_ = choice_ - Rows() + 1;
  first_ = std::max(1, first_);
}

void PickList::Draw() {
  DrawFrame(window_->rect, colors_.frame, title_, hint_);
  const int inner = right_ - left_ - 1;
  for (int r = 0; r < Rows(); ++r) {
    int item = first_ + r;
    std::string line;
    // Items wider than the window are cut at its frame.
    if (item <= count_) line = text_(item).substr(0, size_t(width_));
    line.resize(size_t(inner), ' ');
    FastWrite(line, top_ + 1 + r, left_ + 1, item == choice_ ? colors_.highlight : colors_.text);
  }
  // The cursor after the highlighted item: prompts of the commands appear there.
  GotoXY(1, choice_ - first_ + 1);
}

int PickList::Run() {
  if (!window_) return kPickExit;
  for (;;) {
    Draw();
    const int page = std::max(1, Rows() - 1);
    if (mouse_ && !WaitKeyOrButton()) {
      MouseButtonEvent b = TakeMouseButton();
      if (b.button == plat::kMouseRight) return kPickExit;
      int item = first_ + b.row - (top_ + 1);
      if (b.col > left_ && b.col < right_ && b.row > top_ && b.row < bottom_ && item <= count_) {
        if (item == choice_) return kPickSelect;  // a press on the highlight picks it
        SetChoice(item);
      }
      continue;
    }
    plat::KeyEvent k = ReadKeyEvent();
    namespace key = plat::key;
    switch (k.word) {
      case key::Up: SetChoice(choice_ - 1); continue;
      case key::Down: SetChoice(choice_ + 1); continue;
      case key::PgUp: SetChoice(choice_ - page); continue;
      case key::PgDn: SetChoice(choice_ + page); continue;
      case key::Home: case key::CtrlHome: SetChoice(1); continue;
      case key::End: case key::CtrlEnd: SetChoice(count_); continue;
      case key::Esc: return kPickExit;
      case key::Enter: return kPickSelect;
      default: break;
    }
    for (auto [word, command] : commands_)
      if (k.word == word) return command;
    if (uint8_t c = k.Char(); c > ' ' && c != 0x7F) {
      for (int step = 1; step <= count_; ++step) {
        int item = (choice_ - 1 + step) % count_ + 1;
        std::string t = text_(item);
        if (!t.empty() && std::toupper(static_cast<unsigned char>(t[0])) == std::toupper(c)) {
          SetChoice(item);
          break;
        }
      }
    }
  }
}
