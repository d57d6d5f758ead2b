// The terminal's emulation as the program runs it: the design's ANSI-BBS
// emulator, or the VT100/xterm one with VT keys, chosen in Setup (and by a
// dialing-directory entry) and kept in the setup file's companion.
#pragma once
#include <cstdint>
#include <string>

#include "mordax/config/terminal_settings.h"
#include "mordax/term/vt_emulator.h"
#include "platform/keyboard.h"

// The running choice.
extern TerminalSettings TerminalChoice;
// Takes the emulation and gives the Kermit caps to the Kermit protocol.
void ApplyTerminalSettings(const TerminalSettings& settings);
// The emulation COM n starts in when no setup file names one: VT for a Linux
// host's line (ssh:, pty), ANSI-BBS for the rest.
Emulation DefaultEmulation(uint8_t com_index);
// Another emulation; the rest of the running choice stays.
void ChooseEmulation(Emulation emulation, bool utf8);

// The same from Setup while a session may be up: a Linux host's line (ssh:,
// pty) was told its TERM when it began and keeps it; what to tell the user
// of that, or "". A telnet host hears the new type when it next asks.
std::string ChooseEmulationInSession(Emulation emulation, bool utf8);

// True while received characters go through the VT emulation (ANSI on and VT chosen).
bool VtActive();
VtEmulator& Vt();

// A received character through the emulation in use.
void EmulateChar(uint8_t c);

// The hot key a key word starts, as the scan code of its command, -1 for a
// key that goes to the host, or kKeyTaken for one that does neither. Under VT
// keys Home, PgUp, PgDn and F3 to F9 go to the host; their commands are on
// Alt-Home, Alt-PgUp and Alt-PgDn. With the commands behind a prefix (VT
// only) every key goes to the host; the prefix key and then a command's key
// (its hot key, or a letter: x quits, d dials, m or F10 the menu, ? or F1
// help) runs it, and the prefix twice sends the prefix.
constexpr int kKeyTaken = -2;
int TerminalHotKey(const plat::KeyEvent& key);
// True while the commands are behind the prefix key.
bool CommandsBehindPrefix();
// A mouse report (as the user's terminal coded it, at a 1-based screen cell)
// for the host that asked for the mouse: true when it went there (or that
// tracking drops it); false leaves it to MORDAX (no tracking, outside the
// TerminalWindow, a command running, or Ctrl held: Ctrl-right-click is the menu).
bool PassMouseToHost(int code, bool release, int col, int row);
// A key as a VT keyboard sends it; false when the port could not take it.
bool SendVtKey(const plat::KeyEvent& key);
