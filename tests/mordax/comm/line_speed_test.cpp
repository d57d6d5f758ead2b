// Speeds past the 16550's divisor: the clock the chip takes for a speed, the
// speed its line is told, and a speed the device refuses.
#include <vector>

#include "platform/serial/line_speed.h"
#include "support/comm_fixture.h"

namespace {

TEST(UartClocking, TheDivisorWhereItGivesTheSpeedElseTheSpeedsOwnClock) {
  struct Case {
    uint32_t baud, clock;
    uint16_t divisor;
  } cases[] = {
      {2400, 115200, 48},   {110, 115200, 1047},  // 110.03: within a UART's tolerance
      {14400, 115200, 8},   {115200, 115200, 1},
      {74880, 74880, 1},    // the divisor would give 115200
      {100000, 100000, 1},  {230400, 230400, 1}, {1500000, 1500000, 1},
  };
  for (const Case& c : cases) {
    UartClocking got = ClockingFor(c.baud);
    EXPECT_EQ(got.clock, c.clock) << c.baud;
    EXPECT_EQ(got.divisor, c.divisor) << c.baud;
  }
}

TEST(UartClocking, ToleranceIsTwoPercent) {
  EXPECT_TRUE(SpeedWithinTolerance(100000, 102000));
  EXPECT_TRUE(SpeedWithinTolerance(100000, 98000));
  EXPECT_FALSE(SpeedWithinTolerance(100000, 102001));
  EXPECT_FALSE(SpeedWithinTolerance(100000, 97999));
}

// A line that records the speeds it is told and refuses those past its limit.
class SpeedLimitedLine : public LineBackend {
 public:
  explicit SpeedLimitedLine(uint32_t limit, std::vector<uint32_t>& told) : limit_(limit), told_(told) {}
  bool Open(std::string&) override { return true; }
  void Close() override {}
  size_t Read(uint8_t*, size_t) override { return 0; }
  size_t Write(const uint8_t*, size_t n) override { return n; }
  bool SetLineFormat(uint32_t baud, uint8_t) override {
    told_.push_back(baud);
    return baud <= limit_;
  }
  std::string Name() const override { return "limited"; }

 private:
  uint32_t limit_;
  std::vector<uint32_t>& told_;
};

class FastSpeedTest : public CommTest {
 protected:
  std::unique_ptr<ComPort> Open(uint32_t limit) {
    hw.InstallCom(0).UseLine(std::make_unique<SpeedLimitedLine>(limit, told));
    return OpenCom(0);
  }
  uint32_t ChipSpeed(ComPort& port) {
    uint32_t baud = 0;
    uint8_t parity = 0, data_bits = 0, stop_bits = 0;
    port.GetLine(baud, parity, data_bits, stop_bits, true);
    return baud;
  }
  std::vector<uint32_t> told;
};

TEST_F(FastSpeedTest, TheLineIsToldEachSpeedExactly) {
  auto port = Open(kMaxLineBaud);
  ASSERT_TRUE(port);
  for (uint32_t baud : {921600u, 2400u, 74880u, 1500000u, 4000000u, 115200u}) {
    told.clear();
    port->SetBaud(baud);
    EXPECT_EQ(LastStatus, 0) << baud;
    ASSERT_FALSE(told.empty()) << baud;
    EXPECT_EQ(told.back(), baud);
    EXPECT_EQ(ChipSpeed(*port), baud);
    EXPECT_EQ(port->Record()->Baud, baud);
  }
}

TEST_F(FastSpeedTest, ASpeedTheDeviceRefusesLeavesTheOldOne) {
  auto port = Open(2000000);
  ASSERT_TRUE(port);
  port->SetBaud(921600);
  ASSERT_EQ(LastStatus, 0);
  told.clear();
  port->SetBaud(3000000);
  EXPECT_EQ(LastStatus % 10000, ecBadBaud);
  EXPECT_EQ(reported, std::vector<StatusCode>{10000 + ecBadBaud});
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0], 3000000u);
  EXPECT_EQ(told[1], 921600u) << "the device is set back";
  EXPECT_EQ(ChipSpeed(*port), 921600u);
  EXPECT_EQ(port->Record()->Baud, 921600u);
}

TEST_F(FastSpeedTest, SpeedsOutsideTheRangeAreRefusedBeforeTheDeviceIsTold) {
  auto port = Open(kMaxLineBaud);
  ASSERT_TRUE(port);
  told.clear();
  for (uint32_t baud : {kMinLineBaud - 1, kMaxLineBaud + 1}) {
    port->SetBaud(baud);
    EXPECT_EQ(LastStatus % 10000, ecBadBaud) << baud;
  }
  EXPECT_TRUE(told.empty());
  EXPECT_EQ(port->Record()->Baud, 9600u);
}

}  // namespace
