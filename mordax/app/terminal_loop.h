// The TerminalLoop: what arrives on the port is shown in the TerminalWindow
// (rows 2 to 25; under the VT emulation the whole window below the status
// line), typed keys go out through the port, and the hot keys start the
// program's commands.
#pragma once
#include <cstdint>
#include <functional>
#include <string_view>

// Terminal flags (not saved in the Config record).
extern bool AnsiEnabled;
extern bool LocalEcho;
extern bool AddLineFeed;
extern bool ChatMode;
extern bool QuitRequested;
extern bool MouseSendActive;
// Received bytes shown as a hex dump instead of text (Alt-V); the capture
// file still gets them as they came.
void SetHexView(bool on);
bool HexViewOn();

// The commands the extended keys start, by scan code. A hot key whose entry
// is empty does nothing and is not sent.
using TerminalCommand = std::function<void()>;
bool IsHotKey(uint8_t scan);
void SetHotKeyCommand(uint8_t scan, TerminalCommand command);
// Runs the hot key's command; false when the scan code is no hot key.
bool RunHotKey(uint8_t scan);

// Hooks that the features built on the terminal fill in.
struct TerminalHooks {
  // Opens the menu bar on its item and runs the chosen command.
  std::function<void(int item)> run_menu;
  // Chat mode's windows: the receive window is selected before a received
  // character is shown and left after it; the local echo goes to the
  // transmit window.
  std::function<void()> chat_select_receive, chat_leave_receive;
  std::function<void(uint8_t)> chat_echo;
  // The capture file: gets every received character (it ignores them while closed).
  std::function<void(uint8_t)> capture;
  // Writes out what the capture file holds: at a hang-up and when the carrier goes.
  std::function<void()> flush_capture;
  // Watches the received characters for "rz" and a carriage return.
  std::function<void(uint8_t)> zmodem_auto_start;
};
TerminalHooks& Terminal();

constexpr int kMenuFirstItem = 1;  // "DialList"

// The user's terminal took a new size (and at the start): the screen fits it.
void TerminalResized(int rows, int cols);
// The screen as the emulation wants it: the designed 80x25 under ANSI-BBS;
// under the VT emulation the terminal's size, at least 80x25 (one row short
// folds the status line away), the TerminalWindow all of it below the status
// line. The lines are told the TerminalWindow's size.
void FitScreen();
// Clears the TerminalWindow in the terminal colour (Home).
void ClearTerminalWindow();
// Makes the TerminalWindow current again (after a pop-up or a command).
void SelectTerminalWindow();
// Writes text where received characters go (the TerminalWindow, or chat
// mode's receive window), without the emulator.
void TerminalWrite(std::string_view text);
// The one path by which received characters reach the screen, the chat
// window and the capture file.
void ReceiveChar(uint8_t c);
// Answers the remote's cursor-position request with row 25, column 1.
void CursorReport();
// Sends an answer to the remote's status query, whole, or drops it when the
// transmit ring has no room for it: a host that never reads its answers
// never holds the terminal.
void SendAnswer(std::string_view bytes);
void HangUpCommand();
void ShowHelp();
// Called on each press and release of the left button.
void MouseSend(uint16_t events, int col, int row);
// The pointer as the terminal wants it: inverting, rows 2 to 25.
void SetUpTerminalMouse();
// Sends a key as the terminal does (an extended key as 0 and its scan code);
// false when the port could not take it.
bool SendKey(uint16_t key_word);

// True while the terminal loop has the screen (no command, menu or window of its own running).
bool TerminalLive();
// Runs until the user has confirmed the quit.
void TerminalLoop();
// One pass of the loop; true when something was done.
bool TerminalPass();
// The set-up at the start of the loop (without the menu), for tests.
bool StartTerminal();
