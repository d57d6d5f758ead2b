// How long the machine may wait for the serial lines: a line with bytes for
// the program is due at once, unless the program's port has no room for them.
#include <gtest/gtest.h>

#include <string>

#include "platform/machine.h"
#include "platform/serial/line_backend.h"
#include "platform/serial/pc_hardware.h"

namespace {

// A line that always has something for the program.
class BusyLine : public LineBackend {
 public:
  bool Open(std::string&) override { return true; }
  void Close() override {}
  size_t Read(uint8_t*, size_t) override { return 0; }
  size_t Write(const uint8_t*, size_t n) override { return n; }
  int NextDeadlineMs() override { return 0; }
  std::string Name() const override { return "busy"; }
};

TEST(PcHardwareWait, AFullPortIsNotWokenForInputItCannotTake) {
  plat::Machine machine;
  PcHardware hw(true);
  BusyLine line;
  SoftUart& u = hw.InstallCom(0);
  u.UseLine(&line);
  std::string error;
  ASSERT_TRUE(u.PowerUp(error)) << error;
  size_t room = 100;
  u.SetReceiveRoom([&room] { return room; });
  EXPECT_EQ(hw.NextDeadlineMs(), 0);
  room = 0;  // the program is busy elsewhere and its ring is full
  EXPECT_GT(hw.NextDeadlineMs(), 0);
  u.PowerDown();
}

}  // namespace
