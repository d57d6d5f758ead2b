#include "peltro/framework/menus.h"

#include <algorithm>

#include "peltro/framework/app.h"
#include "platform/machine.h"

namespace peltro {

namespace {
constexpr uint8_t kNormal = 0x70, kDisabled = 0x78, kHot = 0x74, kSel = 0x20, kSelDisabled = 0x28,
                  kSelHot = 0x24;
constexpr uint16_t kEnter = 0x1C0D, kEsc = 0x011B, kF10 = 0x4400;

int TextLen(std::string_view s) { return static_cast<int>(StripTildes(s).size()); }
bool Enabled(uint16_t cmd) { return App() && App()->CommandEnabled(cmd); }

void PutCStr(int row, int col, std::string_view s, uint8_t normal, uint8_t hot) {
  auto& scr = plat::M().screen;
  bool inHot = false;
  for (char ch : s) {
    if (ch == '~') {
      inHot = !inHot;
      continue;
    }
    scr.Put(row, col++, static_cast<uint8_t>(ch), inHot ? hot : normal);
  }
}

char Upper(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : static_cast<char>(c); }
}  // namespace

MenuBar::MenuBar(const Rect& bounds, std::vector<SubMenu> menus) : View(bounds), menus_(std::move(menus)) {
  growMode = gfGrowHiX;
  eventMask |= evBroadcast;
}

int MenuBar::MenuX(int i) const {
  int x = 1;
  for (int j = 0; j < i; ++j) x += TextLen(menus_[j].name) + 2;
  return x;
}

void MenuBar::Draw() {
  WriteChar(0, 0, ' ', kNormal, size.x);
  for (int i = 0; i < static_cast<int>(menus_.size()); ++i) {
    bool sel = i == selected_;
    int x = MenuX(i);
    WriteChar(x, 0, ' ', sel ? kSel : kNormal, 1);
    WriteCStr(x + 1, 0, menus_[i].name, sel ? kSel : kNormal, sel ? kSelHot : kHot);
    WriteChar(x + 1 + TextLen(menus_[i].name), 0, ' ', sel ? kSel : kNormal, 1);
  }
}

Rect MenuBar::BoxRect(int menu) const {
  int nameW = 0, keyW = 0;
  for (const MenuItem& it : menus_[menu].items) {
    nameW = std::max(nameW, TextLen(it.name));
    keyW = std::max(keyW, static_cast<int>(it.keyText.size()));
  }
  int w = nameW + (keyW ? keyW + 2 : 0) + 6;
  int x = std::min(MenuX(menu), plat::M().screen.Cols() - w);
  Point g = MakeGlobal({x, 1});
  return Rect(g.x, g.y, g.x + w, g.y + static_cast<int>(menus_[menu].items.size()) + 2);
}

void MenuBar::DrawBox(int menu, int item) {
  auto& scr = plat::M().screen;
  Rect r = BoxRect(menu);
  int w = r.Width();
  scr.Put(r.a.y, r.a.x, 218, kNormal);
  scr.Fill(r.a.y, r.a.x + 1, r.a.y, r.b.x - 2, 196, kNormal);
  scr.Put(r.a.y, r.b.x - 1, 191, kNormal);
  const auto& items = menus_[menu].items;
  for (int i = 0; i < static_cast<int>(items.size()); ++i) {
    int y = r.a.y + 1 + i;
    const MenuItem& it = items[i];
    if (it.Separator()) {
      scr.Put(y, r.a.x, 195, kNormal);
      scr.Fill(y, r.a.x + 1, y, r.b.x - 2, 196, kNormal);
      scr.Put(y, r.b.x - 1, 180, kNormal);
      continue;
    }
    bool en = Enabled(it.command), sel = i == item;
    uint8_t n = sel ? (en ? kSel : kSelDisabled) : (en ? kNormal : kDisabled);
    uint8_t h = en ? (sel ? kSelHot : kHot) : n;
    scr.Put(y, r.a.x, 179, kNormal);
    scr.Fill(y, r.a.x + 1, y, r.b.x - 2, ' ', n);
    PutCStr(y, r.a.x + 2, it.name, n, h);
    if (!it.keyText.empty())
      scr.Write(y, r.b.x - 2 - static_cast<int>(it.keyText.size()), it.keyText, n);
    scr.Put(y, r.b.x - 1, 179, kNormal);
  }
  scr.Put(r.b.y - 1, r.a.x, 192, kNormal);
  scr.Fill(r.b.y - 1, r.a.x + 1, r.b.y - 1, r.a.x + w - 2, 196, kNormal);
  scr.Put(r.b.y - 1, r.b.x - 1, 217, kNormal);
}

int MenuBar::NextItem(int menu, int item, int step) const {
  const auto& items = menus_[menu].items;
  int n = static_cast<int>(items.size());
  for (int k = 0; k < n; ++k) {
    item = ((item + step) % n + n) % n;
    if (!items[item].Separator()) return item;
  }
  return -1;
}

int MenuBar::MenuForHotKey(char c) const {
  for (int i = 0; i < static_cast<int>(menus_.size()); ++i)
    if (HotKey(menus_[i].name) == c) return i;
  return -1;
}

uint16_t MenuBar::Execute(int menu, bool open) {
  auto& scr = plat::M().screen;
  if (menus_.empty()) return 0;
  if (menu < 0) menu = 0;
  int item = NextItem(menu, -1, 1);
  uint16_t result = 0;
  plat::SavedRect saved;
  bool boxShown = false;
  auto closeBox = [&] {
    if (boxShown) scr.Restore(saved);
    boxShown = false;
  };
  auto showState = [&] {
    closeBox();
    selected_ = menu;
    DrawView();
    if (open) {
      Rect r = BoxRect(menu);
      saved = scr.Save(r.a.y, r.a.x, r.b.y - 1, r.b.x - 1);
      boxShown = true;
      DrawBox(menu, item);
    }
    scr.HideCursor();
  };
  auto choose = [&](int i) -> bool {
    if (i < 0) return false;
    const MenuItem& it = menus_[menu].items[i];
    if (it.Separator() || !Enabled(it.command)) return false;
    result = it.command;
    return true;
  };
  auto itemAt = [&](Point p) -> int {
    if (!open) return -1;
    Rect r = BoxRect(menu);
    if (!r.Contains(p) || p.y == r.a.y || p.y == r.b.y - 1) return -1;
    return p.y - r.a.y - 1;
  };
  auto menuAt = [&](Point p) -> int {
    Point l = MakeLocal(p);
    if (l.y != 0) return -1;
    for (int i = 0; i < static_cast<int>(menus_.size()); ++i)
      if (l.x >= MenuX(i) && l.x < MenuX(i) + TextLen(menus_[i].name) + 2) return i;
    return -1;
  };
  showState();
  bool done = false;
  while (!done && App() && !App()->Aborted()) {
    Event e;
    App()->GetEvent(e);
    if (e.what == evKeyDown) {
      uint8_t scan = e.ScanCode(), ch = e.CharCode();
      if (e.keyCode == kEsc || e.keyCode == kF10) {
        done = true;
      } else if (ch == 0 && scan == 0x4B) {
        menu = (menu + static_cast<int>(menus_.size()) - 1) % static_cast<int>(menus_.size());
        item = NextItem(menu, -1, 1);
      } else if (ch == 0 && scan == 0x4D) {
        menu = (menu + 1) % static_cast<int>(menus_.size());
        item = NextItem(menu, -1, 1);
      } else if (ch == 0 && scan == 0x50) {
        if (open) item = NextItem(menu, item, 1);
        open = true;
      } else if (ch == 0 && scan == 0x48) {
        if (open) item = NextItem(menu, item, -1);
      } else if (e.keyCode == kEnter) {
        if (open)
          done = choose(item);
        else
          open = true;
      } else if (char a = AltKeyLetter(e.keyCode); a && MenuForHotKey(a) >= 0) {
        menu = MenuForHotKey(a), open = true, item = NextItem(menu, -1, 1);
      } else if (ch >= 32) {
        char c = Upper(ch);
        if (open) {
          const auto& items = menus_[menu].items;
          for (int i = 0; i < static_cast<int>(items.size()); ++i)
            if (!items[i].Separator() && HotKey(items[i].name) == c) {
              item = i;
              done = choose(i);
              break;
            }
        } else if (MenuForHotKey(c) >= 0) {
          menu = MenuForHotKey(c), open = true, item = NextItem(menu, -1, 1);
        }
      } else {
        continue;
      }
      if (!done) showState();
    } else if (e.what & (evMouseDown | evMouseMove | evMouseUp)) {
      int m = menuAt(e.where);
      int i = itemAt(e.where);
      if (m >= 0) {
        if (m != menu || !open) {
          menu = m, open = true, item = NextItem(menu, -1, 1);
          showState();
        }
      } else if (i >= 0) {
        if (i != item && !menus_[menu].items[i].Separator()) {
          item = i;
          showState();
        }
        if (e.what == evMouseUp) done = choose(i);
      } else if (e.what == evMouseDown) {
        done = true;
      }
    }
  }
  closeBox();
  selected_ = -1;
  DrawView();
  return result;
}

void MenuBar::HandleEvent(Event& e) {
  View::HandleEvent(e);
  uint16_t cmd = 0;
  if (e.what == evMouseDown) {
    Point l = MakeLocal(e.where);
    int m = -1;
    for (int i = 0; i < static_cast<int>(menus_.size()); ++i)
      if (l.x >= MenuX(i) && l.x < MenuX(i) + TextLen(menus_[i].name) + 2) m = i;
    e.Clear();
    if (m >= 0) cmd = Execute(m, true);
  } else if (e.what == evKeyDown) {
    if (char a = AltKeyLetter(e.keyCode); a && MenuForHotKey(a) >= 0) {
      e.Clear();
      cmd = Execute(MenuForHotKey(a), true);
    } else {
      for (const SubMenu& m : menus_)
        for (const MenuItem& it : m.items)
          if (it.keyCode && it.keyCode == e.keyCode && Enabled(it.command)) {
            e.Clear();
            cmd = it.command;
          }
    }
  } else if (e.what == evCommand && e.command == cmMenu) {
    e.Clear();
    cmd = Execute(0, false);
  } else if (e.what == evBroadcast && e.command == cmCommandSetChanged) {
    DrawView();
  }
  if (cmd && App()) App()->PutEvent(Event::Command(cmd));
}

// ---- StatusLine ----

StatusLine::StatusLine(const Rect& bounds, std::vector<StatusItem> items)
    : View(bounds), items_(std::move(items)) {
  growMode = gfGrowLoY | gfGrowHiX | gfGrowHiY;
  eventMask |= evBroadcast;
}

void StatusLine::Draw() {
  WriteChar(0, 0, ' ', kNormal, size.x);
  if (!message_.empty()) {
    WriteCStr(1, 0, message_, kNormal, kHot);
    std::string prompt = "~Enter~ Retry  ~Esc~ Cancel";
    WriteCStr(size.x - TextLen(prompt) - 1, 0, prompt, kNormal, kHot);
    return;
  }
  int x = 0;
  for (const StatusItem& it : items_) {
    if (it.text.empty()) continue;
    bool en = Enabled(it.command);
    WriteCStr(x + 1, 0, it.text, en ? kNormal : kDisabled, en ? kHot : kDisabled);
    x += TextLen(it.text) + 2;
  }
}

int StatusLine::ItemAt(int x) const {
  int pos = 0;
  for (int i = 0; i < static_cast<int>(items_.size()); ++i) {
    if (items_[i].text.empty()) continue;
    int w = TextLen(items_[i].text) + 2;
    if (x >= pos && x < pos + w) return i;
    pos += w;
  }
  return -1;
}

void StatusLine::SetMessage(std::string text) {
  message_ = std::move(text);
  DrawView();
}

void StatusLine::HandleEvent(Event& e) {
  View::HandleEvent(e);
  if (e.what == evMouseDown) {
    int i = ItemAt(MakeLocal(e.where).x);
    // The item counts when the button comes up over it.
    while (App() && !App()->Aborted()) {
      Event ev;
      App()->GetEvent(ev);
      if (ev.what == evMouseUp) {
        i = MouseInView(ev.where) ? ItemAt(MakeLocal(ev.where).x) : -1;
        break;
      }
    }
    e.Clear();
    if (i >= 0 && Enabled(items_[i].command)) App()->PutEvent(Event::Command(items_[i].command));
  } else if (e.what == evKeyDown) {
    for (const StatusItem& it : items_)
      if (it.keyCode == e.keyCode && Enabled(it.command)) {
        e = Event::Command(it.command);
        return;
      }
  } else if (e.what == evBroadcast && e.command == cmCommandSetChanged) {
    DrawView();
  }
}

}  // namespace peltro
