#include "mordax/xfer/zmodem_crc.h"

#include <array>
#include <bit>
#include <cstring>

#include "mordax/xfer/protocol.h"

namespace {

// The standard table and seven derived ones, so that a step folds eight bytes.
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

constexpr auto kCrc32 = MakeCrc32Tables();

}  // namespace

uint16_t ZCrc16Block(uint16_t crc, const uint8_t* data, size_t count) { return UpdateCrc16Block(data, count, crc); }

uint16_t ZCrc16Finish(uint16_t crc) { return UpdateCrc16(0, UpdateCrc16(0, crc)); }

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
