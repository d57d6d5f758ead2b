#include "peltro/framework/app.h"

#include <algorithm>

#include "platform/machine.h"

namespace peltro {

namespace {
Application* g_app = nullptr;
constexpr uint64_t kDoubleClickMs = 400;
constexpr uint64_t kAutoRepeatMs = 50;

// Shift-Ins, Shift-Del, Ctrl-Ins and Ctrl-Del as the framework's own key codes.
uint16_t NormaliseKey(uint16_t word, uint8_t shift) {
  uint8_t scan = static_cast<uint8_t>(word >> 8);
  if (scan == 0x52 && (shift & 0x03)) return 0x0500;
  if (scan == 0x53 && (shift & 0x03)) return 0x0700;
  if (scan == 0x92 || (scan == 0x52 && (shift & 0x04))) return 0x0400;
  if (scan == 0x93 || (scan == 0x53 && (shift & 0x04))) return 0x0600;
  return word;
}
}  // namespace

Application* App() { return g_app; }

Application::Application(MenuBar* mb, StatusLine* sl)
    : Group(Rect(0, 0, plat::M().screen.Cols(), plat::M().screen.Rows())), menuBar(mb), statusLine(sl) {
  g_app = this;
  commands_.set();
  state |= sfActive | sfSelected | sfFocused;
  int top = mb ? 1 : 0, bottom = sl ? size.y - 1 : size.y;
  desktop = new Desktop(Rect(0, top, size.x, bottom));
  desktop->options |= ofSelectable;
  Insert(desktop);
  if (sl) {
    sl->options |= ofPreProcess;
    Insert(sl);
  }
  if (mb) {
    mb->options |= ofPostProcess;
    Insert(mb);
  }
  for (uint16_t c : {cmZoom, cmClose, cmResize, cmNext, cmPrev}) commands_.reset(c);
  auto& mouse = plat::M().mouse;
  mouse.SetEventCall(plat::kMouseMoved | plat::kLeftPressed | plat::kLeftReleased | plat::kRightPressed |
                         plat::kRightReleased,
                     [this](uint16_t ev, uint8_t b, int col, int row) { OnMouse(ev, b, col, row); });
  mouse.SetWheelCall([this](int delta, int col, int row) {
    Event e;
    e.what = evMouseWheel;
    e.where = {col - 1, row - 1};
    e.wheel = delta;
    mouseQueue_.push_back(e);
  });
  mouse.Show();
  Redraw();
}

Application::~Application() {
  FlushDeleted();
  if (plat::HasMachine()) {
    plat::M().mouse.SetEventCall(0, nullptr);
    plat::M().mouse.SetWheelCall(nullptr);
  }
  if (g_app == this) g_app = nullptr;
}

void Application::Draw() { Group::Draw(); }

void Application::FollowScreenSize() {
  auto& scr = plat::M().screen;
  if (scr.Cols() == size.x && scr.Rows() == size.y) return;
  ChangeBounds(Rect(0, 0, scr.Cols(), scr.Rows()));
  plat::M().mouse.SetLimits(1, 1, scr.Cols(), scr.Rows());
  scr.Clear();
  Redraw();
}

void Application::OnMouse(uint16_t events, uint8_t buttons, int col, int row) {
  Event e;
  e.where = {col - 1, row - 1};
  e.buttons = buttons;
  if (events & (plat::kLeftPressed | plat::kRightPressed)) {
    e.what = evMouseDown;
    uint64_t now = plat::M().clock->NowMs();
    e.doubleClick = e.where == lastClick_ && now - lastClickMs_ <= kDoubleClickMs;
    lastClick_ = e.where;
    lastClickMs_ = e.doubleClick ? 0 : now;
    lastAutoMs_ = now;
  } else if (events & (plat::kLeftReleased | plat::kRightReleased)) {
    e.what = evMouseUp;
  } else if ((events & plat::kMouseMoved) && buttons) {
    e.what = evMouseMove;
  } else {
    return;
  }
  mouseQueue_.push_back(e);
}

void Application::GetEvent(Event& e) {
  e = Event();
  if (!pending_.empty()) {
    e = pending_.front();
    pending_.pop_front();
    return;
  }
  auto& m = plat::M();
  m.pump.Pump();
  FollowScreenSize();
  if (auto k = m.keyboard.Take()) {
    e.what = evKeyDown;
    e.shift = k->shift;
    e.keyCode = NormaliseKey(k->word, k->shift);
    e.text = k->text;
    e.pasted = k->pasted;
    return;
  }
  if (!mouseQueue_.empty()) {
    e = mouseQueue_.front();
    mouseQueue_.pop_front();
    return;
  }
  if (m.mouse.Buttons()) {
    uint64_t now = m.clock->NowMs();
    if (now - lastAutoMs_ >= kAutoRepeatMs) {
      lastAutoMs_ = now;
      e.what = evMouseAuto;
      e.where = {m.mouse.Col() - 1, m.mouse.Row() - 1};
      e.buttons = m.mouse.Buttons();
      return;
    }
  }
  Idle();
}

void Application::Idle() {
  if (commandsChanged_) {
    commandsChanged_ = false;
    Broadcast(cmCommandSetChanged, nullptr);
    if (menuBar) menuBar->DrawView();
    if (statusLine) statusLine->DrawView();
  }
  if (idleHook)
    idleHook();
  else
    plat::M().pump.Idle(kAutoRepeatMs);
}

void Application::SetCommand(uint16_t cmd, bool on) {
  if (cmd > 255 || commands_.test(cmd) == on) return;
  commands_.set(cmd, on);
  commandsChanged_ = true;
}

void Application::FlushDeleted() {
  auto list = std::move(graveyard_);
  graveyard_.clear();
  for (View* v : list) delete v;
}

void Application::HandleEvent(Event& e) {
  Group::HandleEvent(e);
  if (e.what == evCommand && e.command == cmQuit) {
    EndModal(cmQuit);
    e.Clear();
  }
}

void Application::Run() {
  Group* saveModal = modal;
  modal = this;
  SetState(sfModal, true);
  endState = 0;
  for (;;) {
    Event e;
    GetEvent(e);
    if (e.what != evNothing) HandleEvent(e);
    FlushDeleted();
    ResetFocusCursor();
    if (aborted_) break;
    if (endState != 0) {
      if (Valid(endState)) break;
      endState = 0;
    }
  }
  SetState(sfModal, false);
  modal = saveModal;
}

uint16_t Application::ExecView(Group* v) {
  if (!v) return cmCancel;
  View* previous = desktop->current;
  if (!v->owner) desktop->Insert(v);
  v->Select();
  v->SetState(sfModal, true);
  Group* saveModal = modal;
  modal = v;
  v->endState = 0;
  ResetFocusCursor();
  for (;;) {
    Event e;
    GetEvent(e);
    if (e.what != evNothing) v->HandleEvent(e);
    FlushDeleted();
    ResetFocusCursor();
    if (aborted_) {
      v->endState = cmCancel;
      break;
    }
    if (v->endState != 0) {
      if (v->Valid(v->endState)) break;
      v->endState = 0;
    }
  }
  modal = saveModal;
  v->SetState(sfModal, false);
  uint16_t result = v->endState;
  if (v->owner) v->owner->Remove(v);
  const auto& wins = desktop->Children();
  if (previous && std::find(wins.begin(), wins.end(), previous) != wins.end()) previous->Select();
  ResetFocusCursor();
  return result;
}

View* Application::ValidView(View* v) {
  if (!v) {
    OutOfMemory();
    return nullptr;
  }
  if (!v->Valid(cmValid)) {
    delete v;
    return nullptr;
  }
  return v;
}

void Application::ResetFocusCursor() {
  View* v = this;
  while (v->IsGroup() && static_cast<Group*>(v)->current) v = static_cast<Group*>(v)->current;
  if (v == this || !plat::HasMachine())
    plat::M().screen.HideCursor();
  else
    v->ResetCursor();
}

std::string Application::SystemErrorText(int code, char drive) {
  // The DOS critical-error codes, 0 to 15.
  static const char* const kTexts[] = {
      "Disk is write-protected in drive %c", "Critical disk error on drive %c",
      "Disk is not ready in drive %c",       "Critical disk error on drive %c",
      "Data integrity error on drive %c",    "Critical disk error on drive %c",
      "Seek error on drive %c",              "Unknown media type in drive %c",
      "Sector not found on drive %c",        "Printer out of paper",
      "Write fault on drive %c",             "Read fault on drive %c",
      "Hardware failure on drive %c",        "Bad memory image of FAT detected",
      "Device access error",                 "Insert diskette in drive %c",
  };
  std::string t = kTexts[(code >= 0 && code < 16) ? code : 1];
  auto p = t.find("%c");
  if (p != std::string::npos) t.replace(p, 2, 1, drive);
  return t;
}

bool Application::SystemError(int code, char drive) {
  if (!statusLine) return false;
  statusLine->SetMessage(SystemErrorText(code, drive));
  bool retry = false;
  for (;;) {
    Event e;
    GetEvent(e);
    if (aborted_) break;
    if (e.what != evKeyDown) continue;
    if (e.keyCode == 0x1C0D) {
      retry = true;
      break;
    }
    if (e.keyCode == 0x011B) break;
  }
  statusLine->SetMessage("");
  return retry;
}

void Application::Suspend() {
  plat::M().mouse.Hide();
  if (onSuspend) onSuspend();
}

void Application::Resume() {
  if (onResume) onResume();
  plat::M().mouse.Show();
  plat::M().screen.Clear();
  Redraw();
}

}  // namespace peltro
