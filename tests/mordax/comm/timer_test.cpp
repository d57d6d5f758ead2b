#include "mordax/comm/timer.h"

#include <gtest/gtest.h>

#include "platform/machine.h"

namespace {

class TimerTest : public ::testing::Test {
 protected:
  plat::Machine machine;
  plat::FakeClock& clock = *machine.fake_clock();
};

TEST_F(TimerTest, TimerAcrossMidnightExpiresAfterItsTicks) {
  clock.SetTicks(0x1800A0);  // 16 ticks before the wrap
  TickTimer t;
  NewTimer(t, 100);
  EXPECT_EQ(t.StartTick, 0x1800A0);
  EXPECT_EQ(t.ExpireTick, 0x1800A0 + 100);
  for (uint32_t now : {0x1800A0u, 0x1800AFu, 0u, 50u, 84u}) {
    clock.SetTicks(now);
    EXPECT_FALSE(TimerExpired(t)) << now;
  }
  clock.SetTicks(85);  // 101 ticks after the start
  EXPECT_TRUE(TimerExpired(t));
}

TEST_F(TimerTest, NewTimerClampsToOneDay) {
  clock.SetTicks(1000);
  TickTimer t;
  NewTimer(t, 2000000);
  EXPECT_EQ(t.ExpireTick, 1000 + TicksPerDay);
}

TEST_F(TimerTest, ZeroAndNegativeTimers) {
  clock.SetTicks(500);
  TickTimer zero;
  NewTimer(zero, 0);
  EXPECT_FALSE(TimerExpired(zero));
  clock.SetTicks(501);
  EXPECT_TRUE(TimerExpired(zero));

  clock.SetTicks(500);
  TickTimer negative;
  NewTimer(negative, -1);
  EXPECT_TRUE(TimerExpired(negative));
}

TEST_F(TimerTest, RunningTimerLetsTimePassWhilePolled) {
  // A loop that only polls a timer must end: each check is a step of waiting.
  clock.SetTicks(100);
  TickTimer t;
  NewTimer(t, 18);
  uint64_t start = clock.NowMs();
  int checks = 0;
  while (!TimerExpired(t) && checks < 100000) ++checks;
  EXPECT_LT(checks, 100000);
  uint64_t waited = clock.NowMs() - start;
  EXPECT_GE(waited, 18u * 1000 / 19);   // about a second of ticks, never less
  EXPECT_LE(waited, 19u * 1000 / 18 + 60);
}

TEST_F(TimerTest, ElapsedTicksAcrossMidnight) {
  clock.SetTicks(TicksPerDay - 10);
  TickTimer t;
  NewTimer(t, 100);
  clock.SetTicks(TicksPerDay - 3);
  EXPECT_EQ(ElapsedTicks(t), 7);
  clock.SetTicks(5);
  EXPECT_EQ(ElapsedTicks(t), 15);
}

TEST(TicksToSecs, RoundsToTheNearestSecond) {
  struct Case {
    int32_t ticks, secs;
  } cases[] = {{0, 0}, {9, 0}, {10, 1}, {27, 1}, {28, 2}, {1000, 55}, {18, 1}, {182, 10}};
  for (auto c : cases) EXPECT_EQ(TicksToSecs(c.ticks), c.secs) << c.ticks;
}

TEST_F(TimerTest, DelayMsWaitsTheTimeAskedFor) {
  CalibrateDelay();
  for (uint16_t ms : {0, 1, 55, 1000, 65535}) {
    uint64_t start = clock.NowMs();
    DelayMs(ms);
    EXPECT_GE(clock.NowMs() - start, ms) << ms;
    EXPECT_LE(clock.NowMs() - start, static_cast<uint64_t>(ms) + 50) << ms;
  }
}

TEST(RealDelay, DelayMsWaitsOnARealClockToo) {
  // On a fast machine a calibrated loop would return early; the clock wait does not.
  plat::Machine real(std::make_unique<plat::RealClock>());
  CalibrateDelay();
  uint64_t start = real.clock->NowMs();
  DelayMs(30);
  EXPECT_GE(real.clock->NowMs() - start, 30u);
}

}  // namespace
