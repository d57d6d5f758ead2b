// The PC's keys as a VT220/xterm keyboard sends them: cursor and editing
// keys as CSI or SS3 sequences (SS3 for the cursor keys in application
// mode), function keys, the xterm modifier forms, Alt as an ESC prefix,
// Backspace as DEL, and typed characters in UTF-8 on a UTF-8 line.
#pragma once
#include <string>
#include <string_view>

#include "platform/keyboard.h"

// The bytes for a key; empty for a key a VT keyboard does not have.
std::string VtKeyBytes(const plat::KeyEvent& key, bool app_cursor_keys, bool utf8);

// Pasted text as a terminal sends it to the host: line ends as Enter (CR),
// UTF-8 on a UTF-8 line or CP437 bytes ('?' for what CP437 lacks), wrapped in
// the bracketed-paste marks when the host asked for them (a mark inside the
// text is dropped, so the text cannot end the paste itself).
std::string VtPasteBytes(std::string_view text, bool bracketed, bool utf8);

// A mouse report as xterm sends it to a host that asked for the tracking
// (9, 1000, 1002, 1003): code is xterm's button code (button, modifier bits
// 4/8/16, motion 32, wheel 64), col and row 1-based in the terminal. Empty for
// what that tracking does not report. In the SGR form (1006) a release names
// its button; in the first form it is code 3 and positions stop at 223.
std::string VtMouseBytes(int tracking, bool sgr, int code, bool release, int col, int row);
