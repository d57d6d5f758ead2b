// A small program for the end-to-end test of the platform layer: it takes the
// terminal, draws a framed box with CP437 text in colour, shows the key word
// of every key it gets, and ends on Alt-X (status 0) or 'q' (status 3).
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "platform/cp437.h"
#include "platform/exit_steps.h"
#include "platform/machine.h"
#include "platform/terminal.h"

namespace {

void DrawBox(plat::TextScreen& s, int top, int left, int bottom, int right, uint8_t attr) {
  s.Fill(top, left, bottom, right, ' ', attr);
  for (int c = left + 1; c < right; ++c) {
    s.Put(top, c, 0xCD, attr);
    s.Put(bottom, c, 0xCD, attr);
  }
  for (int r = top + 1; r < bottom; ++r) {
    s.Put(r, left, 0xBA, attr);
    s.Put(r, right, 0xBA, attr);
  }
  s.Put(top, left, 0xC9, attr);
  s.Put(top, right, 0xBB, attr);
  s.Put(bottom, left, 0xC8, attr);
  s.Put(bottom, right, 0xBC, attr);
}

}  // namespace

int main() {
  plat::InstallExitHandlers();
  plat::Machine m(std::make_unique<plat::RealClock>());
  plat::Terminal term;
  if (!term.Start()) {
    std::fprintf(stderr, "platform_demo: %s\n", term.Error().c_str());
    return 2;
  }
  plat::AddExitStep([&m] { m.mouse.Release(); });
  m.mouse.Reset();
  m.mouse.SetEventCall(plat::kLeftPressed | plat::kLeftReleased | plat::kRightPressed | plat::kRightReleased,
                       [&m](uint16_t events, uint8_t buttons, int col, int row) {
                         char line[64];
                         std::snprintf(line, sizeof line, "Mouse %d,%d events %02X buttons %02X   ", col, row,
                                       events, buttons);
                         m.screen.Write(14, 12, line, 0x07);
                       });
  m.screen.Clear(0x07);
  DrawBox(m.screen, 2, 10, 8, 50, 0x1F);
  m.screen.Write(2, 12, " Platform ", 0x1E);
  m.screen.Write(4, 12, "CP437: \x01\x02\x03 \x82t\x82 \xB0\xB1\xB2 \xE0\xE1\xE3 \x9C", 0x1F);
  m.screen.Write(6, 12, "Alt-X ends, q ends with 3", 0x17);
  char pid[32];
  std::snprintf(pid, sizeof pid, "PID %d.", static_cast<int>(getpid()));
  m.screen.Write(12, 12, pid, 0x07);
  m.screen.Put(24, 79, 0x04, 0x4F);  // the last cell, which must not scroll the screen
  m.screen.Write(0, 0, "Ready", 0x0A);
  m.screen.HideCursor();
  for (;;) {
    while (!plat::KeyPressed()) {
      if (plat::TakeBreakRequest()) m.screen.Write(11, 12, "Break", 0x07);
      m.pump.Idle(50);
    }
    plat::KeyEvent k = *m.keyboard.Take();
    if (k.word == plat::key::AltX) plat::Exit(0);
    if (k.Char() == 'q') plat::Exit(3);
    char line[64];
    std::snprintf(line, sizeof line, "Key %04X shift %02X      ", k.word, k.shift);
    m.screen.Write(10, 12, line, 0x07);
  }
}
