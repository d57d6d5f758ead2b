// The PC's keys as a VT220/xterm keyboard sends them: cursor and editing
// keys as CSI or SS3 sequences (SS3 for the cursor keys in application
// mode), function keys, the xterm modifier forms, Alt as an ESC prefix,
// Backspace as DEL, and typed characters in UTF-8 on a UTF-8 line.
#pragma once
#include <string>

#include "platform/keyboard.h"

// The bytes for a key; empty for a key a VT keyboard does not have.
std::string VtKeyBytes(const plat::KeyEvent& key, bool app_cursor_keys, bool utf8);
