// Keyboard and mouse as the shell reads them: key words from the platform's
// queue, and the mouse layer over the platform's driver services: presence,
// pointer, limits, and the button presses a prompt or the terminal takes.
#pragma once
#include <cstdint>
#include <functional>

#include "platform/keyboard.h"
#include "platform/mouse.h"

// Runs whenever the keyboard is read or tested (the application checks for
// Ctrl-Break there).
extern std::function<void()> KeyCheckHook;

// True when a key is waiting (the idle step is serviced first).
bool KeyWaiting();
// Waits for the next key and takes it.
plat::KeyEvent ReadKeyEvent();

// The mouse is in use: a driver was found and no multitasker forbids it.
extern bool MouseInUse;

struct MouseButtonEvent {
  uint8_t button = 0;  // plat::kMouseLeft or plat::kMouseRight
  int col = 1, row = 1;
};

// Detects the driver and hangs the layer on its event call.
void InitMouseLayer();
void ResetMouse();
void ShowMousePointer();
void HideMousePointer();
// Text pointer masks: the pointer cell is (cell AND screen) XOR cursor.
void SetMouseTextPointer(uint16_t screen_mask, uint16_t cursor_mask);
uint16_t MouseScreenMask();
uint16_t MouseCursorMask();
void SetMouseWindow(int left, int top, int right, int bottom);
void MouseGotoXY(int col, int row);

// Button presses are queued until someone takes them; releases are not.
bool MouseButtonWaiting();
MouseButtonEvent TakeMouseButton();
void ClearMouseButtons();

// Called on each press and release of the left button, as the driver's
// event call would be (events: plat::kLeftPressed or plat::kLeftReleased).
using LeftButtonHandler = std::function<void(uint16_t events, int col, int row)>;
void SetLeftButtonHandler(LeftButtonHandler handler);

// Waits for a key or (with the mouse in use) a button press; true for a key.
// The key or press is not consumed.
bool WaitKeyOrButton();
