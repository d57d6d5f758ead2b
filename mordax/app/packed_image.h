// Packed screen images: a byte stream of characters and attribute, row and
// repeat codes, decoded straight into the text screen from its top-left cell.
#pragma once
#include <cstdint>
#include <span>

namespace packed {
// Codes below 32: 0-15 foreground, 16-23 background, and these.
constexpr uint8_t kNextRow = 24, kBlanks = 25, kRepeat = 26, kBlink = 27;
}  // namespace packed

// Output that would fall beyond the last cell of the screen is dropped.
void DecodePackedImage(std::span<const uint8_t> image);
