// Time as the programs see it: the BIOS tick count since local midnight and a
// monotonic millisecond clock. Waiting is done by the clock too, so that a fake
// clock in tests makes waits instant and midnight reachable.
#pragma once
#include <poll.h>

#include <cstdint>
#include <ctime>
#include <vector>

namespace plat {

constexpr uint32_t kTicksPerDay = 0x1800B0;  // the BIOS wraps its count here
constexpr double kTicksPerSecond = 1193180.0 / 65536.0;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint64_t NowMs() = 0;       // monotonic milliseconds
  // Monotonic microseconds, so that a wait of n ms lasts at least n ms even
  // when it starts late in a millisecond.
  virtual uint64_t NowUs() { return NowMs() * 1000; }
  virtual uint32_t BiosTicks() = 0;   // ticks since local midnight, 0 .. kTicksPerDay-1
  // Blocks in poll() on fds for at most ms milliseconds, without a limit when
  // ms is negative (fds may be empty); returns poll's result. A fake clock
  // advances its time by ms instead.
  virtual int Wait(std::vector<pollfd>& fds, int ms) = 0;
};

class RealClock : public Clock {
 public:
  uint64_t NowMs() override;
  uint64_t NowUs() override;
  uint32_t BiosTicks() override;
  int Wait(std::vector<pollfd>& fds, int ms) override;

 private:
  time_t day_second_of_ = -1;  // the second day_second_ was worked out for
  int day_second_ = 0;         // seconds since local midnight then
};

// A clock that moves only when told to, or by the time a wait asks for.
class FakeClock : public Clock {
 public:
  uint64_t NowMs() override { return now_ms_; }
  uint32_t BiosTicks() override;
  int Wait(std::vector<pollfd>& fds, int ms) override;
  void AdvanceMs(uint64_t ms) { now_ms_ += ms; }
  // Places the tick count at a given value (the next wait moves on from it).
  void SetTicks(uint32_t ticks);
  // Each wait also really polls the fds with a zero time-out, so that real
  // backends (pty, TCP) still make progress under a fake clock.
  void SetPollFdsInWait(bool on) { poll_fds_ = on; }
  // How many waits there were, and the limit the last one was given (negative: none).
  uint64_t waits() const { return waits_; }
  int last_wait_ms() const { return last_wait_ms_; }

 private:
  uint64_t now_ms_ = 0;
  uint64_t waits_ = 0;
  int last_wait_ms_ = 0;
  double tick_base_ = 0;        // tick count at now_ms_ == tick_origin_ms_
  uint64_t tick_origin_ms_ = 0;
  bool poll_fds_ = true;
};

}  // namespace plat
