#include "mordax/app/packed_image.h"

#include "platform/machine.h"

void DecodePackedImage(std::span<const uint8_t> image) {
  plat::TextScreen& screen = plat::M().screen;
  uint8_t attr = 0;
  int row_start = 0, pos = 0;  // cell indexes
  constexpr int kCells = plat::kScreenRows * plat::kScreenCols;
  auto put = [&](uint8_t ch, int count) {
    for (int i = 0; i < count; ++i, ++pos)
      if (pos < kCells) screen.Put(pos / plat::kScreenCols, pos % plat::kScreenCols, ch, attr);
  };
  for (size_t i = 0; i < image.size(); ++i) {
    uint8_t b = image[i];
    if (b >= 32) {
      put(b, 1);
    } else if (b <= 15) {
      attr = static_cast<uint8_t>((attr & 0xF0) | b);
    } else if (b <= 23) {
      attr = static_cast<uint8_t>((attr & 0x8F) | ((b - 16) << 4));
    } else if (b == packed::kNextRow) {
      row_start += plat::kScreenCols;
      pos = row_start;
    } else if (b == packed::kBlanks) {
      if (i + 1 < image.size()) put(' ', image[++i] + 1);
    } else if (b == packed::kRepeat) {
      if (i + 2 < image.size()) {
        int n = image[i + 1] + 1;
        put(image[i + 2], n);
        i += 2;
      } else {
        i = image.size();
      }
    } else if (b == packed::kBlink) {
      attr ^= 0x80;
    }
    // 28 to 31 carry no meaning and are skipped.
  }
}
