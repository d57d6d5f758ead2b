// The two check values of ZMODEM frames: the XMODEM CRC-16 (polynomial 0x1021,
// most significant bit first, starting at 0) and the standard CRC-32 (reflected
// polynomial 0xEDB88320, starting at 0xFFFFFFFF). Both table-driven; the block
// forms are what the frame layer uses on whole subpackets.
#pragma once
#include <cstddef>
#include <cstdint>

// CRC-16 in its direct form: the check over a message followed by its own two
// check bytes (high first) is 0.
uint16_t ZCrc16Update(uint16_t crc, uint8_t c);
uint16_t ZCrc16Block(uint16_t crc, const uint8_t* data, size_t count);

// CRC-32 accumulator update (no final inversion). Over a message followed by
// its inverted check (least significant byte first) the accumulator ends at
// kZCrc32Residue.
uint32_t ZCrc32Update(uint32_t crc, uint8_t c);
uint32_t ZCrc32Block(uint32_t crc, const uint8_t* data, size_t count);

constexpr uint32_t kZCrc32Start = 0xFFFFFFFFu;
constexpr uint32_t kZCrc32Residue = 0xDEBB20E3u;
