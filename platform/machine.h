// The machine as a program sees it: one screen, one keyboard, one mouse, one
// speaker, one clock and the event pump that every wait goes through.
// main() builds a real one; tests build one with a fake clock and no terminal.
// Everything below reaches it through plat::M(), which the owner installs.
#pragma once
#include <memory>

#include "platform/clock.h"
#include "platform/idle.h"
#include "platform/keyboard.h"
#include "platform/mouse.h"
#include "platform/screen.h"
#include "platform/sound.h"

namespace plat {

struct Machine {
  explicit Machine(std::unique_ptr<Clock> c);
  Machine();  // a test machine: FakeClock, nothing attached to a terminal
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  std::unique_ptr<Clock> clock;
  TextScreen screen;
  Keyboard keyboard;
  Mouse mouse;
  Sound sound;
  EventPump pump;

  FakeClock* fake_clock() { return dynamic_cast<FakeClock*>(clock.get()); }

 private:
  Machine* previous_ = nullptr;
};

// The installed machine. Constructing a Machine installs it (the newest wins);
// destroying the installed one puts back the one it replaced.
Machine& M();
bool HasMachine();

// Waits ms milliseconds through the idle step (never busy-waits).
void DelayMs(unsigned ms);
// True when a key is queued (services the pump first).
bool KeyPressed();
// Waits for and takes the next key.
KeyEvent ReadKey();

}  // namespace plat
