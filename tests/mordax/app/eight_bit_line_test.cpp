#include "mordax/ui/eight_bit_line.h"

#include <gtest/gtest.h>

#include "mordax/comm/uart.h"
#include "mordax/app/app_objects.h"
#include "support/terminal_fixture.h"

namespace {

using EightBitLineTest = TerminalFixture;

TEST_F(EightBitLineTest, SwitchesTo8N1AndPutsTheFramingBack) {
  TerminalPort->SetLine(9600, ParityEven, 7, 2);
  auto line = [&] {
    uint32_t baud = 0;
    uint8_t parity = 0, data = 0, stop = 0;
    TerminalPort->GetLine(baud, parity, data, stop, true);
    return std::vector<uint32_t>{baud, parity, data, stop};
  };
  {
    EightBitLine eight(*TerminalPort);
    EXPECT_EQ(line(), (std::vector<uint32_t>{9600, ParityNone, 8, 1})) << "the speed stays";
  }
  EXPECT_EQ(line(), (std::vector<uint32_t>{9600, ParityEven, 7, 2}));
}

}  // namespace
