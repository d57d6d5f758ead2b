#include "fuzz_line.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "mordax/comm/uart.h"

namespace fuzz {

ScriptedLine::ScriptedLine(const uint8_t* data, size_t size) : data_(data), size_(size) {
  static bool layer = (InitUartLayer(), true);
  (void)layer;
  hardware_.InstallUart(ComBase[0], ComIrq[0]).UseLine(line_.End(0));
  port_ = ComPort::InitComPort(0, 115200, ParityNone, 8, 1, 4096, 2078, DefaultPortOptions);
  if (!port_) std::abort();  // the harness itself is broken
  machine.pump.Add(this);
}

ScriptedLine::~ScriptedLine() {
  machine.pump.Remove(this);
  port_.reset();
}

void ScriptedLine::Service() {
  line_.Take(1);
  bool taken = line_.InFlight(0) == 0 && port_->InBuffUsed() == 0;
  stalled_ = taken ? 0 : stalled_ + 1;
  if (taken && pos_ < size_) {
    size_t n = data_[pos_++];
    if (n > size_ - pos_) n = size_ - pos_;
    line_.Feed(1, std::string_view(reinterpret_cast<const char*>(data_ + pos_), n));
    pos_ += n;
    return;
  }
  // A peer that has said everything is silent from then on: its silence
  // passes in long steps of the fake clock, so that a program's time-outs and
  // retries end in a few pumps rather than in a wait of their whole length.
  if (taken && pos_ >= size_) machine.fake_clock()->AdvanceMs(kSilentStepMs);
  if (quiet_ && (pos_ >= size_ || stalled_ > kStalledPumps)) quiet_();
}

ScratchDir::ScratchDir() {
  char templ[] = "/tmp/mordax-fuzz-XXXXXX";
  if (!::mkdtemp(templ)) std::abort();
  path_ = templ;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void ScratchDir::Empty() {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(path_, ec)) std::filesystem::remove_all(e.path(), ec);
}

InDirectory::InDirectory(const std::string& dir) : saved_(std::filesystem::current_path().string()) {
  if (::chdir(dir.c_str()) != 0) std::abort();
}

InDirectory::~InDirectory() {
  if (::chdir(saved_.c_str()) != 0) std::abort();
}

}  // namespace fuzz
