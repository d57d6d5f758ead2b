// The CRC-32 of the ZIP format (reflected polynomial 0xEDB88320).
#pragma once
#include <cstddef>
#include <cstdint>

// Runs the register over n bytes. Start with 0xFFFFFFFF and complement the end
// value to get the CRC stored in archives.
uint32_t UpdateCrc32(uint32_t crc, const uint8_t* data, size_t n);
