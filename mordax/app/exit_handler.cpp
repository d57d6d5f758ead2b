#include "mordax/app/exit_handler.h"

#include <string>

#include "mordax/app/app_objects.h"
#include "mordax/ui/input.h"
#include "mordax/ui/message_line.h"
#include "mordax/ui/support.h"
#include "mordax/ui/text_window.h"
#include "platform/machine.h"

int ExitCode = 0;
uintptr_t ErrorAddress = 0;
std::function<void()> CloseCaptureHook;

namespace {

constexpr int kNormalEnd = 0, kFatalError = 1, kUserBreak = 255;

void ClearFullScreen() {
  FullScreenWindow();
  TextAttr = kTerminalColor;
  ClrScr();
}

void ShowRunTimeError() {
  ClearFullScreen();
  WriteLine("A serious error has occurred within Tessvaldrine Link");
  WriteLine("Be sure you have enough memory (360kb free) and a com");
  WriteLine("        port installed in your computer.");
  WriteLine();
  WriteLine();
  WriteLine();
  WriteLine("Please write the following information down.");
  WriteLine("Then contact Tessvaldrine Technical Support.");
  WriteLine();
  WriteLine();
  WriteLine("      Exit Code: " + std::to_string(ExitCode));
  uint16_t segment = static_cast<uint16_t>(ErrorAddress >> 16);
  uint16_t offset = static_cast<uint16_t>(ErrorAddress);
  WriteLine("      Address  : " + HexWord(segment) + ":" + HexWord(offset));
  WaitKey();
}

}  // namespace

void ExitHandler() {
  if (!plat::HasMachine()) {
    // Nothing left to draw on: only release what is open.
    TerminalModem.reset();
    TerminalPort.reset();
    if (CloseCaptureHook) CloseCaptureHook();
    return;
  }
  HideMousePointer();
  if (ExitCode != kNormalEnd && ExitCode != kFatalError && ExitCode != kUserBreak) ShowRunTimeError();
  if (ExitCode == kUserBreak) {
    ClearFullScreen();
    WriteLine();
    WriteLine("\aTessvaldrine Link has been anormally terminated by the user.");
    plat::DelayMs(1500);
  }
  TerminalModem.reset();
  TerminalPort.reset();
  if (CloseCaptureHook) CloseCaptureHook();
  // The exit code is kept: a script that ran MORDAX sees 1 after a fatal
  // error and 255 after a break, not a success.
  ClearFullScreen();
  NormalCursor();
}

void RunTimeErrorHandler(int code, uintptr_t address) {
  ExitCode = code;
  ErrorAddress = address;
}
