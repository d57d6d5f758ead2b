// The PC speaker: a tone becomes at most a terminal bell and the wait.
// Tests record the tones instead.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

namespace plat {

struct Tone {
  uint16_t hz;
  uint16_t ms;
};

class Sound {
 public:
  // Records the tone, rings the bell (once per burst) and waits ms through delay.
  void Play(uint16_t hz, uint16_t ms);
  const std::vector<Tone>& Played() const { return played_; }
  void ClearPlayed() { played_.clear(); }
  void SetBell(std::function<void()> bell) { bell_ = std::move(bell); }
  void SetDelay(std::function<void(uint16_t)> delay) { delay_ = std::move(delay); }

 private:
  std::vector<Tone> played_;
  std::function<void()> bell_;
  std::function<void(uint16_t)> delay_;
};

}  // namespace plat
