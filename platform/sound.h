// The PC speaker: a tone becomes at most a terminal bell and the wait.
// A burst of tones (a melody, an alert of several beeps) rings the bell once:
// a tone rings only when the one before ended more than kBurstGapMs ago.
// Tests record the tones instead.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

namespace plat {

struct Tone {
  uint16_t hz;  // 0: a pause
  uint16_t ms;
};

class Sound {
 public:
  static constexpr uint64_t kBurstGapMs = 250;

  // Records the tone, rings the bell (once per burst) and waits ms through delay.
  void Play(uint16_t hz, uint16_t ms);
  // A tone that sounds while the program goes on (a bell received from the
  // line): never waits; one that comes while the last still sounds is merged
  // into it, neither recorded nor rung again.
  void Ring(uint16_t hz, uint16_t ms);
  const std::vector<Tone>& Played() const { return played_; }
  void ClearPlayed() { played_.clear(); }
  int Bells() const { return bells_; }
  void SetBell(std::function<void()> bell) { bell_ = std::move(bell); }
  void SetDelay(std::function<void(uint16_t)> delay) { delay_ = std::move(delay); }
  void SetClock(std::function<uint64_t()> now_ms) { now_ms_ = std::move(now_ms); }

 private:
  std::vector<Tone> played_;
  std::function<void()> bell_;
  std::function<void(uint16_t)> delay_;
  std::function<uint64_t()> now_ms_;
  bool in_burst_ = false;
  uint64_t last_end_ms_ = 0;
  uint64_t ring_end_ms_ = 0;
  bool ringing_ = false;
  int bells_ = 0;
};

}  // namespace plat
