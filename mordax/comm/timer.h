// Tick timers: time-outs counted in BIOS clock ticks (about 18.2 a second),
// surviving midnight, and millisecond delays.
//
// Reading a timer is a step of waiting: TimerExpired, while the timer still
// runs, gives the machine's idle step one short slice (it returns at once when
// a line or the keyboard has something), so a loop polling a port and a timer
// lets the lines move and costs no CPU.
#pragma once
#include <cstdint>

constexpr int32_t TicksPerDay = 0x1800B0;  // the BIOS wraps its count here

struct TickTimer {
  int32_t StartTick = 0;
  int32_t ExpireTick = 0;  // may exceed TicksPerDay when the timer spans midnight
};

// Kept for the start-up order of the layers; delays do not depend on it.
extern uint16_t LoopsPerMs;

// The current BIOS tick count (0 .. TicksPerDay-1).
int32_t CurrentTick();

void NewTimer(TickTimer& timer, int32_t ticks);
bool TimerExpired(const TickTimer& timer);
// Whether the timer has run out, without the slice of waiting: for a loop
// that has just taken a character and looks again at once.
bool TimerRanOut(const TickTimer& timer);
int32_t ElapsedTicks(const TickTimer& timer);
int32_t TicksToSecs(int32_t ticks);

// Waits ms milliseconds through the idle step; 0 returns at once.
void DelayMs(uint16_t ms);
void CalibrateDelay();
