#include "platform/sound.h"

namespace plat {

void Sound::Play(uint16_t hz, uint16_t ms) {
  played_.push_back({hz, ms});
  uint64_t now = now_ms_ ? now_ms_() : 0;
  bool new_burst = !in_burst_ || !now_ms_ || now > last_end_ms_ + kBurstGapMs;
  if (hz != 0 && new_burst) {
    ++bells_;
    if (bell_) bell_();
  }
  if (hz != 0 || in_burst_) in_burst_ = true;
  if (delay_) delay_(ms);
  last_end_ms_ = now_ms_ ? now_ms_() : now + ms;
}

}  // namespace plat
