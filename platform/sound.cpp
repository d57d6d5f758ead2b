#include "platform/sound.h"

namespace plat {

void Sound::Play(uint16_t hz, uint16_t ms) {
  played_.push_back({hz, ms});
  if (bell_) bell_();
  if (delay_) delay_(ms);
}

}  // namespace plat
