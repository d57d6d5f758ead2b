// A MORDAX terminal on COM1, wired to an in-memory line whose far end the
// test plays, on a test machine with a fake clock.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/serial/lines.h"
#include "platform/serial/pc_hardware.h"
#include "platform/machine.h"

class TerminalFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The far end: what it sends to MORDAX, and what MORDAX sent it.
  void Remote(const std::string& bytes) { line_.Feed(1, bytes); }
  std::string Sent();
  // Runs passes of the loop until nothing is left to do (bounded).
  void Run(int max_passes = 200);
  void Keys(std::initializer_list<uint16_t> keys);
  // Calls f once, the first time the program waits for a key (and when
  // holds), to look at a pop-up before it closes; then queues the key.
  void OnFirstWait(std::function<void()> f, uint16_t then_key, std::function<bool()> when = nullptr);
  std::string Row(int row1) { return m_.screen.RowText(row1 - 1); }
  // Carrier on or off as the remote's DCD.
  void SetCarrier(bool on);

  plat::Machine m_;
  PcHardware hw_{true};
  MemoryLinePair line_;

 private:
  struct Probe : plat::IdleSource {
    std::function<void()> f;
    void Service() override {
      if (f) f();
    }
  } probe_;
};
