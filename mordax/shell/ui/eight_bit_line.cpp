#include "mordax/shell/ui/eight_bit_line.h"

#include "mordax/comm/port.h"

namespace {
constexpr uint32_t kBaudUnchanged = 0;
}  // namespace

EightBitLine::EightBitLine(ComPort& port) : port_(port) {
  uint32_t baud = 0;
  port_.GetLine(baud, parity_, data_bits_, stop_bits_, false);
  port_.SetLine(kBaudUnchanged, ParityNone, 8, 1);
}

EightBitLine::~EightBitLine() { port_.SetLine(kBaudUnchanged, parity_, data_bits_, stop_bits_); }
