#include "mordax/comm/timer.h"

#include <algorithm>

#include "platform/machine.h"

uint16_t LoopsPerMs = 0;

namespace {
// Longest slice a running timer gives the idle step per check.
constexpr int kTimerSliceMs = 55;  // one tick: finer waits gain nothing
constexpr double kMsPerTick = 65536.0 * 1000.0 / 1193180.0;
}  // namespace

int32_t CurrentTick() { return static_cast<int32_t>(plat::M().clock->BiosTicks()); }

void NewTimer(TickTimer& timer, int32_t ticks) {
  if (ticks > TicksPerDay) ticks = TicksPerDay;
  timer.StartTick = CurrentTick();
  timer.ExpireTick = timer.StartTick + ticks;
}

namespace {
bool ExpiredAt(const TickTimer& timer, int32_t now) {
  if (now > timer.ExpireTick) return true;
  if (now < timer.StartTick) return now + TicksPerDay > timer.ExpireTick;  // midnight passed
  return false;
}
}  // namespace

bool TimerExpired(const TickTimer& timer) {
  if (ExpiredAt(timer, CurrentTick())) return true;
  // Still running: wait a slice, never past the tick at which it runs out.
  int32_t now = CurrentTick();
  int32_t left = timer.ExpireTick - (now < timer.StartTick ? now + TicksPerDay : now) + 1;
  int ms = static_cast<int>(std::clamp<double>(left * kMsPerTick, 1.0, kTimerSliceMs));
  plat::M().pump.Idle(ms);
  return ExpiredAt(timer, CurrentTick());
}

bool TimerRanOut(const TickTimer& timer) { return ExpiredAt(timer, CurrentTick()); }

int32_t ElapsedTicks(const TickTimer& timer) {
  int32_t now = CurrentTick();
  if (now >= timer.StartTick) return now - timer.StartTick;
  return (TicksPerDay - timer.StartTick) + now;
}

int32_t TicksToSecs(int32_t ticks) { return (ticks + 9) * 92 / 1675; }

void DelayMs(uint16_t ms) {
  if (ms == 0) return;
  plat::DelayMs(ms);
}

void CalibrateDelay() {
  // Delays wait on the clock, so no loop count is needed; keep the value the
  // loop would reach on any fast machine.
  LoopsPerMs = 50000 / 55;
}
