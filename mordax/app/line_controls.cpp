#include "mordax/app/line_controls.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "mordax/app/app_objects.h"
#include "mordax/app/port_handlers.h"
#include "mordax/app/terminal_emulation.h"
#include "mordax/comm/timer.h"
#include "mordax/ui/input.h"
#include "mordax/ui/message_line.h"
#include "mordax/ui/prompts.h"
#include "mordax/ui/text_window.h"
#include "mordax/ui/window_stack.h"
#include "platform/serial/line_state.h"
#include "platform/serial/port_list.h"
#include "mordax/comm/uart.h"
#include "mordax/ui/pick_list.h"

namespace {

constexpr uint8_t kLineWindowColor = 0x1F;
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
  const uint16_t ms = TerminalChoice.console.pulseMs;
  bool was = IsOn(line);
  Drive(line, !was);
  DelayMs(ms);
  Drive(line, was);
  FlashMessage(std::string(Name(line)) + " pulsed " + (was ? "off" : "on") + " for " + std::to_string(ms) + " ms", 1000);
}

void AskLinePulse() {
  TerminalSettings settings = TerminalChoice;
  std::string text = std::to_string(settings.console.pulseMs);
  if (!PromptLine("Pulse length in ms: ", 4, text)) return;
  int ms = 0;
  if (!ParseKermitCap(text, kMaxPulseMs, ms) || ms < 1) {
    ShowError("Enter 1 to " + std::to_string(kMaxPulseMs) + " ms");
    return;
  }
  settings.console.pulseMs = static_cast<uint16_t>(ms);
  ApplyTerminalSettings(settings);
}

void SetReopen(bool on) {
  TerminalSettings settings = TerminalChoice;
  settings.console.reopen = on;
  ApplyTerminalSettings(settings);
}

void SetCaptureTimes(bool on) {
  TerminalSettings settings = TerminalChoice;
  settings.console.captureTimes = on;
  ApplyTerminalSettings(settings);
}

void ShowLineState() {
  if (!TerminalPort) return;
  WindowRecord* w = OpenWindow(14, 9, 66, 14, kLineWindowColor, kLineWindowColor, true, " Lines ");
  if (!w) FatalError("Insufficient memory");
  DrawFrame(w->rect, kLineWindowColor, " Lines ", " Press ESC ");
  CursorState cursor = SaveCursor();
  HiddenCursor();
  // The lines as they change, until a key.
  do {
    LineState s = PortLines();
    GotoXY(1, 2);
    WriteLine("   Driven  " + DrivenLinesText(s));
    WriteLine("   Shown   " + ShownLinesText(s));
    DelayMs(kRefreshMs);
  } while (!KeyWaiting());
  WaitKey();
  RestoreCursor(cursor);
  CloseWindow(w);
}

void ChoosePortDevice() {
  if (!TerminalPort) return;
  std::vector<SerialPortInfo> ports = ListSerialPorts();
  if (ports.empty()) {
    ShowError("No serial devices found");
    return;
  }
  constexpr int kLeft = 3, kRight = 78, kTop = 6;
  const int bottom = std::min(kTop + static_cast<int>(ports.size()) + 1, 22);
  PickList list;
  auto text = [&](int item) { return PortListLine(ports[static_cast<size_t>(item - 1)]); };
  if (!list.Create(kLeft, kTop, kRight, bottom, kRight - kLeft - 1, static_cast<int>(ports.size()), text,
                   " Serial devices ", " Enter opens it, ESC leaves "))
    return;
  int ended = list.Run();
  int choice = list.Choice();
  list.Dispose();
  if (ended != kPickSelect) return;
  const SerialPortInfo& port = ports[static_cast<size_t>(choice - 1)];
  const uint8_t com = TerminalPort->PortComIndex();
  // The port's line is what its variable names: the chosen device, opened in place.
  const std::string var = "MORDAX_COM" + std::to_string(com + 1);
  const char* old = std::getenv(var.c_str());
  const std::string previous = old ? old : "";
  ::setenv(var.c_str(), port.path.c_str(), 1);
  std::string why;
  if (ReopenPort(com, why)) {
    if (TerminalModem) TerminalModem->ForgetAnswers();
    FlashMessage(ComName(com) + ": " + PortDestination(com), 1500);
    return;
  }
  if (old) ::setenv(var.c_str(), previous.c_str(), 1);
  else ::unsetenv(var.c_str());
  ReopenPort(com, why);
  ShowError("Unable to open " + port.path + " (" + why + ")");
}
