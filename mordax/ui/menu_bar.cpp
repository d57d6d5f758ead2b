#include "mordax/ui/menu_bar.h"

#include <cctype>

#include "mordax/ui/input.h"
#include "mordax/ui/window_stack.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/screen.h"

uint8_t MenuItem::Letter() const {
  if (letter < 1 || size_t(letter) > text.size()) return 0;
  return uint8_t(std::toupper(static_cast<unsigned char>(text[size_t(letter - 1)])));
}

MenuBar::MenuBar(int left, int row, int right, std::string header, const MenuColors& colors)
    : header_(std::move(header)), colors_(colors) {
  bar_.inner = {left, row, right, row};
}

MenuItem& MenuBar::AddBarItem(std::string text, int column, int letter, int number, std::string help) {
  return AddItem(bar_, std::move(text), column, letter, number, std::move(help));
}

MenuBox& MenuBar::AddBox(MenuItem& parent, int left, int top, int right, int bottom) {
  parent.sub = std::make_unique<MenuBox>();
  parent.sub->inner = {left, top, right, bottom};
  return *parent.sub;
}

MenuItem& MenuBar::AddItem(MenuBox& box, std::string text, int row, int letter, int number, std::string help) {
  MenuItem& item = box.items.emplace_back();
  item.text = std::move(text);
  item.pos = row;
  item.letter = letter;
  item.number = number;
  item.help = std::move(help);
  return item;
}

int MenuBar::Check() const {
  // Every box, the bar too, has its frame one cell around its items.
  std::function<bool(const MenuBox&)> ok = [&](const MenuBox& box) {
    const TextRect& r = box.inner;
    if (r.left < 2 || r.top < 2 || r.right + 1 > plat::kScreenCols || r.bottom + 1 > plat::kScreenRows ||
        r.left > r.right || r.top > r.bottom || box.items.empty())
      return false;
    for (size_t i = 0; i < box.items.size(); ++i) {
      TextRect ir = ItemRect(box, i);
      if (ir.left < r.left || ir.right > r.right || ir.top < r.top || ir.top > r.bottom) return false;
      if (box.items[i].sub && !ok(*box.items[i].sub)) return false;
    }
    return true;
  };
  return ok(bar_) ? 0 : kMenuBadBox;
}

TextRect MenuBar::ItemRect(const MenuBox& box, size_t i) const {
  const MenuItem& item = box.items[i];
  if (&box == &bar_) {
    int col = box.inner.left + item.pos - 1;
    return {col, box.inner.top, col + int(item.text.size()) - 1, box.inner.top};
  }
  int row = box.inner.top + item.pos - 1;
  return {box.inner.left, row, box.inner.right, row};
}

void MenuBar::DrawItem(const MenuBox& box, size_t i, bool highlighted) {
  const MenuItem& item = box.items[i];
  TextRect r = ItemRect(box, i);
  std::string text = item.text;
  text.resize(size_t(r.right - r.left + 1), ' ');
  FastWrite(text, r.top, r.left, highlighted ? colors_.highlight : colors_.text);
  if (!highlighted && item.Letter() && size_t(item.letter) <= text.size())
    FastWrite(text.substr(size_t(item.letter - 1), 1), r.top, r.left + item.letter - 1, colors_.letter);
}

void MenuBar::DrawBox(const Level& level) {
  const MenuBox& box = *level.box;
  const TextRect& r = box.inner;
  TextRect frame{r.left - 1, r.top - 1, r.right + 1, r.bottom + 1};
  DrawFrame(frame, colors_.frame, &box == &bar_ ? std::string_view(header_) : std::string_view());
  std::string blank(size_t(r.right - r.left + 1), ' ');
  for (int row = r.top; row <= r.bottom; ++row) FastWrite(blank, row, r.left, colors_.text);
  for (size_t i = 0; i < box.items.size(); ++i) DrawItem(box, i, i == level.index);
  // On a terminal one row short the bar's top border folds away, not the hint on the last row.
  if (frame.top == 1) plat::M().screen.MarkTopRowFoldable();
}

void MenuBar::OpenBox(MenuBox* box, size_t index) {
  const TextRect& r = box->inner;
  Level level{box, index, SaveRect({r.left - 1, r.top - 1, r.right + 1, r.bottom + 1})};
  levels_.push_back(std::move(level));
  DrawBox(levels_.back());
}

void MenuBar::CloseTop() {
  RestoreRect(levels_.back().saved);
  levels_.pop_back();
}

bool MenuBar::FindPath(MenuBox& box, int number, std::vector<size_t>& path) {
  for (size_t i = 0; i < box.items.size(); ++i) {
    path.push_back(i);
    if (box.items[i].number == number) return true;
    if (box.items[i].sub && FindPath(*box.items[i].sub, number, path)) return true;
    path.pop_back();
  }
  return false;
}

bool MenuBar::Activate() {
  Level& top = levels_.back();
  MenuItem& item = top.box->items[top.index];
  if (!item.sub) return true;
  const size_t first = item.sub->open_on ? item.sub->open_on() : 0;
  OpenBox(item.sub.get(), first < item.sub->items.size() ? first : 0);
  return false;
}

void MenuBar::MoveBar(int step) {
  bool had_box = levels_.size() > 1;
  while (levels_.size() > 1) CloseTop();
  Level& bar = levels_.front();
  const size_t n = bar_.items.size();
  DrawItem(bar_, bar.index, false);
  bar.index = (bar.index + n + size_t(step + int(n))) % n;
  DrawItem(bar_, bar.index, true);
  if (had_box && bar_.items[bar.index].sub) OpenBox(bar_.items[bar.index].sub.get(), 0);
}

bool MenuBar::HandleClick(int col, int row) {
  for (size_t depth = levels_.size(); depth-- > 0;) {
    MenuBox& box = *levels_[depth].box;
    for (size_t i = 0; i < box.items.size(); ++i) {
      TextRect r = ItemRect(box, i);
      if (row != r.top || col < r.left || col > r.right) continue;
      while (levels_.size() > depth + 1) CloseTop();
      Level& level = levels_.back();
      DrawItem(box, level.index, false);
      level.index = i;
      DrawItem(box, i, true);
      return Activate();
    }
  }
  return false;
}

bool MenuBar::Run(int open_on, int& chosen) {
  chosen = 0;
  levels_.clear();
  last_highlight_ = nullptr;
  if (Check() != 0) return false;
  const TextRect& b = bar_.inner;
  plat::SavedRect under_bar = SaveRect({b.left - 1, b.top - 1, b.right + 1, b.bottom + 1});
  CursorState cursor = SaveCursor();
  HiddenCursor();
  std::vector<size_t> path;
  if (!FindPath(bar_, open_on, path)) path = {0};
  levels_.push_back({&bar_, path[0], {}});
  DrawBox(levels_.back());
  for (size_t d = 1; d < path.size(); ++d) {
    Level& parent = levels_.back();
    OpenBox(parent.box->items[parent.index].sub.get(), path[d]);
  }
  bool result = false;
  for (;;) {
    Level& top = levels_.back();
    const MenuItem* now = &top.box->items[top.index];
    if (now != last_highlight_) {
      last_highlight_ = now;
      if (on_highlight_) on_highlight_(*now);
    }
    if (mouse_ && !WaitKeyOrButton()) {
      MouseButtonEvent e = TakeMouseButton();
      if (e.button == plat::kMouseRight) break;
      if (HandleClick(e.col, e.row)) {
        result = true;
        break;
      }
      continue;
    }
    plat::KeyEvent k = ReadKeyEvent();
    namespace key = plat::key;
    const size_t n = top.box->items.size();
    const bool on_bar = levels_.size() == 1;
    auto move = [&](size_t to) {
      DrawItem(*top.box, top.index, false);
      top.index = to;
      DrawItem(*top.box, top.index, true);
    };
    if (k.word == key::Esc) {
      if (on_bar) break;
      CloseTop();
    } else if (k.word == key::Enter) {
      if (Activate()) {
        result = true;
        break;
      }
    } else if (k.word == key::Left || k.word == key::Right) {
      const int step = k.word == key::Left ? -1 : 1;
      if (on_bar) move((top.index + n + size_t(step + int(n))) % n);
      else if (step < 0 && levels_.size() > 2) CloseTop();
      else if (step > 0 && top.box->items[top.index].sub) Activate();
      else MoveBar(step);
    } else if (k.word == key::Up || k.word == key::Down) {
      if (on_bar) {
        if (k.word == key::Down) Activate();
      } else {
        move((top.index + (k.word == key::Up ? n - 1 : 1)) % n);
      }
    } else if (k.word == key::Home || k.word == key::End) {
      move(k.word == key::Home ? 0 : n - 1);
    } else if (uint8_t c = k.Char(); c > ' ') {
      for (size_t i = 0; i < n; ++i) {
        if (top.box->items[i].Letter() != std::toupper(c)) continue;
        move(i);
        if (Activate()) {
          chosen = top.box->items[i].number;
          result = true;
        }
        break;
      }
      if (result) break;
    }
  }
  if (result) {
    Level& top = levels_.back();
    chosen = top.box->items[top.index].number;
  }
  while (levels_.size() > 1) CloseTop();
  levels_.clear();
  RestoreRect(under_bar);
  RestoreCursor(cursor);
  return result;
}
