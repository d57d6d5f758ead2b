#include "mordax/ui/input.h"

#include <deque>

#include "platform/exit_steps.h"
#include "platform/machine.h"

bool MouseInUse = false;

namespace {

std::deque<MouseButtonEvent> g_buttons;
LeftButtonHandler g_left_handler;
uint16_t g_screen_mask = 0xFFFF, g_cursor_mask = 0x7700;
constexpr size_t kMaxQueuedButtons = 16;

void OnMouseEvent(uint16_t events, uint8_t, int col, int row) {
  if (events & plat::kLeftPressed || events & plat::kRightPressed) {
    if (g_buttons.size() < kMaxQueuedButtons)
      g_buttons.push_back({static_cast<uint8_t>(events & plat::kLeftPressed ? plat::kMouseLeft
                                                                             : plat::kMouseRight),
                           col, row});
  }
  if (g_left_handler && (events & (plat::kLeftPressed | plat::kLeftReleased)))
    g_left_handler(events & (plat::kLeftPressed | plat::kLeftReleased), col, row);
}

}  // namespace

std::function<void()> KeyCheckHook;

bool KeyWaiting() {
  bool waiting = plat::KeyPressed();
  if (KeyCheckHook) KeyCheckHook();
  return waiting;
}

plat::KeyEvent ReadKeyEvent() {
  plat::Machine& m = plat::M();
  for (;;) {
    if (KeyWaiting()) return *m.keyboard.Take();
    m.pump.Idle(plat::kWaitForEvent);
  }
}

void InitMouseLayer() {
  MouseInUse = plat::M().mouse.Reset();
  // At the end the driver is given back (the terminal stops mouse reporting).
  static int exit_step = -1;
  if (exit_step < 0)
    exit_step = plat::AddExitStep([] {
      if (plat::HasMachine()) plat::M().mouse.Release();
    });
  g_buttons.clear();
  plat::M().mouse.SetEventCall(plat::kLeftPressed | plat::kLeftReleased | plat::kRightPressed,
                               OnMouseEvent);
}

void ResetMouse() {
  plat::Mouse& m = plat::M().mouse;
  m.Reset();
  m.SetLimits(1, 1, plat::kScreenCols, plat::kScreenRows);
  g_buttons.clear();
}

void ShowMousePointer() {
  if (MouseInUse) plat::M().mouse.Show();
}

void HideMousePointer() {
  if (MouseInUse) plat::M().mouse.Hide();
}

void SetMouseTextPointer(uint16_t screen_mask, uint16_t cursor_mask) {
  g_screen_mask = screen_mask;
  g_cursor_mask = cursor_mask;
}

uint16_t MouseScreenMask() { return g_screen_mask; }
uint16_t MouseCursorMask() { return g_cursor_mask; }

void SetMouseWindow(int left, int top, int right, int bottom) {
  plat::M().mouse.SetLimits(left, top, right, bottom);
}

void MouseGotoXY(int col, int row) {
  plat::Mouse& m = plat::M().mouse;
  // The driver moves the pointer like a report with the buttons unchanged.
  m.Report(col, row, m.Buttons());
}

bool MouseButtonWaiting() {
  plat::M().pump.Pump();
  return !g_buttons.empty();
}

MouseButtonEvent TakeMouseButton() {
  if (g_buttons.empty()) return {};
  MouseButtonEvent e = g_buttons.front();
  g_buttons.pop_front();
  return e;
}

void ClearMouseButtons() { g_buttons.clear(); }

void SetLeftButtonHandler(LeftButtonHandler handler) { g_left_handler = std::move(handler); }

bool WaitKeyOrButton() {
  plat::Machine& m = plat::M();
  for (;;) {
    if (KeyWaiting()) return true;
    if (MouseInUse && MouseButtonWaiting()) return false;
    m.pump.Idle(plat::kWaitForEvent);
  }
}
