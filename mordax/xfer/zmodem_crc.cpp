#include "mordax/xfer/zmodem_crc.h"

#include <array>
#include <bit>
#include <cstring>

namespace {

constexpr std::array<uint16_t, 256> MakeCrc16Table() {
  std::array<uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t v = static_cast<uint16_t>(i << 8);
    for (int b = 0; b < 8; ++b) v = static_cast<uint16_t>((v & 0x8000) ? (v << 1) ^ 0x1021 : v << 1);
    t[i] = v;
  }
  return t;
}

// Eight tables so that the block form folds eight bytes per step (the data
// phase checks every byte of every subpacket).
constexpr std::array<std::array<uint32_t, 256>, 8> MakeCrc32Tables() {
  std::array<std::array<uint32_t, 256>, 8> t{};
  for (unsigned i = 0; i < 256; ++i) {
    uint32_t v = i;
    for (int b = 0; b < 8; ++b) v = (v & 1) ? (v >> 1) ^ 0xEDB88320u : v >> 1;
    t[0][i] = v;
  }
  for (unsigned i = 0; i < 256; ++i)
    for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

constexpr auto kCrc16 = MakeCrc16Table();
constexpr auto kCrc32 = MakeCrc32Tables();

}  // namespace

uint16_t ZCrc16Update(uint16_t crc, uint8_t c) {
  return static_cast<uint16_t>(kCrc16[((crc >> 8) ^ c) & 0xFF] ^ (crc << 8));
}

uint16_t ZCrc16Block(uint16_t crc, const uint8_t* data, size_t count) {
  for (size_t i = 0; i < count; ++i) crc = static_cast<uint16_t>(kCrc16[((crc >> 8) ^ data[i]) & 0xFF] ^ (crc << 8));
  return crc;
}

uint32_t ZCrc32Update(uint32_t crc, uint8_t c) { return kCrc32[0][(crc ^ c) & 0xFF] ^ (crc >> 8); }

uint32_t ZCrc32Block(uint32_t crc, const uint8_t* data, size_t count) {
  while (count >= 8) {
    uint32_t lo, hi;
    std::memcpy(&lo, data, 4);
    std::memcpy(&hi, data + 4, 4);
    if constexpr (std::endian::native == std::endian::big) {
      lo = __builtin_bswap32(lo);
      hi = __builtin_bswap32(hi);
    }
    lo ^= crc;
    crc = kCrc32[7][lo & 0xFF] ^ kCrc32[6][(lo >> 8) & 0xFF] ^ kCrc32[5][(lo >> 16) & 0xFF] ^ kCrc32[4][lo >> 24] ^
          kCrc32[3][hi & 0xFF] ^ kCrc32[2][(hi >> 8) & 0xFF] ^ kCrc32[1][(hi >> 16) & 0xFF] ^ kCrc32[0][hi >> 24];
    data += 8;
    count -= 8;
  }
  while (count--) crc = kCrc32[0][(crc ^ *data++) & 0xFF] ^ (crc >> 8);
  return crc;
}
