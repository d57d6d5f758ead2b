#include "peltro/framework/window.h"

#include <algorithm>
#include <cmath>

#include "peltro/framework/app.h"

namespace peltro {

namespace {

// Window palettes; dialogs carry the colours of their controls after entry 8.
constexpr uint8_t kBlue[] = {0x17, 0x1F, 0x1A, 0x31, 0x31, 0x1E, 0x71, 0x1F};
constexpr uint8_t kCyan[] = {0x37, 0x3F, 0x3A, 0x13, 0x13, 0x3E, 0x21, 0x3F};
constexpr uint8_t kGray[] = {
    0x70, 0x7F, 0x7A, 0x13, 0x13, 0x70, 0x70, 0x7F,  // frame, scroll bar, static text, label
    0x7E, 0x20, 0x2B, 0x2F, 0x78, 0x2E, 0x70, 0x30,  // label hot, buttons, shadow, cluster
    0x3F, 0x3E, 0x1F, 0x2F, 0x1A, 0x20, 0x72, 0x30,  // cluster, input line, history, list
    0x2F, 0x3E, 0x31, 0x30, 0x78, 0x3F, 0x00, 0x00,  // list, divider, info pane, disabled cluster
};

bool IsArrowKey(const Event& e, uint8_t scan) { return e.ScanCode() == scan; }

}  // namespace

Window::Window(const Rect& bounds, std::string t, int num)
    : Group(bounds), title(std::move(t)), number(num), zoomRect(bounds) {
  options |= ofSelectable | ofTopSelect;
  growMode = gfGrowAll;
  state |= sfVisible;
  eventMask |= evBroadcast;
}

uint8_t Window::Color(int index) const {
  const uint8_t* pal = palette == wpGrayDialog ? kGray : palette == wpCyanWindow ? kCyan : kBlue;
  int n = palette == wpGrayDialog ? static_cast<int>(sizeof kGray) : 8;
  if (index < 1 || index > n) return 0xCF;  // a colour nobody uses: shows a wrong index
  return pal[index - 1];
}

std::string Window::GetTitle(int) const { return title; }

void Window::SetState(uint16_t flag, bool on) {
  Group::SetState(flag, on);
  if (flag & sfSelected) {
    SetState(sfActive, on);
    if (App()) {
      App()->SetCommand(cmClose, on && (flags & wfClose));
      App()->SetCommand(cmZoom, on && (flags & wfZoom));
      App()->SetCommand(cmResize, on && (flags & (wfMove | wfGrow)));
      App()->SetCommand(cmNext, on);
      App()->SetCommand(cmPrev, on);
    }
  }
  if (flag & (sfActive | sfDragging)) DrawView();
}

void Window::DrawFrame() {
  bool active = GetState(sfActive), dragging = GetState(sfDragging);
  uint8_t attr = dragging ? Color(3) : active ? Color(2) : Color(1);
  uint8_t icon = Color(3);
  bool dbl = active && !dragging;
  uint8_t h = dbl ? 205 : 196, v = dbl ? 186 : 179;
  int w = size.x, ht = size.y;
  WriteChar(0, 0, dbl ? 201 : 218, attr, 1);
  WriteChar(1, 0, h, attr, w - 2);
  WriteChar(w - 1, 0, dbl ? 187 : 191, attr, 1);
  for (int y = 1; y < ht - 1; ++y) {
    WriteChar(0, y, v, attr, 1);
    WriteChar(w - 1, y, v, attr, 1);
  }
  WriteChar(0, ht - 1, dbl ? 200 : 192, attr, 1);
  WriteChar(1, ht - 1, h, attr, w - 2);
  WriteChar(w - 1, ht - 1, dbl ? 188 : 217, attr, 1);
  // Title centred, leaving room for the icons.
  int room = w - 10;
  if (number != wnNoNumber) room -= 4;
  std::string t = GetTitle(room);
  if (!t.empty() && room > 0) {
    if (static_cast<int>(t.size()) > room) {
      size_t cut = t.size() - room;
      while (cut < t.size() && (static_cast<uint8_t>(t[cut]) & 0xC0) == 0x80) ++cut;  // a whole character first
      t = t.substr(cut);
    }
    t = " " + t + " ";
    WriteText((w - static_cast<int>(t.size())) / 2, 0, t, attr);
  }
  if (number != wnNoNumber && number < 10) {
    int x = w - 3 - ((flags & wfZoom) ? 4 : 0);
    WriteChar(x, 0, static_cast<uint8_t>('0' + number), attr, 1);
  }
  if (active && !dragging) {
    if (flags & wfClose) {
      WriteStr(2, 0, "[", attr);
      WriteChar(3, 0, 254, icon, 1);
      WriteStr(4, 0, "]", attr);
    }
    if (flags & wfZoom) {
      bool zoomed = owner && GetBounds() == owner->GetExtent();
      WriteStr(w - 5, 0, "[", attr);
      WriteChar(w - 4, 0, zoomed ? 18 : 24, icon, 1);
      WriteStr(w - 3, 0, "]", attr);
    }
    if (flags & wfGrow) {
      WriteChar(w - 2, ht - 1, 196, icon, 1);
      WriteChar(w - 1, ht - 1, 217, icon, 1);
    }
  }
}

void Window::Draw() {
  for (int y = 1; y < size.y - 1; ++y) WriteChar(1, y, ' ', Color(6), size.x - 2);
  DrawFrame();
  Group::Draw();
}

void Window::Close() {
  if (!Valid(cmClose) || !owner) return;
  owner->Remove(this);
  if (App()) App()->DeferDelete(this);
}

void Window::Zoom() {
  if (!owner) return;
  Rect full = owner->GetExtent();
  if (GetBounds() != full) {
    zoomRect = GetBounds();
    Locate(full);
  } else {
    Locate(zoomRect);
  }
  DrawView();
}

void Window::DragView(Event* e, bool grow) {
  if (!owner || !App()) return;
  Rect orig = GetBounds(), limits = owner->GetExtent();
  Point min = MinSize();
  auto place = [&](Rect r) {
    if (grow) {
      r.b.x = std::clamp(r.b.x, r.a.x + min.x, limits.b.x);
      r.b.y = std::clamp(r.b.y, r.a.y + min.y, limits.b.y);
    } else {
      int dx = std::clamp(r.a.x, limits.a.x - r.Width() + 2, limits.b.x - 2) - r.a.x;
      int dy = std::clamp(r.a.y, limits.a.y, limits.b.y - 1) - r.a.y;
      r.Move(dx, dy);
    }
    Locate(r);
  };
  SetState(sfDragging, true);
  if (e) {
    Point start = e->where;
    for (;;) {
      Event ev;
      App()->GetEvent(ev);
      if (App()->Aborted() || ev.what == evMouseUp) break;
      if (!(ev.what & (evMouseMove | evMouseAuto | evMouseDown))) continue;
      Rect r = orig;
      int dx = ev.where.x - start.x, dy = ev.where.y - start.y;
      if (grow)
        r.b.x += dx, r.b.y += dy;
      else
        r.Move(dx, dy);
      place(r);
    }
  } else {
    for (;;) {
      Event ev;
      App()->GetEvent(ev);
      if (App()->Aborted()) break;
      if (ev.what != evKeyDown) continue;
      if (ev.keyCode == 0x1C0D) break;  // Enter keeps it
      if (ev.keyCode == 0x011B) {       // Esc puts it back
        Locate(orig);
        break;
      }
      Rect r = GetBounds();
      bool sizing = (ev.shift & 0x03) != 0 && (flags & wfGrow);
      int dx = 0, dy = 0;
      if (IsArrowKey(ev, 0x4B)) dx = -1;
      else if (IsArrowKey(ev, 0x4D)) dx = 1;
      else if (IsArrowKey(ev, 0x48)) dy = -1;
      else if (IsArrowKey(ev, 0x50)) dy = 1;
      else continue;
      if (sizing) {
        r.b.x += dx, r.b.y += dy;
        grow = true;
      } else {
        r.Move(dx, dy);
        grow = false;
      }
      place(r);
    }
  }
  SetState(sfDragging, false);
}

void Window::HandleEvent(Event& e) {
  if (e.what == evMouseDown && GetState(sfSelected)) {
    Point p = MakeLocal(e.where);
    bool onChild = false;
    for (View* v : children_)
      if (v->GetState(sfVisible) && v->MouseInView(e.where)) onChild = true;
    bool onFrame = p.x == 0 || p.y == 0 || p.x == size.x - 1 || p.y == size.y - 1;
    if (onFrame && !onChild) {
      if (p.y == 0) {
        if ((flags & wfClose) && p.x >= 2 && p.x <= 4)
          App()->PutEvent(Event::Command(cmClose, this));
        else if ((flags & wfZoom) && (e.doubleClick || (p.x >= size.x - 5 && p.x <= size.x - 3)))
          Zoom();
        else if (flags & wfMove)
          DragView(&e, false);
      } else if ((flags & wfGrow) && p.y == size.y - 1 && p.x >= size.x - 2) {
        DragView(&e, true);
      } else if (flags & wfMove) {
        DragView(&e, false);
      }
      e.Clear();
      return;
    }
  }
  Group::HandleEvent(e);
  if (e.what == evCommand) {
    switch (e.command) {
      case cmClose:
        if ((flags & wfClose) && (!e.info || e.info == this)) {
          e.Clear();
          if (GetState(sfModal))
            App()->PutEvent(Event::Command(cmCancel));
          else
            Close();
        }
        break;
      case cmZoom:
        if ((flags & wfZoom) && (!e.info || e.info == this)) {
          Zoom();
          e.Clear();
        }
        break;
      case cmResize:
        if (flags & (wfMove | wfGrow)) {
          e.Clear();
          DragView(nullptr, false);
        }
        break;
    }
  } else if (e.what == evKeyDown) {
    if (e.keyCode == 0x0F09) {
      FocusNext(true);
      e.Clear();
    } else if (e.keyCode == 0x0F00) {
      FocusNext(false);
      e.Clear();
    }
  } else if (e.what == evBroadcast && e.command == cmSelectWindowNum &&
             reinterpret_cast<intptr_t>(e.info) == number && (options & ofSelectable)) {
    Select();
    e.Clear();
  }
}

// ---- ScrollBar ----

ScrollBar::ScrollBar(const Rect& bounds) : View(bounds) {
  eventMask = evMouseDown;
  growMode = Vertical() ? (gfGrowLoX | gfGrowHiX | gfGrowHiY) : (gfGrowLoY | gfGrowHiX | gfGrowHiY);
}

int ScrollBar::ThumbPos() const {
  int len = TrackLength();
  if (len <= 0) return 0;
  if (maxVal <= minVal) return 1;
  return 1 + static_cast<int>(static_cast<long>(value - minVal) * (len - 1) / (maxVal - minVal));
}

int ScrollBar::PartAt(int pos) const {
  int len = TrackLength();
  if (pos <= 0) return 0;
  if (pos >= len + 1) return 4;
  int t = ThumbPos();
  return pos < t ? 1 : pos == t ? 2 : 3;
}

void ScrollBar::Draw() {
  uint8_t page = Color(4), ctl = Color(5);
  bool vert = Vertical();
  int len = vert ? size.y : size.x;
  int t = ThumbPos();
  for (int i = 0; i < len; ++i) {
    uint8_t ch, attr = ctl;
    if (i == 0) ch = vert ? 30 : 17;
    else if (i == len - 1) ch = vert ? 31 : 16;
    else if (i == t) ch = 254;
    else ch = 177, attr = page;
    if (vert) WriteChar(0, i, ch, attr, 1);
    else WriteChar(i, 0, ch, attr, 1);
  }
}

void ScrollBar::SetParams(int v, int mn, int mx, int pg, int ar) {
  if (mx < mn) mx = mn;
  v = std::clamp(v, mn, mx);
  bool redraw = v != value || mn != minVal || mx != maxVal;
  bool changed = v != value;
  value = v, minVal = mn, maxVal = mx, pgStep = pg, arStep = ar;
  if (redraw) DrawView();
  if (changed && owner) Message(owner, evBroadcast, cmScrollBarChanged, this);
}

void ScrollBar::HandleEvent(Event& e) {
  View::HandleEvent(e);
  if (e.what != evMouseDown || !App()) return;
  if (owner) Message(owner, evBroadcast, cmScrollBarClicked, this);
  auto posOf = [&](Point g) {
    Point p = MakeLocal(g);
    return Vertical() ? p.y : p.x;
  };
  int part = PartAt(posOf(e.where));
  for (;;) {
    switch (part) {
      case 0: SetValue(value - arStep); break;
      case 4: SetValue(value + arStep); break;
      case 1: SetValue(value - pgStep); break;
      case 3: SetValue(value + pgStep); break;
      default: break;
    }
    Event ev;
    for (;;) {
      App()->GetEvent(ev);
      if (App()->Aborted() || ev.what & (evMouseUp | evMouseMove | evMouseAuto)) break;
    }
    if (App()->Aborted() || ev.what == evMouseUp) break;
    int pos = posOf(ev.where);
    if (part == 2) {
      int len = TrackLength();
      if (len > 1)
        SetValue(minVal + static_cast<int>(static_cast<long>(std::clamp(pos - 1, 0, len - 1)) *
                                               (maxVal - minVal) / (len - 1)));
      continue;
    }
    // Repeats only while the mouse stays on the part it pressed.
    if (ev.what != evMouseAuto || PartAt(pos) != part || !MouseInView(ev.where)) part = -1;
  }
  e.Clear();
}

// ---- Desktop ----

Desktop::Desktop(const Rect& bounds) : Group(bounds) {
  growMode = gfGrowHiX | gfGrowHiY;
  eventMask |= evBroadcast;
}

void Desktop::ChangeBounds(const Rect& bounds) {
  Rect old = GetExtent();
  View::ChangeBounds(bounds);
  Rect now = GetExtent();
  for (View* v : children_) {
    Rect r = v->GetBounds();
    if (r == old) {
      r = now;
    } else {
      r.b.x = r.a.x + std::min(r.Width(), now.Width());
      r.b.y = r.a.y + std::min(r.Height(), now.Height());
      if (r.b.x > now.b.x) r.Move(now.b.x - r.b.x, 0);
      if (r.b.y > now.b.y) r.Move(0, now.b.y - r.b.y);
    }
    if (auto* w = dynamic_cast<Window*>(v); w && w->zoomRect == old) w->zoomRect = now;
    v->ChangeBounds(r);
  }
}

void Desktop::Draw() {
  for (int y = 0; y < size.y; ++y) WriteChar(0, y, 176, 0x71, size.x);
  Group::Draw();
}

void Desktop::HandleEvent(Event& e) {
  Group::HandleEvent(e);
  if (e.what != evCommand) return;
  std::vector<View*> wins;
  for (View* v : children_)
    if (v->GetState(sfVisible) && (v->options & ofSelectable)) wins.push_back(v);
  if (e.command == cmNext) {
    if (wins.size() > 1 && current) {
      View* cur = current;
      MakeBack(cur);
      for (auto it = children_.rbegin(); it != children_.rend(); ++it)
        if ((*it)->GetState(sfVisible) && ((*it)->options & ofSelectable)) {
          (*it)->Select();
          break;
        }
    }
    e.Clear();
  } else if (e.command == cmPrev) {
    if (wins.size() > 1) wins.front()->Select();
    e.Clear();
  }
}

void Desktop::Tile(const Rect& r) {
  std::vector<View*> wins;  // the active window first
  for (auto it = children_.rbegin(); it != children_.rend(); ++it)
    if ((*it)->GetState(sfVisible) && ((*it)->options & ofTileable)) wins.push_back(*it);
  int n = static_cast<int>(wins.size());
  if (n == 0) return;
  int cols = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
  int baseRows = n / cols, extra = n % cols;  // the last `extra` columns hold one more
  int i = 0;
  for (int c = 0; c < cols; ++c) {
    int rows = baseRows + (c >= cols - extra ? 1 : 0);
    int x1 = r.a.x + r.Width() * c / cols, x2 = r.a.x + r.Width() * (c + 1) / cols;
    for (int k = 0; k < rows && i < n; ++k, ++i) {
      int y1 = r.a.y + r.Height() * k / rows, y2 = r.a.y + r.Height() * (k + 1) / rows;
      wins[i]->ChangeBounds(Rect(x1, y1, x2, y2));
    }
  }
  // Placed without a redraw each (which would draw every window again for
  // every one moved): the desktop draws once when all are in place.
  DrawView();
}

void Desktop::Cascade(const Rect& r) {
  std::vector<View*> wins;  // back to front
  for (View* v : children_)
    if (v->GetState(sfVisible) && (v->options & ofTileable)) wins.push_back(v);
  int n = static_cast<int>(wins.size());
  for (int i = 0; i < n; ++i) {
    int off = std::min(i, std::max(0, std::min(r.Width() - 16, r.Height() - 6)));
    wins[i]->ChangeBounds(Rect(r.a.x + off, r.a.y + off, r.b.x, r.b.y));
  }
  DrawView();
}

}  // namespace peltro
