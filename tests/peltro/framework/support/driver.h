// Drives a framework application in-process: keys go into the machine's queue,
// steps run whenever the application has nothing left to do, and the screen is
// read back from the in-memory text screen.
#pragma once
#include <deque>
#include <functional>
#include <initializer_list>
#include <string>

#include "peltro/framework/app.h"
#include "platform/machine.h"

namespace peltro::testing {

inline void Keys(std::initializer_list<uint16_t> words, uint8_t shift = 0) {
  for (uint16_t w : words) plat::M().keyboard.Push(w, shift);
}

inline void Type(const std::string& text) {
  for (unsigned char c : text) plat::M().keyboard.Push(static_cast<uint16_t>(c == '\r' ? 0x1C0D : c));
}

inline std::string Row(int row) { return plat::M().screen.RowText(row); }

inline bool ScreenHas(const std::string& text) {
  for (int r = 0; r < plat::M().screen.Rows(); ++r)
    if (Row(r).find(text) != std::string::npos) return true;
  return false;
}

inline int RowOf(const std::string& text) {
  for (int r = 0; r < plat::M().screen.Rows(); ++r)
    if (Row(r).find(text) != std::string::npos) return r;
  return -1;
}

// Steps run one per idle moment, in order; when none is left the application
// is aborted, so a test can never hang on a loop waiting for input.
class Script {
 public:
  explicit Script(Application& app) : app_(app) {
    app.idleHook = [this] {
      if (steps_.empty() || ++idles_ > 10000) {
        app_.Abort();
        return;
      }
      auto f = std::move(steps_.front());
      steps_.pop_front();
      f();
    };
  }
  ~Script() { app_.idleHook = nullptr; }
  Script& Then(std::function<void()> f) {
    steps_.push_back(std::move(f));
    return *this;
  }
  bool Done() const { return steps_.empty(); }

 private:
  Application& app_;
  std::deque<std::function<void()>> steps_;
  int idles_ = 0;
};

}  // namespace peltro::testing
