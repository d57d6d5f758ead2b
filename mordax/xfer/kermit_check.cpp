#include "mordax/xfer/kermit_check.h"

namespace kermit {

uint16_t CrcStep(uint16_t crc, uint8_t c) {
  for (int i = 0; i < 8; ++i) {
    bool bit = ((crc ^ c) & 1) != 0;
    crc >>= 1;
    c >>= 1;
    if (bit) crc ^= 0x8408;
  }
  return crc;
}

namespace {
struct CrcTable {
  uint16_t entry[256];
  CrcTable() {
    for (int i = 0; i < 256; ++i) entry[i] = CrcStep(0, static_cast<uint8_t>(i));
  }
};
const CrcTable kCrcTable;
}  // namespace

uint16_t CrcBlock(uint16_t crc, const uint8_t* data, size_t count) {
  for (size_t i = 0; i < count; ++i) crc = static_cast<uint16_t>((crc >> 8) ^ kCrcTable.entry[(crc ^ data[i]) & 0xFF]);
  return crc;
}

int CheckChars(char chkt, uint32_t sum, uint16_t crc, uint8_t out[3]) {
  switch (chkt) {
    case '1': {
      uint8_t s = static_cast<uint8_t>(sum & 0xFF);
      out[0] = ToChar(static_cast<uint8_t>((s + (s >> 6)) & 63));
      return 1;
    }
    case '2': {
      uint16_t s = static_cast<uint16_t>(sum & 0xFFFF);
      out[0] = ToChar(static_cast<uint8_t>((s >> 6) & 63));
      out[1] = ToChar(static_cast<uint8_t>(s & 63));
      return 2;
    }
    case '3':
      out[0] = ToChar(static_cast<uint8_t>((crc >> 12) & 15));
      out[1] = ToChar(static_cast<uint8_t>((crc >> 6) & 63));
      out[2] = ToChar(static_cast<uint8_t>(crc & 63));
      return 3;
    default:
      return 0;
  }
}

}  // namespace kermit
