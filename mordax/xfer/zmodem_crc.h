// Block forms of the two check values of ZMODEM frames, over the byte-wise
// routines of the protocol base (UpdateCrc16, UpdateCrc32): the data phase
// checks every byte of every subpacket, so CRC-32 folds eight bytes a step.
#pragma once
#include <cstddef>
#include <cstdint>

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
