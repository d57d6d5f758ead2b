// Kermit's character encodings and its three block checks.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kermit {

constexpr uint8_t ToChar(uint8_t v) { return static_cast<uint8_t>(v + 32); }
constexpr uint8_t UnChar(uint8_t c) { return static_cast<uint8_t>(c - 32); }
constexpr uint8_t Ctl(uint8_t c) { return static_cast<uint8_t>(c ^ 0x40); }

// One step of Kermit's CRC: reflected CCITT polynomial, initial value 0,
// no final inversion, taken one bit at a time as the protocol publishes it.
uint16_t CrcStep(uint16_t crc, uint8_t c);
// The same over a block, a byte a step from a table made with CrcStep.
uint16_t CrcBlock(uint16_t crc, const uint8_t* data, size_t count);

// Fills out with the check characters of type chkt ('1', '2' or '3') for the
// folded sum and CRC; returns how many (0 for a type we do not know).
int CheckChars(char chkt, uint32_t sum, uint16_t crc, uint8_t out[3]);

// Characters a check of this type adds to LEN besides SEQ and TYPE.
constexpr int CheckLength(char chkt) { return chkt == '2' ? 2 : chkt == '3' ? 3 : 1; }

// A valid 8-bit prefix: a character from 33 to 62 or 96 to 126.
constexpr bool IsPrefixChar(uint8_t c) { return (c >= 33 && c <= 62) || (c >= 96 && c <= 126); }

}  // namespace kermit
