// The two windows of chat mode: what the remote types goes to "Receive",
// what the local user types to "Transmit". Each keeps its own cursor, and
// while a received character is shown the emulator writes into "Receive".
#pragma once
#include <cstdint>

#include "mordax/ui/window_stack.h"
#include "mordax/ui/text_window.h"

class AnsiEmulator;

class ChatWindows {
 public:
  // Opens both windows; false (nothing left open) when the stack is full.
  bool Open();
  // Closes both, each restoring the screen under it.
  void Close();
  bool IsOpen() const { return receive_ != nullptr; }
  // Around a received character: the emulator writes in the receive window at its cursor.
  void SelectReceive(AnsiEmulator& ansi);
  void LeaveReceive(AnsiEmulator& ansi);
  // The local echo of a typed character, in the transmit window.
  void Echo(uint8_t c);

 private:
  WindowRecord* receive_ = nullptr;
  WindowRecord* transmit_ = nullptr;
  TextWindow receive_text_, transmit_text_;
  TextWindow* terminal_text_ = nullptr;  // the emulator's window outside a received character
  CursorState receive_cursor_, transmit_cursor_, outside_cursor_;
};
