#include "mordax/ui/eight_bit_line.h"

#include "mordax/comm/port.h"
#include "mordax/comm/status.h"

namespace {
constexpr uint32_t kBaudUnchanged = 0;
}  // namespace

// Neither switch may change the result the caller is about to read.
EightBitLine::EightBitLine(ComPort& port) : port_(port) {
  StatusCode saved = LastStatus;
  uint32_t baud = 0;
  port_.GetLine(baud, parity_, data_bits_, stop_bits_, false);
  port_.SetLine(kBaudUnchanged, ParityNone, 8, 1);
  LastStatus = saved;
}

EightBitLine::~EightBitLine() {
  StatusCode saved = LastStatus;
  port_.SetLine(kBaudUnchanged, parity_, data_bits_, stop_bits_);
  LastStatus = saved;
}
