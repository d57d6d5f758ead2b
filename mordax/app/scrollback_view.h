// Reading back through the VT emulation's scrollback in the TerminalWindow:
// Shift-PgUp and Shift-PgDn page (the wheel moves three lines), "/" finds a
// text back from the top line shown and "n" the next one further back; any
// other key, or output from the host, brings the live screen back (the key
// then does what it always does). The status line says where the view is.
#pragma once
#include "mordax/term/scrollback.h"
#include "platform/keyboard.h"

// The session's scrollback, which the VT emulation fills.
Scrollback& TerminalScrollback();
bool ScrollbackViewing();
// True when the key was the view's (it opened, moved or searched it).
bool ScrollbackKey(const plat::KeyEvent& key);
// Wheel notches (negative: back); opens the view when going back.
void ScrollbackWheel(int notches);
// The live screen back, as it was.
void LeaveScrollback();
