#include "platform/clock.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>

namespace plat {

uint64_t RealClock::NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec / 1000000);
}

uint64_t RealClock::NowUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec / 1000);
}

uint32_t RealClock::BiosTicks() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t now = ts.tv_sec;
  // Programs read the ticks in every wait; the local time changes only with the second.
  if (now != day_second_of_) {
    tm local{};
    localtime_r(&now, &local);
    day_second_ = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    day_second_of_ = now;
  }
  double secs = day_second_ + ts.tv_nsec / 1e9;
  // The true rate gives a few ticks more than the BIOS day holds; the count
  // stays at its last value until midnight instead of wrapping early.
  auto ticks = static_cast<uint32_t>(secs * kTicksPerSecond);
  return std::min(ticks, kTicksPerDay - 1);
}

int RealClock::Wait(std::vector<pollfd>& fds, int ms) {
  if (ms < 0) ms = -1;  // until something happens
  for (;;) {
    int r = ::poll(fds.data(), fds.size(), ms);
    if (r >= 0 || errno != EINTR) return r;
    return 0;  // a signal: let the caller look at what it brought
  }
}

uint32_t FakeClock::BiosTicks() {
  double ticks = tick_base_ + (static_cast<double>(now_ms_ - tick_origin_ms_) / 1000.0) * kTicksPerSecond;
  return static_cast<uint32_t>(std::fmod(std::floor(ticks), static_cast<double>(kTicksPerDay)));
}

void FakeClock::SetTicks(uint32_t ticks) {
  tick_base_ = ticks;
  tick_origin_ms_ = now_ms_;
}

int FakeClock::Wait(std::vector<pollfd>& fds, int ms) {
  ++waits_;
  last_wait_ms_ = ms;
  int r = 0;
  if (poll_fds_ && !fds.empty()) r = ::poll(fds.data(), fds.size(), 0);
  if (r <= 0 && ms > 0) now_ms_ += static_cast<uint64_t>(ms);
  return r < 0 ? 0 : r;
}

}  // namespace plat
