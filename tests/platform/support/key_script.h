// Plays the user at the keyboard: each step runs when no key is queued and
// its condition (when given) holds, looks at the screen at that moment and
// then queues its keys. When the steps are used up and the program has gone
// ten minutes of its clock without a key, Esc is queued so that it unwinds
// instead of waiting for ever; Starved() counts those.
#pragma once
#include <deque>
#include <functional>
#include <initializer_list>
#include <vector>

#include "platform/idle.h"
#include "platform/machine.h"

class KeyScript : public plat::IdleSource {
 public:
  explicit KeyScript(plat::Machine& m) : m_(m), last_ms_(m.clock->NowMs()) { m_.pump.Add(this); }
  ~KeyScript() override { m_.pump.Remove(this); }
  KeyScript& Then(std::function<void()> look, std::initializer_list<uint16_t> keys) {
    steps_.push_back({nullptr, std::move(look), keys});
    return *this;
  }
  KeyScript& When(std::function<bool()> when, std::function<void()> look, std::initializer_list<uint16_t> keys) {
    steps_.push_back({std::move(when), std::move(look), keys});
    return *this;
  }
  KeyScript& Keys(std::initializer_list<uint16_t> keys) { return Then(nullptr, keys); }
  KeyScript& Type(const char* text) {
    std::vector<uint16_t> keys;
    for (const char* p = text; *p; ++p) keys.push_back(uint16_t(uint8_t(*p)));
    steps_.push_back({nullptr, nullptr, keys});
    return *this;
  }
  int Starved() const { return starved_; }
  bool Done() const { return steps_.empty(); }
  void Service() override {
    if (m_.keyboard.HasKey() || busy_) return;
    busy_ = true;
    const uint64_t now = m_.clock->NowMs();
    if (steps_.empty()) {
      if (now - last_ms_ > 600000) {
        ++starved_;
        last_ms_ = now;
        m_.keyboard.Push(0x011B);
      }
    } else if (!steps_.front().when || steps_.front().when()) {
      last_ms_ = now;
      Step s = std::move(steps_.front());
      steps_.pop_front();
      if (s.look) s.look();
      for (uint16_t k : s.keys) m_.keyboard.Push(k);
    }
    busy_ = false;
  }

 private:
  struct Step {
    std::function<bool()> when;
    std::function<void()> look;
    std::vector<uint16_t> keys;
  };
  plat::Machine& m_;
  std::deque<Step> steps_;
  int starved_ = 0;
  uint64_t last_ms_ = 0;
  bool busy_ = false;
};
