#include "platform/machine.h"

namespace plat {

namespace {
Machine* g_current = nullptr;
}  // namespace

Machine::Machine(std::unique_ptr<Clock> c) : clock(std::move(c)), pump(*clock) {
  previous_ = g_current;
  g_current = this;
  sound.SetDelay([](uint16_t ms) { DelayMs(ms); });
  sound.SetClock([this] { return clock->NowMs(); });
}

Machine::Machine() : Machine(std::make_unique<FakeClock>()) {}

Machine::~Machine() {
  if (g_current == this) g_current = previous_;
}

Machine& M() { return *g_current; }
bool HasMachine() { return g_current != nullptr; }

void DelayMs(unsigned ms) {
  Machine& m = M();
  uint64_t end = m.clock->NowUs() + static_cast<uint64_t>(ms) * 1000;
  m.pump.Pump();
  for (;;) {
    uint64_t now = m.clock->NowUs();
    if (now >= end) break;
    m.pump.Idle(static_cast<int>((end - now + 999) / 1000));
  }
}

bool KeyPressed() {
  Machine& m = M();
  m.pump.Pump();
  return m.keyboard.HasKey();
}

KeyEvent ReadKey() {
  Machine& m = M();
  for (;;) {
    m.pump.Pump();
    if (auto k = m.keyboard.Take()) return *k;
    m.pump.Idle(plat::kWaitForEvent);
  }
}

}  // namespace plat
