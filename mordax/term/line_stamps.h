// Timestamps at the start of each received line, for the capture file of a
// board's console: ISO local time with milliseconds ("2027-01-03T02:27:01.123 ").
#pragma once
#include <cstdint>
#include <string>

// The stamp for a moment given as milliseconds since the epoch, in local time.
std::string LineStamp(int64_t epoch_ms);

class LineStamper {
 public:
  // Hands c to put, with the stamp of now before the first byte of a line.
  template <typename Put>
  void Feed(uint8_t c, int64_t now_epoch_ms, Put&& put) {
    if (at_line_start_) {
      for (char s : LineStamp(now_epoch_ms)) put(static_cast<uint8_t>(s));
      at_line_start_ = false;
    }
    put(c);
    if (c == '\n') at_line_start_ = true;
  }
  // The next byte begins a line (a capture file opened anew).
  void Reset() { at_line_start_ = true; }

 private:
  bool at_line_start_ = true;
};
