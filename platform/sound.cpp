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

void Sound::Ring(uint16_t hz, uint16_t ms) {
  uint64_t now = now_ms_ ? now_ms_() : 0;
  if (ringing_ && now < ring_end_ms_) return;
  ringing_ = true;
  ring_end_ms_ = now + ms;
  played_.push_back({hz, ms});
  if (hz == 0) return;
  ++bells_;
  if (bell_) bell_();
}

}  // namespace plat
