// A test machine with a bare serial bus: UARTs placed by the test, each on
// one end of an in-memory line whose far end the test drives.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/serial/lines.h"
#include "platform/serial/pc_hardware.h"
#include "mordax/comm/port.h"
#include "mordax/comm/uart.h"
#include "platform/machine.h"

class CommTest : public ::testing::Test {
 protected:
  CommTest();
  ~CommTest() override;

  // COM1 (index 0) on side 0 of pair; the test is side 1.
  SoftUart& PlaceCom(uint8_t com_index, MemoryLinePair& pair, int side,
                     UartModel model = UartModel::Uart16550A);
  // Opens COM n with 8N1 at 9600 and the given ring sizes and options.
  std::unique_ptr<ComPort> OpenCom(uint8_t com_index, uint16_t in_size = 100, uint16_t out_size = 100,
                                   uint16_t options = DefaultPortOptions);
  // Pumps until the line has carried everything (bounded).
  void Settle(int rounds = 20);

  plat::Machine machine;
  PcHardware hw{true};
  MemoryLinePair line;  // COM1's line unless a test places others
  std::vector<StatusCode> reported;  // every code the error hook saw
};
