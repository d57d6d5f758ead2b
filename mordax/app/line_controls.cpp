#include "mordax/app/line_controls.h"

#include <string>

#include "mordax/app/app_objects.h"
#include "mordax/app/port_handlers.h"
#include "mordax/comm/timer.h"
#include "mordax/ui/input.h"
#include "mordax/ui/message_line.h"
#include "mordax/ui/prompts.h"
#include "mordax/ui/text_window.h"
#include "mordax/ui/window_stack.h"
#include "platform/serial/line_state.h"

unsigned LinePulseMs = kDefaultLinePulseMs;

namespace {

constexpr uint8_t kLineWindowColor = 0x1F;
constexpr unsigned kMaxPulseMs = 5000;
constexpr uint16_t kRefreshMs = 100;

// With a fresh look the lines are asked (the machine runs); otherwise what
// the port last saw, for a window drawn at once.
LineState PortLines(bool fresh = true) {
  if (!fresh) return LineStateOf(TerminalPort->Record()->McrShadow, TerminalPort->Record()->MsrCopy);
  return LineStateOf(TerminalPort->ModemControl(), TerminalPort->ModemStatus(0xFF));
}

bool IsOn(DrivenLine line) {
  LineState s = PortLines();
  return line == DrivenLine::kDtr ? s.dtr : s.rts;
}

void Drive(DrivenLine line, bool on) {
  if (line == DrivenLine::kDtr)
    TerminalPort->SetDtr(on);
  else
    TerminalPort->SetRts(on);
}

const char* Name(DrivenLine line) { return line == DrivenLine::kDtr ? "DTR" : "RTS"; }

}  // namespace

std::string DrivenLinesNow() { return TerminalPort ? DrivenLinesText(PortLines(false)) : ""; }
std::string ShownLinesNow() { return TerminalPort ? ShownLinesText(PortLines(false)) : ""; }

void ToggleLine(DrivenLine line) {
  if (!TerminalPort) return;
  Drive(line, !IsOn(line));
  FlashMessage(std::string(Name(line)) + (IsOn(line) ? " on" : " off"), 1000);
}

void PulseLine(DrivenLine line) {
  if (!TerminalPort) return;
  bool was = IsOn(line);
  Drive(line, !was);
  DelayMs(static_cast<uint16_t>(LinePulseMs));
  Drive(line, was);
  FlashMessage(std::string(Name(line)) + " pulsed " + (was ? "off" : "on") + " for " + std::to_string(LinePulseMs) +
                   " ms",
               1000);
}

void AskLinePulse() {
  std::string text = std::to_string(LinePulseMs);
  if (!PromptLine("Pulse length in ms: ", 4, text)) return;
  unsigned ms = 0;
  bool digits = !text.empty();
  for (char c : text) {
    if (c < '0' || c > '9') digits = false;
    if (digits) ms = ms * 10 + unsigned(c - '0');
  }
  if (!digits || ms < 1 || ms > kMaxPulseMs) {
    ShowError("Enter 1 to " + std::to_string(kMaxPulseMs) + " ms");
    return;
  }
  LinePulseMs = ms;
}

void ShowLineState() {
  if (!TerminalPort) return;
  WindowRecord* w = OpenWindow(20, 9, 61, 14, kLineWindowColor, kLineWindowColor, true, " Lines ");
  if (!w) FatalError("Insufficient memory");
  DrawFrame(w->rect, kLineWindowColor, " Lines ", " Press ESC ");
  CursorState cursor = SaveCursor();
  HiddenCursor();
  // The lines as they change, until a key.
  do {
    LineState s = PortLines();
    GotoXY(1, 1);
    WriteLine("  Driven  " + DrivenLinesText(s));
    WriteLine("  Shown   " + ShownLinesText(s));
    DelayMs(kRefreshMs);
  } while (!KeyWaiting());
  WaitKey();
  RestoreCursor(cursor);
  CloseWindow(w);
}
