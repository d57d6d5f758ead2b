// Switches a port to 8 data bits, no parity, 1 stop bit for as long as the
// object lives (around file transfers), then puts the framing back.
#pragma once
#include <cstdint>

class ComPort;

class EightBitLine {
 public:
  explicit EightBitLine(ComPort& port);
  ~EightBitLine();
  EightBitLine(const EightBitLine&) = delete;
  EightBitLine& operator=(const EightBitLine&) = delete;

 private:
  ComPort& port_;
  uint8_t parity_ = 0, data_bits_ = 8, stop_bits_ = 1;
};
