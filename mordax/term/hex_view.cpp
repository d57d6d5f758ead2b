#include "mordax/term/hex_view.h"

#include <cstdio>

namespace {
constexpr size_t kRowBytes = 16;
}  // namespace

void HexView::Reset() {
  offset_ = 0;
  count_ = 0;
}

std::string HexView::Feed(uint8_t c) {
  row_[count_++] = c;
  char text[16];
  std::snprintf(text, sizeof text, "%06llx  ", static_cast<unsigned long long>(offset_ & 0xFFFFFF));
  std::string line = std::string("\r") + text;
  for (size_t i = 0; i < kRowBytes; ++i) {
    if (i == kRowBytes / 2) line += ' ';
    if (i < count_) {
      std::snprintf(text, sizeof text, "%02x ", row_[i]);
      line += text;
    } else {
      line += "   ";
    }
  }
  line += ' ';
  for (size_t i = 0; i < count_; ++i) line += row_[i] >= 0x20 && row_[i] < 0x7F ? static_cast<char>(row_[i]) : '.';
  if (count_ == kRowBytes) {
    line += "\r\n";
    offset_ += kRowBytes;
    count_ = 0;
  }
  return line;
}
