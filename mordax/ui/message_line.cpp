#include "mordax/ui/message_line.h"

#include <cstdlib>
#include <string>

#include "mordax/ui/input.h"
#include "mordax/ui/text_window.h"
#include "platform/exit_steps.h"
#include "platform/machine.h"

const char kStatusLineText[] =
    "F1=Help                         Tessvaldrine Link                     F10=Menu";

std::function<void(int)> EndProgramHook;

namespace {
std::string g_status_text;
// A line the screen's width (wider than 80 only under the VT emulation's window).
std::string PadToWidth(std::string_view text) {
  const auto width = static_cast<size_t>(plat::M().screen.Cols());
  std::string s(text.substr(0, width));
  s.resize(width, ' ');
  return s;
}
}  // namespace

void SetStatusLineText(std::string text) { g_status_text = std::move(text); }

void DrawStatusLine() {
  FastWrite(PadToWidth(g_status_text.empty() ? std::string_view(kStatusLineText) : g_status_text), kMessageRow, 1,
            kStatusColor);
  // On a terminal one row short the status line folds away until a message or the menu bar needs the row.
  plat::M().screen.MarkTopRowFoldable();
}

void ShowMessage(std::string_view text, bool wait, bool beep) {
  FastWrite(PadToWidth(text), kMessageRow, 1, kMessageColor);
  if (beep) plat::M().sound.Play(2000, 100);
  if (wait) WaitKey();
}

void FlashMessage(std::string_view text, unsigned ms) {
  ShowMessage(text, false, false);
  plat::DelayMs(ms);
  DrawStatusLine();
}

void ShowError(std::string_view text) {
  ShowMessage(text, true, true);
  DrawStatusLine();
}

void WaitKey() {
  if (WaitKeyOrButton())
    ReadKeyEvent();
  else
    TakeMouseButton();
}

void Beep() { plat::M().sound.Play(2000, 200); }

void EndProgram(int code) {
  if (EndProgramHook) EndProgramHook(code);
  std::exit(code);
}

void FatalError(std::string_view text, std::string_view detail) {
  FullScreenWindow();
  TextAttr = kTerminalColor;
  ClrScr();
  WriteLine(text);
  if (!detail.empty()) WriteLine(detail);
  plat::SetExitNotice(std::string(text) + (detail.empty() ? "" : "\n" + std::string(detail)));
  Beep();
  plat::DelayMs(3000);
  EndProgram(1);
}
