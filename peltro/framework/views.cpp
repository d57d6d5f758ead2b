#include "peltro/framework/views.h"

#include <algorithm>

#include "peltro/framework/app.h"
#include "peltro/framework/window.h"
#include "platform/machine.h"
#include "platform/unicode.h"

namespace peltro {

Rect Rect::Intersect(const Rect& r) const {
  Rect x(std::max(a.x, r.a.x), std::max(a.y, r.a.y), std::min(b.x, r.b.x), std::min(b.y, r.b.y));
  if (x.Empty()) return Rect();
  return x;
}

std::string StripTildes(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != '~') out += c;
  return out;
}

char HotKey(std::string_view s) {
  auto p = s.find('~');
  if (p == std::string_view::npos || p + 1 >= s.size()) return 0;
  char c = s[p + 1];
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

char AltKeyLetter(uint16_t keyCode) {
  static const char kRow[] = "QWERTYUIOP\0\0\0\0ASDFGHJKL\0\0\0\0\0ZXCVBNM";  // scans 16..50
  if ((keyCode & 0xFF) != 0) return 0;
  int scan = keyCode >> 8;
  if (scan >= 16 && scan <= 50) return kRow[scan - 16];
  if (scan >= 120 && scan <= 128) return static_cast<char>('1' + scan - 120);
  if (scan == 129) return '0';
  return 0;
}

View::View(const Rect& bounds) { Locate(bounds); }

View::~View() = default;

void View::Draw() {
  for (int y = 0; y < size.y; ++y) WriteChar(0, y, ' ', Color(1), size.x);
}

void View::DrawView() {
  // Only what is on the application's screen draws: not a view still being built.
  const View* v = this;
  for (; v->owner; v = v->owner)
    if (!v->GetState(sfVisible)) return;
  if (v != App() || !v->GetState(sfVisible)) return;
  Draw();
}

void View::HandleEvent(Event& e) {
  if (e.what == evMouseDown && (options & ofSelectable) && !GetState(sfSelected)) {
    Select();
    if (!(options & ofFirstClick)) e.Clear();
  }
}

void View::SetState(uint16_t flag, bool on) {
  uint16_t old = state;
  state = on ? (state | flag) : (state & ~flag);
  if (old == state) return;
  if (flag == sfVisible && owner) {
    if (!on && owner->current == this) owner->FocusNext(false);
    owner->DrawView();
  }
  if (flag & (sfCursorVis | sfCursorIns) && App()) App()->ResetFocusCursor();
}

void View::CalcBounds(Rect& bounds, Point delta) {
  bounds = GetBounds();
  if (growMode & gfGrowLoX) bounds.a.x += delta.x;
  if (growMode & gfGrowHiX) bounds.b.x += delta.x;
  if (growMode & gfGrowLoY) bounds.a.y += delta.y;
  if (growMode & gfGrowHiY) bounds.b.y += delta.y;
}

void View::ChangeBounds(const Rect& bounds) {
  origin = bounds.a;
  size = {bounds.Width(), bounds.Height()};
}

void View::Locate(const Rect& bounds) {
  Rect old = GetBounds();
  if (old == bounds) return;
  ChangeBounds(bounds);
  if (owner && GetState(sfVisible)) owner->DrawView();
}

Point View::MakeGlobal(Point p) const {
  for (const View* v = this; v; v = v->owner) p.x += v->origin.x, p.y += v->origin.y;
  return p;
}

Point View::MakeLocal(Point p) const {
  Point o = MakeGlobal({0, 0});
  return {p.x - o.x, p.y - o.y};
}

uint8_t View::Color(int index) const {
  if (Window* w = OwnerWindow()) return w->Color(index);
  return 0x07;
}

Window* View::OwnerWindow() const {
  for (Group* g = owner; g; g = g->owner)
    if (auto* w = dynamic_cast<Window*>(g)) return w;
  return nullptr;
}

void View::Show() {
  if (!GetState(sfVisible)) SetState(sfVisible, true);
}

void View::Hide() {
  if (GetState(sfVisible)) SetState(sfVisible, false);
}

void View::Select() {
  if (!(options & ofSelectable) || !owner) return;
  if (options & ofTopSelect) owner->MakeFront(this);
  owner->SetCurrent(this);
}

void View::SetCursor(int x, int y) {
  cursor = {x, y};
  if (GetState(sfFocused) && App()) App()->ResetFocusCursor();
}

void View::ResetCursor() const {
  auto& scr = plat::M().screen;
  if (!GetState(sfCursorVis) || cursor.x < 0 || cursor.y < 0 || cursor.x >= size.x || cursor.y >= size.y) {
    scr.HideCursor();
    return;
  }
  Point g = MakeGlobal(cursor);
  // The cursor shows only where this view is not covered.
  for (const View* v = this; v->owner; v = v->owner) {
    const auto& sib = v->owner->Children();
    auto it = std::find(sib.begin(), sib.end(), v);
    for (++it; it != sib.end(); ++it)
      if ((*it)->GetState(sfVisible) && (*it)->MouseInView(g)) {
        scr.HideCursor();
        return;
      }
    if (!v->owner->MouseInView(g)) {
      scr.HideCursor();
      return;
    }
  }
  scr.SetCursor(g.y, g.x);
  if (GetState(sfCursorIns))
    scr.SetCursorShape(0, 7);
  else
    scr.NormalCursor();
}

namespace {

// What of a view may be written: the visible part of its ancestors' extents,
// less every view in front of it or in front of one of its ancestors.
struct Clip {
  Rect area;
  std::vector<Rect> covers;
  bool visible = true;
  explicit Clip(const View* view) {
    Point g = view->MakeGlobal({0, 0});
    area = Rect(g.x, g.y, g.x + view->size.x, g.y + view->size.y)
               .Intersect(Rect(0, 0, plat::M().screen.Cols(), plat::M().screen.Rows()));
    for (const View* v = view; v; v = v->owner) {
      if (!v->GetState(sfVisible)) visible = false;
      if (!v->owner) break;
      Point og = v->owner->MakeGlobal({0, 0});
      area = area.Intersect(Rect(og.x, og.y, og.x + v->owner->size.x, og.y + v->owner->size.y));
      const auto& sib = v->owner->Children();
      auto it = std::find(sib.begin(), sib.end(), v);
      if (it == sib.end()) continue;
      for (++it; it != sib.end(); ++it) {
        if (!(*it)->GetState(sfVisible)) continue;
        Point sg = (*it)->MakeGlobal({0, 0});
        Rect r(sg.x, sg.y, sg.x + (*it)->size.x, sg.y + (*it)->size.y);
        if (!r.Intersect(area).Empty()) covers.push_back(r);
      }
    }
  }
  bool Writable(Point p) const {
    if (!visible || !area.Contains(p)) return false;
    for (const Rect& r : covers)
      if (r.Contains(p)) return false;
    return true;
  }
};

}  // namespace

bool View::Exposed() const {
  Clip c(this);
  if (!c.visible) return false;
  for (int y = c.area.a.y; y < c.area.b.y; ++y)
    for (int x = c.area.a.x; x < c.area.b.x; ++x)
      if (c.Writable({x, y})) return true;
  return false;
}

void View::WriteChar(int x, int y, uint8_t ch, uint8_t attr, int count) {
  if (y < 0 || y >= size.y) return;
  Clip c(this);
  if (!c.visible) return;
  auto& scr = plat::M().screen;
  Point g = MakeGlobal({x, y});
  for (int i = 0; i < count; ++i)
    if (x + i >= 0 && x + i < size.x && c.Writable({g.x + i, g.y})) scr.Put(g.y, g.x + i, ch, attr);
}

void View::WriteStr(int x, int y, std::string_view s, uint8_t attr) {
  if (y < 0 || y >= size.y) return;
  Clip c(this);
  if (!c.visible) return;
  auto& scr = plat::M().screen;
  Point g = MakeGlobal({x, y});
  for (int i = 0; i < static_cast<int>(s.size()); ++i)
    if (x + i >= 0 && x + i < size.x && c.Writable({g.x + i, g.y}))
      scr.Put(g.y, g.x + i, static_cast<uint8_t>(s[i]), attr);
}

void View::WriteCells(int x, int y, const uint16_t* cells, int count) {
  if (y < 0 || y >= size.y) return;
  Clip c(this);
  if (!c.visible) return;
  auto& scr = plat::M().screen;
  Point g = MakeGlobal({x, y});
  for (int i = 0; i < count; ++i)
    if (x + i >= 0 && x + i < size.x && c.Writable({g.x + i, g.y}))
      scr.Put(g.y, g.x + i, static_cast<uint8_t>(cells[i] & 0xFF), static_cast<uint8_t>(cells[i] >> 8));
}

void View::WriteCells(int x, int y, const plat::Cell* cells, int count) {
  if (y < 0 || y >= size.y) return;
  Clip c(this);
  if (!c.visible) return;
  auto& scr = plat::M().screen;
  Point g = MakeGlobal({x, y});
  auto writable = [&](int i) { return x + i >= 0 && x + i < size.x && c.Writable({g.x + i, g.y}); };
  for (int i = 0; i < count; ++i) {
    const plat::Cell& cell = cells[i];
    if (!writable(i)) continue;
    if (cell.wide == plat::Cell::kWideLeft) {
      if (i + 1 < count && cells[i + 1].wide == plat::Cell::kWideRight && writable(i + 1)) {
        scr.PutChar(g.y, g.x + i, cell.uc, cell.attr, cell.Marks());
        ++i;
      } else {
        scr.Put(g.y, g.x + i, ' ', cell.attr);
      }
    } else if (cell.wide == plat::Cell::kWideRight) {
      scr.Put(g.y, g.x + i, ' ', cell.attr);
    } else if (cell.uc) {
      scr.PutChar(g.y, g.x + i, cell.uc, cell.attr, cell.Marks());
    } else {
      scr.Put(g.y, g.x + i, cell.ch, cell.attr);
    }
  }
}

void View::WriteText(int x, int y, std::string_view s, uint8_t attr) {
  std::vector<plat::Cell> cells = TextCells(s, attr);
  WriteCells(x, y, cells.data(), static_cast<int>(cells.size()));
}

void View::WriteTextFit(int x, int y, std::string_view s, uint8_t attr, int width) {
  std::vector<plat::Cell> cells = TextCells(s, attr);
  if (static_cast<int>(cells.size()) > width) {
    // Cut between cells and marked there; a wide character that would be halved shows as a blank.
    cells.resize(std::max(0, width - 1));
    if (width > 0) cells.push_back(plat::Cell{0xAF, attr, plat::Cell::kNarrow, U'\u00BB'});
  }
  WriteCells(x, y, cells.data(), static_cast<int>(cells.size()));
}

std::vector<plat::Cell> TextCells(std::string_view s, uint8_t attr) {
  std::vector<plat::Cell> cells;
  cells.reserve(s.size());
  auto p = reinterpret_cast<const uint8_t*>(s.data());
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n = p[i] < 0x80 ? 0 : plat::DecodeUtf8Strict(p + i, s.size() - i, cp);
    if (n == 0) {
      cells.push_back(plat::Cell{p[i], attr});
      ++i;
      continue;
    }
    i += n;
    int width = plat::CharWidth(cp);
    cells.push_back(plat::Cell{'?', attr, width == 2 ? plat::Cell::kWideLeft : plat::Cell::kNarrow, cp});
    if (width == 2) cells.push_back(plat::Cell{' ', attr, plat::Cell::kWideRight, 0});
  }
  return cells;
}

void View::WriteCStr(int x, int y, std::string_view s, uint8_t normal, uint8_t hot) {
  bool inHot = false;
  for (char ch : s) {
    if (ch == '~') {
      inHot = !inHot;
      continue;
    }
    WriteChar(x++, y, static_cast<uint8_t>(ch), inHot ? hot : normal, 1);
  }
}

// ---- Group ----

// The wheel goes down to the view under the pointer, through every group.
Group::Group(const Rect& bounds) : View(bounds) { eventMask |= evMouseWheel; }

Group::~Group() {
  for (View* v : children_) {
    v->owner = nullptr;
    delete v;
  }
}

void Group::Draw() {
  for (View* v : children_)
    if (v->GetState(sfVisible)) v->Draw();
}

void Group::DeliverTo(View* v, Event& e) {
  if (!v || e.what == evNothing || !(v->eventMask & e.what)) return;
  v->HandleEvent(e);
}

void Group::HandleEvent(Event& e) {
  View::HandleEvent(e);
  if (e.what == evNothing) return;
  if (e.what & (evKeyDown | evCommand)) {
    auto list = children_;
    auto alive = [&](View* v) { return std::find(children_.begin(), children_.end(), v) != children_.end(); };
    phase = phPreProcess;
    for (View* v : list)
      if (alive(v) && (v->options & ofPreProcess) && v->GetState(sfVisible)) DeliverTo(v, e);
    phase = phFocused;
    DeliverTo(current, e);
    phase = phPostProcess;
    for (View* v : list)
      if (alive(v) && (v->options & ofPostProcess) && v->GetState(sfVisible)) DeliverTo(v, e);
    phase = phFocused;
  } else if (e.what & evMouse) {
    for (auto it = children_.rbegin(); it != children_.rend(); ++it)
      if ((*it)->GetState(sfVisible) && (*it)->MouseInView(e.where)) {
        DeliverTo(*it, e);
        break;
      }
  } else if (e.what & evBroadcast) {
    auto list = children_;
    for (View* v : list)
      if (std::find(children_.begin(), children_.end(), v) != children_.end()) {
        Event copy = e;
        if (v->eventMask & evBroadcast) v->HandleEvent(copy);
        if (copy.what == evNothing) e = copy;  // a receiver answered
        if (e.what == evNothing) return;
      }
  }
}

void Group::SetState(uint16_t flag, bool on) {
  View::SetState(flag, on);
  if (flag & (sfActive | sfDragging))
    for (View* v : children_) v->SetState(flag & (sfActive | sfDragging), on);
  if ((flag & sfFocused) && current) current->SetState(sfFocused, on);
}

void Group::ChangeBounds(const Rect& bounds) {
  Point delta{bounds.Width() - size.x, bounds.Height() - size.y};
  View::ChangeBounds(bounds);
  if (delta.x == 0 && delta.y == 0) return;
  for (View* v : children_) {
    Rect r;
    v->CalcBounds(r, delta);
    v->ChangeBounds(r);
  }
}

bool Group::Valid(uint16_t command) {
  auto list = children_;
  for (View* v : list)
    if (!v->Valid(command)) return false;
  return true;
}

View* Group::Insert(View* v) {
  if (!v) return nullptr;
  if (v->options & ofCentered) {
    v->origin.x = (size.x - v->size.x) / 2;
    v->origin.y = (size.y - v->size.y) / 2;
  }
  v->owner = this;
  children_.push_back(v);
  if (GetState(sfActive) && !dynamic_cast<Window*>(v)) v->SetState(sfActive, true);
  // Windows come to the front selected; a dialog's first control gets the focus.
  if ((v->options & ofSelectable) && v->GetState(sfVisible) && (!current || (v->options & ofTopSelect)))
    SetCurrent(v);
  v->DrawView();
  return v;
}

View* Group::Remove(View* v) {
  auto it = std::find(children_.begin(), children_.end(), v);
  if (it == children_.end()) return v;
  bool wasCurrent = current == v;
  if (wasCurrent) {
    v->SetState(sfFocused, false);
    v->SetState(sfSelected, false);
    current = nullptr;
  }
  children_.erase(it);
  v->owner = nullptr;
  if (wasCurrent) FocusNext(false);
  DrawView();
  return v;
}

void Group::SetCurrent(View* v) {
  if (current == v) return;
  View* old = current;
  current = v;
  if (old) {
    if (GetState(sfFocused)) old->SetState(sfFocused, false);
    old->SetState(sfSelected, false);
  }
  if (v) {
    v->SetState(sfSelected, true);
    if (GetState(sfFocused)) v->SetState(sfFocused, true);
  }
  if (App()) App()->ResetFocusCursor();
}

void Group::MakeFront(View* v) {
  auto it = std::find(children_.begin(), children_.end(), v);
  if (it == children_.end() || it + 1 == children_.end()) return;
  children_.erase(it);
  children_.push_back(v);
  v->DrawView();
}

void Group::MakeBack(View* v) {
  auto it = std::find(children_.begin(), children_.end(), v);
  if (it == children_.end() || it == children_.begin()) return;
  children_.erase(it);
  children_.insert(children_.begin(), v);
  DrawView();
}

bool Group::FocusNext(bool forwards) {
  // Selectable visible children in insertion order; step from the current one.
  std::vector<View*> sel;
  for (View* v : children_)
    if ((v->options & ofSelectable) && v->GetState(sfVisible)) sel.push_back(v);
  if (sel.empty()) {
    SetCurrent(nullptr);
    return false;
  }
  auto it = std::find(sel.begin(), sel.end(), current);
  size_t i;
  if (it == sel.end())
    i = forwards ? 0 : sel.size() - 1;
  else {
    size_t cur = static_cast<size_t>(it - sel.begin());
    i = forwards ? (cur + 1) % sel.size() : (cur + sel.size() - 1) % sel.size();
  }
  sel[i]->Select();
  if (current != sel[i]) SetCurrent(sel[i]);
  return true;
}

void Group::EndModal(uint16_t command) {
  if (GetState(sfModal))
    endState = command;
  else if (owner)
    owner->EndModal(command);
}

void Group::Broadcast(uint16_t command, void* info) {
  Event e;
  e.what = evBroadcast, e.command = command, e.info = info;
  HandleEvent(e);
}

void* Message(View* receiver, uint16_t what, uint16_t command, void* info) {
  if (!receiver) return nullptr;
  Event e;
  e.what = what, e.command = command, e.info = info;
  receiver->HandleEvent(e);
  return e.what == evNothing ? (e.info ? e.info : receiver) : nullptr;
}

}  // namespace peltro
