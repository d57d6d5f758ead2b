// Received bytes as a hex dump instead of text, for binary protocols on a
// console: rows of 16 with the offset, the bytes in hex and the printable
// text beside them (a dot for the rest). A row shows as soon as a byte comes:
// it is drawn again from its start until it is full.
#pragma once
#include <cstdint>
#include <string>

class HexView {
 public:
  // The text that brings the screen up to date after byte c: the row so far,
  // from the start of the line, and a line end once the row is full.
  std::string Feed(uint8_t c);
  // A fresh dump from offset 0 (the view turned on).
  void Reset();

 private:
  uint64_t offset_ = 0;  // of the row being filled
  uint8_t row_[16] = {};
  size_t count_ = 0;
};
