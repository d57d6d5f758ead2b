#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <thread>

#include "platform/clock.h"
#include "platform/idle.h"
#include "platform/machine.h"
#include "platform/sound.h"

namespace {

TEST(ClockTest, FakeTicksWrapAtMidnight) {
  plat::FakeClock clock;
  clock.SetTicks(plat::kTicksPerDay - 2);
  EXPECT_EQ(clock.BiosTicks(), plat::kTicksPerDay - 2);
  clock.AdvanceMs(55);  // one tick
  EXPECT_EQ(clock.BiosTicks(), plat::kTicksPerDay - 1);
  clock.AdvanceMs(110);
  EXPECT_LT(clock.BiosTicks(), 3u);  // past midnight: a small count again
  clock.SetTicks(0);
  clock.AdvanceMs(1000);
  EXPECT_EQ(clock.BiosTicks(), 18u);  // 18.2065 ticks a second
  clock.AdvanceMs(59 * 1000);
  EXPECT_EQ(clock.BiosTicks(), 1092u);  // a minute, the dialer's standing time-out
}

TEST(ClockTest, RealTicksCountFromLocalMidnight) {
  plat::RealClock clock;
  time_t now = time(nullptr);
  tm lt{};
  localtime_r(&now, &lt);
  double secs = lt.tm_hour * 3600.0 + lt.tm_min * 60.0 + lt.tm_sec;
  uint32_t ticks = clock.BiosTicks();
  EXPECT_LT(ticks, plat::kTicksPerDay);
  // Within two seconds of what the local time says (the second may turn meanwhile).
  EXPECT_NEAR(static_cast<double>(ticks), secs * plat::kTicksPerSecond, 2 * plat::kTicksPerSecond + 1);
}

TEST(ClockTest, DelayWaitsAtLeastTheTimeAsked) {
  plat::Machine m(std::make_unique<plat::RealClock>());
  auto start = std::chrono::steady_clock::now();
  uint64_t start_ms = m.clock->NowMs();
  plat::DelayMs(60);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), 60);
  EXPECT_GE(m.clock->NowMs() - start_ms, 60u);
}

TEST(ClockTest, FakeDelayMovesTheFakeClockExactly) {
  plat::Machine m;
  uint64_t before = m.clock->NowMs();
  plat::DelayMs(1234);
  EXPECT_EQ(m.clock->NowMs() - before, 1234u);
}

// A source whose descriptor becomes readable: the idle step returns for it.
class PipeSource : public plat::IdleSource {
 public:
  PipeSource() { EXPECT_EQ(::pipe(fds_), 0); }
  ~PipeSource() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  void CollectFds(std::vector<pollfd>& fds) override { fds.push_back({fds_[0], POLLIN, 0}); }
  void Service() override {
    pollfd p{fds_[0], POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) {
      char c;
      if (::read(fds_[0], &c, 1) == 1) ++got_;
    }
  }
  int BeforeWait(int) override {
    ++before_wait_;
    return plat::kWaitForEvent;
  }
  void Send() { EXPECT_EQ(::write(fds_[1], "x", 1), 1); }
  int got_ = 0, before_wait_ = 0;

 private:
  int fds_[2];
};

TEST(IdleTest, IdleWakesWhenADescriptorBecomesReady) {
  plat::Machine m(std::make_unique<plat::RealClock>());
  PipeSource src;
  m.pump.Add(&src);
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    src.Send();
  });
  auto start = std::chrono::steady_clock::now();
  m.pump.Idle(10000);  // blocks in poll() until the byte comes, not for the whole slice
  auto waited = std::chrono::steady_clock::now() - start;
  writer.join();
  EXPECT_EQ(src.got_, 1);
  EXPECT_LT(waited, std::chrono::seconds(5));
  EXPECT_GE(src.before_wait_, 1);  // the renderer's chance before blocking
  m.pump.Remove(&src);
}

// A source that asks the user from inside its own service (a line's host-key
// question while the modem dials): the keyboard must still be read, and the
// asking source, always due while it is busy, must neither spin the wait nor
// be serviced again underneath itself.
class AskingSource : public plat::IdleSource {
 public:
  AskingSource(plat::EventPump& pump, PipeSource& keys) : pump_(pump), keys_(keys) {}
  int NextDeadlineMs() override { return 0; }
  void Service() override {
    if (++services_ > 1) return;
    while (keys_.got_ == 0 && waits_ < 1000) {
      pump_.Idle(10000);
      ++waits_;
    }
    services_in_question_ = services_;
  }
  int services_ = 0, services_in_question_ = 0, waits_ = 0;

 private:
  plat::EventPump& pump_;
  PipeSource& keys_;
};

TEST(IdleTest, ASourceMayWaitForTheUserInsideItsService) {
  plat::Machine m(std::make_unique<plat::RealClock>());
  PipeSource keys;
  AskingSource line(m.pump, keys);
  m.pump.Add(&line);
  m.pump.Add(&keys);
  std::thread typist([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    keys.Send();
  });
  m.pump.Pump();
  typist.join();
  EXPECT_EQ(keys.got_, 1) << "the key was never read";
  EXPECT_LT(line.waits_, 20) << "the wait spun on the busy source";
  EXPECT_EQ(line.services_in_question_, 1) << "the busy source was serviced again inside itself";
  EXPECT_GE(keys.before_wait_, 1) << "nothing was drawn while waiting";
  m.pump.Remove(&keys);
  m.pump.Remove(&line);
}

TEST(SoundTest, OneBellPerBurstAndTheTonesAreRecorded) {
  plat::Machine m;
  uint64_t t0 = m.clock->NowMs();
  m.sound.Play(880, 100);
  m.sound.Play(0, 50);  // a pause inside the burst
  m.sound.Play(440, 100);
  EXPECT_EQ(m.sound.Bells(), 1);
  EXPECT_EQ(m.clock->NowMs() - t0, 250u);  // every tone is waited through
  plat::DelayMs(1000);
  m.sound.Play(440, 100);
  EXPECT_EQ(m.sound.Bells(), 2);
  ASSERT_EQ(m.sound.Played().size(), 4u);
  EXPECT_EQ(m.sound.Played()[0].hz, 880);
  EXPECT_EQ(m.sound.Played()[1].hz, 0);
  EXPECT_EQ(m.sound.Played()[3].ms, 100);
  int rung = 0;
  m.sound.SetBell([&] { ++rung; });
  plat::DelayMs(1000);
  m.sound.Play(1000, 10);
  m.sound.Play(1000, 10);
  EXPECT_EQ(rung, 1);
}

TEST(SoundTest, ARingNeverWaitsAndRingsFasterThanTheyCanSoundAreMerged) {
  plat::Machine m;
  uint64_t t0 = m.clock->NowMs();
  for (int i = 0; i < 1000; ++i) m.sound.Ring(220, 200);
  EXPECT_EQ(m.clock->NowMs(), t0) << "a ring must not hold the caller";
  EXPECT_EQ(m.sound.Bells(), 1);
  EXPECT_EQ(m.sound.Played().size(), 1u);
  plat::DelayMs(150);
  m.sound.Ring(220, 200);
  EXPECT_EQ(m.sound.Bells(), 1) << "still sounding: merged";
  plat::DelayMs(100);
  m.sound.Ring(220, 200);
  EXPECT_EQ(m.sound.Bells(), 2) << "the last one has ended: a new bell";
}

}  // namespace
