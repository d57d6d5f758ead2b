// The editor's windowing framework: points and rectangles, events, views and
// groups of views. Every view draws straight into the platform's text screen,
// clipped to what of it is not covered by views in front of it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/screen.h"

namespace peltro {

struct Point {
  int x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

// Right and bottom are exclusive.
struct Rect {
  Point a, b;
  Rect() = default;
  Rect(int ax, int ay, int bx, int by) : a{ax, ay}, b{bx, by} {}
  int Width() const { return b.x - a.x; }
  int Height() const { return b.y - a.y; }
  bool Empty() const { return a.x >= b.x || a.y >= b.y; }
  bool Contains(Point p) const { return p.x >= a.x && p.x < b.x && p.y >= a.y && p.y < b.y; }
  void Move(int dx, int dy) { a.x += dx, b.x += dx, a.y += dy, b.y += dy; }
  void Grow(int dx, int dy) { a.x -= dx, b.x += dx, a.y -= dy, b.y += dy; }
  Rect Intersect(const Rect& r) const;
  bool operator==(const Rect&) const = default;
};

// Command numbers the framework itself knows.
enum : uint16_t {
  cmValid = 0, cmQuit = 1, cmError = 2, cmMenu = 3, cmClose = 4, cmZoom = 5, cmResize = 6,
  cmNext = 7, cmPrev = 8, cmHelp = 9, cmOK = 10, cmCancel = 11, cmYes = 12, cmNo = 13,
  cmDefault = 14,
  // Broadcasts.
  cmCommandSetChanged = 52, cmScrollBarChanged = 53, cmScrollBarClicked = 54,
  cmSelectWindowNum = 55, cmListItemSelected = 56, cmRecordHistory = 60, cmReceivedFocus = 50,
  cmReleasedFocus = 51,
};

enum : uint16_t {
  evNothing = 0, evMouseDown = 0x01, evMouseUp = 0x02, evMouseMove = 0x04, evMouseAuto = 0x08,
  evKeyDown = 0x10, evMouseWheel = 0x20, evCommand = 0x100, evBroadcast = 0x200,
  evMouse = 0x2F, evMessage = 0x300,
};

struct Event {
  uint16_t what = evNothing;
  // Key-down: the BIOS key word and the shift state that came with it.
  uint16_t keyCode = 0;
  uint8_t shift = 0;
  char32_t text = 0;  // the character typed, as Unicode (0: none, or only the key word is known)
  bool pasted = false;  // part of a paste from the terminal: text as it stands, not a command
  // Mouse: screen cell (0-based), buttons, double click.
  Point where;
  uint8_t buttons = 0;
  bool doubleClick = false;
  int wheel = 0;  // mouse wheel: -1 a notch up, +1 a notch down
  // Command and broadcast.
  uint16_t command = 0;
  void* info = nullptr;

  uint8_t CharCode() const { return static_cast<uint8_t>(keyCode & 0xFF); }
  uint8_t ScanCode() const { return static_cast<uint8_t>(keyCode >> 8); }
  void Clear() { what = evNothing; }
  static Event Command(uint16_t cmd, void* info = nullptr) {
    Event e;
    e.what = evCommand, e.command = cmd, e.info = info;
    return e;
  }
};

// View state bits.
enum : uint16_t {
  sfVisible = 0x001, sfCursorVis = 0x002, sfCursorIns = 0x004, sfActive = 0x010,
  sfSelected = 0x020, sfFocused = 0x040, sfDragging = 0x080, sfModal = 0x200,
};
// View option bits.
enum : uint16_t {
  ofSelectable = 0x001, ofTopSelect = 0x002, ofFirstClick = 0x004, ofPreProcess = 0x010,
  ofPostProcess = 0x020, ofCentered = 0x300, ofTileable = 0x800,
};
// How a view follows its owner's size change.
enum : uint8_t { gfGrowLoX = 1, gfGrowLoY = 2, gfGrowHiX = 4, gfGrowHiY = 8, gfGrowAll = 15 };

class Group;
class Window;

// What a dialog's controls load and give back, field by field in insertion order.
using DataField = std::variant<std::string, uint16_t>;
using DataRecord = std::vector<DataField>;

// The screen cells of a text that may be UTF-8: its characters as themselves (a wide one in two cells),
// bytes that are not UTF-8 as their PC glyphs. Its size is the text's width in cells.
std::vector<plat::Cell> TextCells(std::string_view s, uint8_t attr = 0);

class View {
 public:
  explicit View(const Rect& bounds);
  virtual ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  virtual void Draw();
  virtual void HandleEvent(Event& e);
  virtual void SetState(uint16_t flag, bool on);
  virtual void ChangeBounds(const Rect& bounds);
  virtual void CalcBounds(Rect& bounds, Point delta);
  virtual bool Valid(uint16_t command) { return true; }
  // An attribute from the owning window's palette (entry 1 is the first).
  virtual uint8_t Color(int index) const;
  virtual bool IsGroup() const { return false; }
  virtual bool CarriesData() const { return false; }
  virtual void SetData(const DataField&) {}
  virtual DataField GetData() const { return {}; }

  void DrawView();
  void Locate(const Rect& bounds);
  void MoveTo(int x, int y) { Locate(Rect(x, y, x + size.x, y + size.y)); }
  Rect GetBounds() const { return Rect(origin.x, origin.y, origin.x + size.x, origin.y + size.y); }
  Rect GetExtent() const { return Rect(0, 0, size.x, size.y); }
  Point MakeGlobal(Point p) const;
  Point MakeLocal(Point p) const;
  bool MouseInView(Point global) const { return GetExtent().Contains(MakeLocal(global)); }
  bool GetState(uint16_t f) const { return (state & f) != 0; }
  bool Exposed() const;
  void Show();
  void Hide();
  void Select();
  Window* OwnerWindow() const;
  void ClearEvent(Event& e) { e.Clear(); }

  // The hardware cursor of a focused view.
  void SetCursor(int x, int y);
  void ShowCursor() { SetState(sfCursorVis, true); }
  void HideCursor() { SetState(sfCursorVis, false); }
  void BlockCursor() { SetState(sfCursorIns, true); }
  void NormalCursor() { SetState(sfCursorIns, false); }
  void ResetCursor() const;

  // Drawing, in view coordinates, clipped to the exposed part.
  void WriteChar(int x, int y, uint8_t ch, uint8_t attr, int count);
  void WriteStr(int x, int y, std::string_view s, uint8_t attr);
  // Cells given as character and attribute pairs (low byte the character).
  void WriteCells(int x, int y, const uint16_t* cells, int count);
  // Screen cells, Unicode and double-width ones included (a wide character
  // that is cut off shows as a blank).
  void WriteCells(int x, int y, const plat::Cell* cells, int count);
  // A text that may be UTF-8 (a file name, a message about one): its
  // characters as themselves, bytes that are not UTF-8 as their PC glyphs.
  void WriteText(int x, int y, std::string_view s, uint8_t attr);
  // The same in at most width cells: a longer text is cut between characters and ends in "»".
  void WriteTextFit(int x, int y, std::string_view s, uint8_t attr, int width);
  // A text with hot letters between tildes: normal and hot attributes.
  void WriteCStr(int x, int y, std::string_view s, uint8_t normal, uint8_t hot);

  Group* owner = nullptr;
  Point origin, size, cursor;
  uint16_t state = sfVisible;
  uint16_t options = 0;
  uint16_t eventMask = evMouseDown | evKeyDown | evCommand;
  uint8_t growMode = 0;
  uint16_t helpCtx = 0;
};

class Group : public View {
 public:
  explicit Group(const Rect& bounds);
  ~Group() override;

  void Draw() override;
  void HandleEvent(Event& e) override;
  void SetState(uint16_t flag, bool on) override;
  void ChangeBounds(const Rect& bounds) override;
  bool Valid(uint16_t command) override;
  bool IsGroup() const override { return true; }

  // Takes ownership; the new view goes in front of the others and, when it is
  // selectable, becomes the current one.
  View* Insert(View* v);
  // Gives ownership back to the caller.
  View* Remove(View* v);
  void Destroy(View* v) { delete Remove(v); }
  void SetCurrent(View* v);
  void MakeFront(View* v);
  void MakeBack(View* v);
  bool FocusNext(bool forwards);
  // Ends the nearest modal group with the command.
  virtual void EndModal(uint16_t command);
  // Sends a broadcast to every child.
  void Broadcast(uint16_t command, void* info);

  const std::vector<View*>& Children() const { return children_; }
  View* current = nullptr;
  uint16_t endState = 0;
  enum Phase { phFocused, phPreProcess, phPostProcess } phase = phFocused;

 protected:
  void DeliverTo(View* v, Event& e);
  std::vector<View*> children_;  // back to front; owned
};

// Messages: sends an event to a receiver directly; returns the info pointer
// when the receiver handled (cleared) it, else null.
void* Message(View* receiver, uint16_t what, uint16_t command, void* info);

// The label without its tildes, and its hot letter (0 when none).
std::string StripTildes(std::string_view s);
char HotKey(std::string_view s);
// The letter an Alt key stands for (0 when not an Alt-letter key).
char AltKeyLetter(uint16_t keyCode);

}  // namespace peltro
