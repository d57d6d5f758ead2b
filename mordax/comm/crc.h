// The check values of the transfer protocols and of ZIP archives: XMODEM's
// CRC-16 and the CRC-32 of ZMODEM and ZIP, byte by byte and in blocks. Block
// forms fold eight bytes a step: they check every byte that crosses the line.
#pragma once
#include <cstddef>
#include <cstdint>

// The XMODEM CRC-16 (polynomial 0x1021, initial 0) folded one byte at a time.
uint16_t UpdateCrc16(uint8_t c, uint16_t crc);
// The same, folded over count bytes in one call.
uint16_t UpdateCrc16Block(const uint8_t* data, size_t count, uint16_t crc);
// The CRC-32 of ZMODEM (reflected 0xEDB88320) folded one byte at a time.
uint32_t UpdateCrc32(uint8_t c, uint32_t crc);

// XMODEM CRC-16 in the base's form: bytes enter at the low end, and two zero
// bytes folded in at the end (ZCrc16Finish) give the check value. Over a
// message followed by its own check (high byte first) the finished value is 0.
uint16_t ZCrc16Block(uint16_t crc, const uint8_t* data, size_t count);
uint16_t ZCrc16Finish(uint16_t crc);

// CRC-32 accumulator update (no final inversion), equal to UpdateCrc32 byte
// by byte. Over a message followed by its inverted check (least significant
// byte first) the accumulator ends at kZCrc32Residue.
uint32_t ZCrc32Block(uint32_t crc, const uint8_t* data, size_t count);

constexpr uint32_t kZCrc32Start = 0xFFFFFFFFu;
constexpr uint32_t kZCrc32Residue = 0xDEBB20E3u;
