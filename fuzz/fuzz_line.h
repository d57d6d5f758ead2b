// A scripted far end for the fuzz targets: COM1 of a test machine (fake
// clock, so every time-out passes at once) on an in-memory line whose other
// end plays the fuzz input back. The input is a script of chunks, each a
// length byte and that many bytes; a chunk goes out whenever the program has
// taken everything before it, as a peer that answers each reply would. Once
// the script is played, the line is silent, and its silence passes quickly:
// each pump moves the fake clock on by half a second. What the program sends
// is dropped.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "mordax/comm/port.h"
#include "platform/machine.h"
#include "platform/serial/lines.h"
#include "platform/serial/pc_hardware.h"

namespace fuzz {

class ScriptedLine : public plat::IdleSource {
 public:
  ScriptedLine(const uint8_t* data, size_t size);
  ~ScriptedLine() override;
  ComPort& port() { return *port_; }
  bool played() const { return pos_ >= size_; }
  // Called on every pump once the script is played, or while the program has
  // stopped reading it (the target's own way to an end: keys, say).
  void OnQuiet(std::function<void()> quiet) { quiet_ = std::move(quiet); }
  void Service() override;

  plat::Machine machine;  // first: everything below lives on it

 private:
  PcHardware hardware_{true};
  MemoryLinePair line_{1 << 16};
  std::unique_ptr<ComPort> port_;
  const uint8_t* data_;
  size_t size_, pos_ = 0;
  static constexpr int kStalledPumps = 1000;
  static constexpr uint64_t kSilentStepMs = 500;
  int stalled_ = 0;
  std::function<void()> quiet_;
};

// A directory of its own for what a target writes, emptied after each input.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::string& path() const { return path_; }
  void Empty();

 private:
  std::string path_;
};

// The current directory for one input, put back afterwards (libFuzzer's own paths are relative).
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir);
  ~InDirectory();

 private:
  std::string saved_;
};

}  // namespace fuzz
