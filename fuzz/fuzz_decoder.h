// Input of the decoder targets: byte 0 picks the variant (factor or flags),
// bytes 1 to 3 the uncompressed size (at most 256 KiB), the rest is the stream.
#pragma once
#include <cstddef>
#include <cstdint>

#include "support/zip_test_support.h"

inline Bytes RunDecoder(const uint8_t* data, size_t size, uint16_t method, uint16_t flags) {
  if (size < 4) return {};
  uint32_t usize = (data[1] | data[2] << 8 | uint32_t(data[3]) << 16) & 0x3FFFF;
  MemoryStream s(Bytes(data + 4, data + size), usize, 1 << 20);
  Bytes out = s.Run(method, flags);
  // A match may carry the output past the size by at most one longest match
  // (reduce factor 1: 127 + 255 + 3); Deflate never passes it.
  if (method == 8 && s.bytes_written() > usize) __builtin_trap();
  if (method != 1 && s.bytes_written() > usize + 385) __builtin_trap();
  return out;
}
