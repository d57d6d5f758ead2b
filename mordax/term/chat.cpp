#include "mordax/term/chat.h"

#include "mordax/ui/text_window.h"
#include "mordax/term/ansi_emulator.h"

namespace {
constexpr uint8_t kReceiveAttr = 0x1A, kTransmitAttr = 0x1E, kChatFrameAttr = 15;

// The inside of a framed window, written like a teletype in its colour.
TextWindow Inside(const WindowRecord& w, uint8_t attr) {
  return TextWindow(w.rect.left + 1, w.rect.top + 1, w.rect.right - 1, w.rect.bottom - 1, attr);
}

// Ten empty lines, so the cursor stands on the window's last line.
CursorState Prime(TextWindow& text) {
  text.GotoXY(1, 1);
  for (int i = 0; i < 10; ++i) text.WriteChar('\n');
  return SaveCursor();
}
}  // namespace

bool ChatWindows::Open() {
  receive_ = OpenWindow(1, 3, 80, 10, kReceiveAttr, kChatFrameAttr, true, "Receive");
  if (!receive_) return false;
  transmit_ = OpenWindow(1, 13, 80, 20, kTransmitAttr, kChatFrameAttr, true, "Transmit");
  if (!transmit_) {
    CloseWindow(receive_);
    receive_ = nullptr;
    return false;
  }
  receive_text_ = Inside(*receive_, kReceiveAttr);
  transmit_text_ = Inside(*transmit_, kTransmitAttr);
  receive_cursor_ = Prime(receive_text_);
  transmit_cursor_ = Prime(transmit_text_);
  return true;
}

void ChatWindows::Close() {
  if (transmit_) CloseWindow(transmit_);
  if (receive_) CloseWindow(receive_);
  transmit_ = receive_ = nullptr;
}

void ChatWindows::SelectReceive(AnsiEmulator& ansi) {
  if (!receive_) return;
  terminal_text_ = &ansi.Window();
  outside_cursor_ = SaveCursor();
  ansi.SetWindow(&receive_text_);
  RestoreCursor(receive_cursor_);
}

void ChatWindows::LeaveReceive(AnsiEmulator& ansi) {
  if (!receive_) return;
  receive_cursor_ = SaveCursor();
  ansi.SetWindow(terminal_text_);
  RestoreCursor(outside_cursor_);
}

void ChatWindows::Echo(uint8_t c) {
  if (!transmit_) return;
  CursorState outside = SaveCursor();
  RestoreCursor(transmit_cursor_);
  transmit_text_.WriteChar(c);
  transmit_cursor_ = SaveCursor();
  RestoreCursor(outside);
}
