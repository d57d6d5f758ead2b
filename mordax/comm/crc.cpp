#include "mordax/comm/crc.h"

#include <array>
#include <bit>
#include <cstring>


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

constexpr auto kCrc32Slices = MakeCrc32Tables();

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
    crc = kCrc32Slices[7][lo & 0xFF] ^ kCrc32Slices[6][(lo >> 8) & 0xFF] ^ kCrc32Slices[5][(lo >> 16) & 0xFF] ^ kCrc32Slices[4][lo >> 24] ^
          kCrc32Slices[3][hi & 0xFF] ^ kCrc32Slices[2][(hi >> 8) & 0xFF] ^ kCrc32Slices[1][(hi >> 16) & 0xFF] ^ kCrc32Slices[0][hi >> 24];
    data += 8;
    count -= 8;
  }
  while (count--) crc = kCrc32Slices[0][(crc ^ *data++) & 0xFF] ^ (crc >> 8);
  return crc;
}

namespace {

struct Crc16Table {
  uint16_t t[256];
  constexpr Crc16Table() : t() {
    for (int i = 0; i < 256; ++i) {
      uint16_t c = static_cast<uint16_t>(i << 8);
      for (int k = 0; k < 8; ++k) c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
      t[i] = c;
    }
  }
};
struct Crc32Table {
  uint32_t t[256];
  constexpr Crc32Table() : t() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      t[i] = c;
    }
  }
};
constexpr Crc16Table kCrc16;
constexpr Crc32Table kCrc32;

}  // namespace

// The table-driven update of the published XMODEM routine: the byte enters at the
// low end, so two zero bytes are folded in at the end of a block.
uint16_t UpdateCrc16(uint8_t c, uint16_t crc) {
  return static_cast<uint16_t>(kCrc16.t[crc >> 8] ^ static_cast<uint16_t>(crc << 8) ^ c);
}

namespace {

// Eight bytes a step: the register moves up 64 bits, so each of its two
// bytes and each of the first six data bytes comes back through a table of
// its own power of x; the last two data bytes enter below the reduction.
struct Crc16Slices {
  uint16_t t[8][256];
  constexpr Crc16Slices() : t() {
    for (int i = 0; i < 256; ++i) t[0][i] = kCrc16.t[i];
    for (int k = 1; k < 8; ++k)
      for (int i = 0; i < 256; ++i) t[k][i] = FoldZeroByte(t[k - 1][i]);
  }
  // One more factor x^8: a zero byte folded in.
  static constexpr uint16_t FoldZeroByte(uint16_t crc) {
    return static_cast<uint16_t>(kCrc16.t[crc >> 8] ^ static_cast<uint16_t>(crc << 8));
  }
};
constexpr Crc16Slices kCrc16Slices;

}  // namespace

uint16_t UpdateCrc16Block(const uint8_t* data, size_t count, uint16_t crc) {
  const auto& t = kCrc16Slices.t;
  while (count >= 8) {
    crc = static_cast<uint16_t>(t[7][crc >> 8] ^ t[6][crc & 0xFF] ^ t[5][data[0]] ^ t[4][data[1]] ^ t[3][data[2]] ^
                                t[2][data[3]] ^ t[1][data[4]] ^ t[0][data[5]] ^ (data[6] << 8) ^ data[7]);
    data += 8;
    count -= 8;
  }
  while (count--) crc = UpdateCrc16(*data++, crc);
  return crc;
}

uint32_t UpdateCrc32(uint8_t c, uint32_t crc) { return kCrc32.t[(crc ^ c) & 0xFF] ^ (crc >> 8); }
