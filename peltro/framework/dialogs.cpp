#include "peltro/framework/dialogs.h"

#include <algorithm>
#include <map>

#include "peltro/framework/app.h"
#include "platform/cp437.h"
#include "platform/keyboard.h"
#include "platform/unicode.h"

namespace peltro {

namespace key = plat::key;

namespace {
int TextLen(std::string_view s) { return static_cast<int>(StripTildes(s).size()); }
char Upper(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : static_cast<char>(c); }

// A control's hot letter: Alt with it always; the plain letter when the
// focused control did not take the key.
bool HotKeyPressed(const View* v, const Event& e, std::string_view text) {
  char c = HotKey(text);
  if (!c || e.what != evKeyDown) return false;
  if (AltKeyLetter(e.keyCode) == c) return true;
  return v->owner && v->owner->phase == Group::phPostProcess && e.CharCode() >= 32 &&
         Upper(e.CharCode()) == c;
}
}  // namespace

// ---- Dialog ----

Dialog::Dialog(const Rect& bounds, std::string t) : Window(bounds, std::move(t), wnNoNumber) {
  palette = wpGrayDialog;
  flags = wfMove | wfClose;
  growMode = 0;
  options &= ~ofTileable;
}

Button* Dialog::DefaultButton() {
  if (auto* b = dynamic_cast<Button*>(current)) return b;
  for (View* v : children_)
    if (auto* b = dynamic_cast<Button*>(v); b && b->isDefault) return b;
  return nullptr;
}

void Dialog::HandleEvent(Event& e) {
  Window::HandleEvent(e);
  if (e.what == evKeyDown) {
    if (e.keyCode == key::Esc) {
      e.Clear();
      App()->PutEvent(Event::Command(cmCancel));
    } else if (e.keyCode == key::Enter) {
      e.Clear();
      if (Button* b = DefaultButton()) b->Press();
    }
  } else if (e.what == evCommand) {
    switch (e.command) {
      case cmOK: case cmCancel: case cmYes: case cmNo:
        if (GetState(sfModal)) {
          EndModal(e.command);
          e.Clear();
        }
        break;
    }
  }
}

void Dialog::EndModal(uint16_t command) {
  if (GetState(sfModal) && command != cmCancel) Broadcast(cmRecordHistory, nullptr);
  Window::EndModal(command);
}

void Dialog::SetDataRecord(const DataRecord& r) {
  size_t i = 0;
  for (View* v : children_)
    if (v->CarriesData() && i < r.size()) v->SetData(r[i++]);
  DrawView();
}

DataRecord Dialog::GetDataRecord() const {
  DataRecord r;
  for (View* v : children_)
    if (v->CarriesData()) r.push_back(v->GetData());
  return r;
}

// ---- InputLine ----

namespace {
// The input line holds UTF-8 (what the system's names and the user's
// characters are); its positions are byte offsets at character starts.
size_t SequenceAt(const std::string& s, size_t i) {
  char32_t cp;
  size_t n = plat::DecodeUtf8Strict(reinterpret_cast<const uint8_t*>(s.data()) + i, s.size() - i, cp);
  return n ? n : 1;
}
int NextPos(const std::string& s, int i) {
  return i >= static_cast<int>(s.size()) ? i : i + static_cast<int>(SequenceAt(s, static_cast<size_t>(i)));
}
int PrevPos(const std::string& s, int i) {
  if (i <= 0) return 0;
  for (int k = 1; k <= 4 && k <= i; ++k)
    if ((static_cast<uint8_t>(s[i - k]) & 0xC0) != 0x80)
      return static_cast<int>(SequenceAt(s, static_cast<size_t>(i - k))) == k ? i - k : i - 1;
  return i - 1;
}
// Characters (cells) from byte a to byte b.
int CellsBetween(const std::string& s, int a, int b) {
  int n = 0;
  for (int i = a; i < b; i = NextPos(s, i)) ++n;
  return n;
}
}  // namespace

InputLine::InputLine(const Rect& bounds, int max) : View(bounds), maxLen(max) {
  options |= ofSelectable | ofFirstClick;
  state |= sfCursorVis;
}

void InputLine::SetData(const DataField& d) {
  if (auto* s = std::get_if<std::string>(&d)) SetText(*s);
}

void InputLine::SetText(std::string s) {
  if (static_cast<int>(s.size()) > maxLen) {
    int cut = maxLen;
    while (cut > 0 && (static_cast<uint8_t>(s[cut]) & 0xC0) == 0x80) --cut;  // never half a character
    s.resize(cut);
  }
  data = std::move(s);
  curPos = static_cast<int>(data.size());
  firstPos = 0;
  SelectAll(GetState(sfFocused));
}

void InputLine::SelectAll(bool on) {
  selStart = 0;
  selEnd = on ? static_cast<int>(data.size()) : 0;
  curPos = static_cast<int>(data.size());
  MakeCursorShow();
  DrawView();
}

void InputLine::MakeCursorShow() {
  int room = std::max(1, size.x - 2);
  if (curPos < firstPos) firstPos = curPos;
  while (CellsBetween(data, firstPos, curPos) >= room) firstPos = NextPos(data, firstPos);
  if (firstPos < 0) firstPos = 0;
  SetCursor(CellsBetween(data, firstPos, curPos) + 1, 0);
}

void InputLine::Draw() {
  uint8_t normal = Color(clInput), sel = Color(clInputSelected);
  WriteChar(0, 0, ' ', normal, size.x);
  std::vector<plat::Cell> cells;
  int p = firstPos;
  for (; static_cast<int>(cells.size()) < size.x - 2 && p < static_cast<int>(data.size()); p = NextPos(data, p)) {
    bool inSel = GetState(sfFocused) && p >= selStart && p < selEnd;
    plat::Cell c{' ', inSel ? sel : normal};
    char32_t cp;
    size_t n = plat::DecodeUtf8Strict(reinterpret_cast<const uint8_t*>(data.data()) + p, data.size() - p, cp);
    if (n == 0)
      c.ch = static_cast<uint8_t>(data[p]);  // not UTF-8: the byte's PC glyph
    else if (cp < 0x80)
      c.ch = static_cast<uint8_t>(cp);
    else
      c.uc = plat::CharWidth(cp) == 1 ? cp : U'\ufffd';  // one cell a character
    cells.push_back(c);
  }
  WriteCells(1, 0, cells.data(), static_cast<int>(cells.size()));
  if (firstPos > 0) WriteChar(0, 0, 17, Color(clInputArrows), 1);
  if (p < static_cast<int>(data.size())) WriteChar(size.x - 1, 0, 16, Color(clInputArrows), 1);
  SetCursor(CellsBetween(data, firstPos, curPos) + 1, 0);
}

void InputLine::SetState(uint16_t flag, bool on) {
  View::SetState(flag, on);
  if (flag & sfFocused) SelectAll(on);
}

void InputLine::DeleteSelection() {
  if (selStart < selEnd) {
    data.erase(selStart, selEnd - selStart);
    curPos = selStart;
  }
  selStart = selEnd = 0;
}

void InputLine::HandleEvent(Event& e) {
  View::HandleEvent(e);
  if (!GetState(sfSelected)) return;
  if (e.what == evMouseDown) {
    Point p = MakeLocal(e.where);
    curPos = firstPos;
    for (int cell = 1; cell < p.x && curPos < static_cast<int>(data.size()); ++cell) curPos = NextPos(data, curPos);
    selStart = selEnd = 0;
    MakeCursorShow();
    DrawView();
    e.Clear();
    return;
  }
  if (e.what != evKeyDown) return;
  int len = static_cast<int>(data.size());
  uint8_t ch = e.CharCode();
  bool handled = true;
  if (ch == 0 && e.ScanCode() == 0x4B) curPos = PrevPos(data, curPos), selStart = selEnd = 0;
  else if (ch == 0 && e.ScanCode() == 0x4D) curPos = std::min(len, NextPos(data, curPos)), selStart = selEnd = 0;
  else if (ch == 0 && e.ScanCode() == 0x47) curPos = 0, selStart = selEnd = 0;
  else if (ch == 0 && e.ScanCode() == 0x4F) curPos = len, selStart = selEnd = 0;
  else if (e.keyCode == key::Backspace) {
    if (selStart < selEnd) DeleteSelection();
    else if (curPos > 0) {
      int from = PrevPos(data, curPos);
      data.erase(from, curPos - from);
      curPos = from;
    }
  } else if (ch == 0 && e.ScanCode() == 0x53) {
    if (selStart < selEnd) DeleteSelection();
    else if (curPos < len) data.erase(curPos, NextPos(data, curPos) - curPos);
  } else if (e.keyCode == key::Ctrl('y')) {
    data.clear(), curPos = 0, selStart = selEnd = 0;
  } else if (ch >= 32 && e.keyCode != key::Tab) {
    DeleteSelection();
    // The character typed; a key word alone is the CP437 character it stands for.
    std::string bytes = plat::Utf8Of(e.text ? e.text : ch < 0x80 ? ch : plat::Cp437ToUnicode(ch));
    if (static_cast<int>(data.size() + bytes.size()) <= maxLen) {
      data.insert(static_cast<size_t>(curPos), bytes);
      curPos += static_cast<int>(bytes.size());
    }
  } else {
    handled = false;
  }
  if (handled) {
    MakeCursorShow();
    DrawView();
    e.Clear();
  }
}

// ---- Label, StaticText ----

Label::Label(const Rect& bounds, std::string t, View* l) : View(bounds), text(std::move(t)), link(l) {
  options |= ofPostProcess;
  eventMask |= evBroadcast;
}

void Label::Draw() {
  bool lit = link && link->GetState(sfFocused);
  uint8_t c = Color(lit ? clLabelLit : clLabel);
  WriteChar(0, 0, ' ', c, size.x);
  WriteCStr(1, 0, text, c, Color(clLabelHot));
}

void Label::HandleEvent(Event& e) {
  View::HandleEvent(e);
  if (e.what == evMouseDown || HotKeyPressed(this, e, text)) {
    if (link) link->Select();
    e.Clear();
  } else if (e.what == evBroadcast && (e.command == cmReceivedFocus || e.command == cmReleasedFocus)) {
    DrawView();
  }
}

StaticText::StaticText(const Rect& bounds, std::string t) : View(bounds), text(std::move(t)) {}

void StaticText::Draw() {
  uint8_t c = Color(clStatic);
  for (int y = 0; y < size.y; ++y) WriteChar(0, y, ' ', c, size.x);
  int y = 0;
  size_t start = 0;
  while (start <= text.size() && y < size.y) {
    size_t end = text.find('\n', start);
    std::string para = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    bool centre = !para.empty() && para[0] == '\x03';
    if (centre) para.erase(0, 1);
    // Word-wrapped to the width; a word longer than a line is cut.
    size_t p = 0;
    do {
      size_t len = std::min(para.size() - p, static_cast<size_t>(size.x));
      if (p + len < para.size()) {
        size_t blank = para.rfind(' ', p + len);
        if (blank != std::string::npos && blank > p) len = blank - p;
      }
      std::string line = para.substr(p, len);
      int x = centre ? std::max(0, (size.x - static_cast<int>(line.size())) / 2) : 0;
      WriteText(x, y++, line, c);
      p += len;
      while (p < para.size() && para[p] == ' ') ++p;
    } while (p < para.size() && y < size.y);
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

// ---- Button ----

Button::Button(const Rect& bounds, std::string t, uint16_t cmd, bool def)
    : View(bounds), title(std::move(t)), command(cmd), isDefault(def) {
  options |= ofSelectable | ofFirstClick | ofPostProcess;
  eventMask |= evBroadcast;
}

void Button::Draw() {
  bool enabled = !App() || App()->CommandEnabled(command);
  uint8_t c = !enabled ? Color(clButtonDisabled)
              : GetState(sfSelected) && owner && owner->GetState(sfActive) ? Color(clButtonFocused)
              : isDefault ? Color(clButtonDefault) : Color(clButton);
  int w = size.x - 1;
  WriteChar(0, 0, ' ', c, w);
  int x = std::max(0, (w - TextLen(title)) / 2);
  WriteCStr(x, 0, title, c, enabled ? Color(clButtonHot) : c);
  WriteChar(w, 0, 220, Color(clShadow), 1);
  WriteChar(1, 1, 223, Color(clShadow), w);
}

void Button::Press() {
  if (App() && !App()->CommandEnabled(command)) return;
  App()->PutEvent(Event::Command(command, this));
}

void Button::HandleEvent(Event& e) {
  View::HandleEvent(e);
  if (e.what == evMouseDown) {
    // Pressed when the button comes up over it.
    bool over = true;
    while (App() && !App()->Aborted()) {
      Event ev;
      App()->GetEvent(ev);
      if (ev.what == evMouseUp) {
        over = MouseInView(ev.where);
        break;
      }
    }
    e.Clear();
    if (over) Press();
  } else if (e.what == evKeyDown) {
    if (HotKeyPressed(this, e, title) || (GetState(sfFocused) && e.keyCode == key::Space)) {
      e.Clear();
      Press();
    }
  } else if (e.what == evBroadcast && e.command == cmCommandSetChanged) {
    DrawView();
  }
}

// ---- CheckBoxes ----

CheckBoxes::CheckBoxes(const Rect& bounds, std::vector<std::string> it) : View(bounds), items(std::move(it)) {
  options |= ofSelectable | ofFirstClick | ofPostProcess;
  state |= sfCursorVis;
  cursor = {2, 0};
}

void CheckBoxes::SetData(const DataField& d) {
  if (auto* v = std::get_if<uint16_t>(&d)) value = *v;
  DrawView();
}

void CheckBoxes::Draw() {
  uint8_t normal = Color(clCluster), foc = Color(clClusterFocused), hot = Color(clClusterHot);
  for (int y = 0; y < size.y; ++y) WriteChar(0, y, ' ', normal, size.x);
  for (int i = 0; i < static_cast<int>(items.size()) && i < size.y; ++i) {
    uint8_t c = (i == sel && GetState(sfFocused)) ? foc : normal;
    std::string box = (value >> i) & 1 ? " [X] " : " [ ] ";
    WriteStr(0, i, box, c);
    WriteCStr(5, i, items[i], c, hot);
  }
  SetCursor(2, sel);
}

void CheckBoxes::Press(int item) {
  value ^= static_cast<uint16_t>(1u << item);
  DrawView();
}

void CheckBoxes::HandleEvent(Event& e) {
  View::HandleEvent(e);
  int n = static_cast<int>(items.size());
  if (e.what == evMouseDown) {
    int i = MakeLocal(e.where).y;
    if (i >= 0 && i < n) {
      sel = i;
      Press(i);
    }
    e.Clear();
    return;
  }
  if (e.what != evKeyDown) return;
  if (GetState(sfFocused)) {
    if (e.CharCode() == 0 && e.ScanCode() == 0x48) {
      sel = (sel + n - 1) % n;
      DrawView();
      e.Clear();
      return;
    }
    if (e.CharCode() == 0 && e.ScanCode() == 0x50) {
      sel = (sel + 1) % n;
      DrawView();
      e.Clear();
      return;
    }
    if (e.keyCode == key::Space) {
      Press(sel);
      e.Clear();
      return;
    }
  }
  for (int i = 0; i < n; ++i) {
    char c = HotKey(items[i]);
    bool plain = e.CharCode() >= 32 && Upper(e.CharCode()) == c &&
                 (GetState(sfFocused) || (owner && owner->phase == Group::phPostProcess));
    if (c && (AltKeyLetter(e.keyCode) == c || plain)) {
      Select();
      sel = i;
      Press(i);
      e.Clear();
      return;
    }
  }
}

// ---- ListViewer ----

ListViewer::ListViewer(const Rect& bounds, int cols, ScrollBar* h, ScrollBar* v)
    : View(bounds), numCols(cols), hScrollBar(h), vScrollBar(v) {
  options |= ofSelectable | ofFirstClick;
  eventMask |= evBroadcast;
}

void ListViewer::SetRange(int n) {
  range = n;
  if (focused >= n) focused = 0;
  if (topItem >= n) topItem = 0;
  int page = size.y * numCols;
  if (vScrollBar) vScrollBar->SetParams(focused, 0, std::max(0, n - 1), std::max(1, page - 1), 1);
  if (hScrollBar) hScrollBar->SetParams(focused, 0, std::max(0, n - 1), size.y, 1);
  DrawView();
}

void ListViewer::Draw() {
  bool active = GetState(sfSelected) && owner && owner->GetState(sfActive);
  uint8_t normal = Color(clList), foc = Color(clListFocused), divider = Color(clListDivider);
  int colW = size.x / numCols;
  for (int c = 0; c < numCols; ++c) {
    int x = c * colW;
    int w = (c == numCols - 1) ? size.x - x : colW - 1;
    for (int y = 0; y < size.y; ++y) {
      int item = topItem + c * size.y + y;
      uint8_t attr = (item == focused && active && item < range) ? foc : normal;
      WriteChar(x, y, ' ', attr, w);
      if (item < range) WriteTextFit(x + 1, y, GetText(item), attr, w - 1);
      if (c < numCols - 1) WriteChar(x + colW - 1, y, 179, divider, 1);
    }
  }
}

void ListViewer::FocusItem(int item) {
  if (range == 0) return;
  item = std::clamp(item, 0, range - 1);
  focused = item;
  int page = size.y * numCols;
  if (item < topItem) topItem = numCols > 1 ? item - item % size.y : item;
  else if (item >= topItem + page)
    topItem = numCols > 1 ? item - item % size.y - size.y * (numCols - 1) : item - size.y + 1;
  topItem = std::max(0, topItem);
  if (vScrollBar) vScrollBar->SetValue(item);
  if (hScrollBar) hScrollBar->SetValue(item);
  DrawView();
}

void ListViewer::SelectItem(int item) {
  if (owner) Message(owner, evBroadcast, cmListItemSelected, this);
}

void ListViewer::SetState(uint16_t flag, bool on) {
  View::SetState(flag, on);
  if (flag & (sfSelected | sfActive | sfFocused)) DrawView();
}

void ListViewer::HandleEvent(Event& e) {
  View::HandleEvent(e);
  if (e.what == evMouseDown) {
    Point p = MakeLocal(e.where);
    int colW = size.x / numCols;
    int item = topItem + (p.x / std::max(1, colW)) * size.y + p.y;
    if (item < range) {
      FocusItem(item);
      if (e.doubleClick) SelectItem(item);
    }
    e.Clear();
  } else if (e.what == evKeyDown && GetState(sfSelected)) {
    int n = focused, page = size.y * numCols;
    uint8_t ch = e.CharCode(), sc = e.ScanCode();
    if (e.keyCode == key::Enter || e.keyCode == key::Space) {
      if (range > 0) SelectItem(focused);
      e.Clear();
      return;
    }
    if (ch != 0 && !e.shift) return;
    if (sc == 0x48) n -= 1;
    else if (sc == 0x50) n += 1;
    else if (sc == 0x4B && numCols > 1) n -= size.y;
    else if (sc == 0x4D && numCols > 1) n += size.y;
    else if (sc == 0x49) n -= page;
    else if (sc == 0x51) n += page;
    else if (sc == 0x47) n = topItem;
    else if (sc == 0x4F) n = topItem + page - 1;
    else if (sc == 0x84) n = 0;
    else if (sc == 0x76) n = range - 1;
    else return;
    FocusItem(n);
    e.Clear();
  } else if (e.what == evBroadcast) {
    if (e.command == cmScrollBarChanged && (e.info == hScrollBar || e.info == vScrollBar) && e.info) {
      int v = static_cast<ScrollBar*>(e.info)->value;
      if (v != focused) FocusItem(v);
    } else if (e.command == cmScrollBarClicked && (e.info == hScrollBar || e.info == vScrollBar) && e.info) {
      Select();
    }
  }
}

ListBox::ListBox(const Rect& bounds, int cols, ScrollBar* scroll)
    : ListViewer(bounds, cols, cols > 1 ? scroll : nullptr, cols > 1 ? nullptr : scroll) {}

std::string ListBox::GetText(int item) const { return items[item]; }

void ListBox::NewList(std::vector<std::string> list) {
  items = std::move(list);
  focused = topItem = 0;
  SetRange(static_cast<int>(items.size()));
  if (range > 0) FocusItem(0);
}

// ---- History ----

namespace {
std::map<int, std::vector<std::string>>& Histories() {
  static std::map<int, std::vector<std::string>> lists;
  return lists;
}
constexpr size_t kHistoryDepth = 20;

// The pop-up list of a history: Enter or a double click takes an entry.
class HistoryWindow : public Window {
 public:
  HistoryWindow(const Rect& r, const std::vector<std::string>& entries) : Window(r, "", wnNoNumber) {
    flags = wfClose;
    palette = wpCyanWindow;
    auto* bar = new ScrollBar(Rect(size.x - 1, 1, size.x, size.y - 1));
    Insert(bar);
    list = new ListBox(Rect(1, 1, size.x - 1, size.y - 1), 1, bar);
    Insert(list);
    std::vector<std::string> newestFirst(entries.rbegin(), entries.rend());
    list->NewList(newestFirst);
  }
  void HandleEvent(Event& e) override {
    if (e.what == evMouseDown && !MouseInView(e.where)) {
      EndModal(cmCancel);
      e.Clear();
      return;
    }
    Window::HandleEvent(e);
    if (e.what == evKeyDown && e.keyCode == key::Esc) {
      EndModal(cmCancel);
      e.Clear();
    } else if (e.what == evBroadcast && e.command == cmListItemSelected) {
      EndModal(cmOK);
      e.Clear();
    }
  }
  ListBox* list;
};
}  // namespace

void HistoryAdd(int id, const std::string& s) {
  if (s.empty()) return;
  auto& l = Histories()[id];
  l.erase(std::remove(l.begin(), l.end(), s), l.end());
  l.push_back(s);
  if (l.size() > kHistoryDepth) l.erase(l.begin());
}

const std::vector<std::string>& HistoryList(int id) { return Histories()[id]; }

History::History(const Rect& bounds, InputLine* l, int id) : View(bounds), link(l), historyId(id) {
  options |= ofPostProcess;
  eventMask |= evBroadcast;
}

void History::Draw() {
  WriteChar(0, 0, 222, Color(clHistorySides), 1);
  WriteChar(1, 0, 25, Color(clHistoryArrow), 1);
  WriteChar(2, 0, 221, Color(clHistorySides), 1);
}

void History::Open() {
  if (!link || !App()) return;
  link->Select();
  const auto& entries = HistoryList(historyId);
  if (entries.empty()) return;
  Rect r = link->GetBounds();
  r.a.x -= 1, r.b.x += 1, r.a.y -= 1, r.b.y += 7;
  Point g = owner->MakeGlobal(r.a), d = App()->desktop->MakeGlobal({0, 0});
  r.Move(g.x - r.a.x - d.x, g.y - r.a.y - d.y);
  Rect lim = App()->desktop->GetExtent();
  if (r.b.y > lim.b.y) r.Move(0, lim.b.y - r.b.y);
  auto* w = new HistoryWindow(r, entries);
  uint16_t c = App()->ExecView(w);
  if (c == cmOK && w->list->range > 0) {
    link->SetText(w->list->GetText(w->list->focused));
    link->SelectAll(true);
  }
  delete w;
}

void History::HandleEvent(Event& e) {
  View::HandleEvent(e);
  if (e.what == evMouseDown) {
    e.Clear();
    Open();
  } else if (e.what == evKeyDown && link && link->GetState(sfFocused) && e.CharCode() == 0 &&
             e.ScanCode() == 0x50) {
    e.Clear();
    Open();
  } else if (e.what == evBroadcast && e.command == cmRecordHistory && link) {
    HistoryAdd(historyId, link->data);
  }
}

// ---- Message boxes ----

uint16_t MessageBoxRect(const Rect& r, const std::string& text, const std::string& arg, uint16_t options) {
  static const char* const kTitles[] = {"Warning", "Error", "Information", "Confirm", "Result"};
  std::string msg = text;
  if (auto p = msg.find("%s"); p != std::string::npos) msg.replace(p, 2, arg);
  auto* d = new Dialog(r, kTitles[options & 5]);
  d->Insert(new StaticText(Rect(3, 2, d->size.x - 2, d->size.y - 3), "\x03" + msg));
  struct B { uint16_t flag; const char* title; uint16_t cmd; };
  static const B kButtons[] = {{mfYesButton, "~Y~es", cmYes}, {mfNoButton, "~N~o", cmNo},
                               {mfOKButton, "O~K~", cmOK}, {mfCancelButton, "Cancel", cmCancel}};
  std::vector<Button*> buttons;
  int x = 0;
  for (const B& b : kButtons)
    if (options & b.flag) {
      buttons.push_back(new Button(Rect(x, d->size.y - 3, x + 10, d->size.y - 1), b.title, b.cmd, buttons.empty()));
      x += 12;
    }
  int shift = (d->size.x - (x - 2)) / 2;
  for (Button* b : buttons) {
    b->origin.x += shift;
    d->Insert(b);
  }
  uint16_t result = App() ? App()->ExecView(d) : uint16_t{cmCancel};
  delete d;
  return result;
}

uint16_t MessageBox(const std::string& text, const std::string& arg, uint16_t options) {
  Rect desk = App() ? App()->desktop->GetExtent() : Rect(0, 0, 80, 23);
  int x = (desk.Width() - 40) / 2, y = (desk.Height() - 9) / 2;
  return MessageBoxRect(Rect(x, y, x + 40, y + 9), text, arg, options);
}

}  // namespace peltro
