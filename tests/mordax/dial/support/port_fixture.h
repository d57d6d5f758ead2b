// A port on COM1 of an in-memory line whose far end is a scripted modem, with
// the dialer's hooks installed as the application would, in a temporary
// directory on a machine with a fake clock.
#pragma once
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/serial/lines.h"
#include "mordax/comm/modem.h"
#include "platform/serial/pc_hardware.h"
#include "mordax/comm/port.h"
#include "mordax/dial/dial_env.h"
#include "support/dial_fixture.h"
#include "support/scripted_modem.h"

// Notes every text that appears on the message line.
class MessageWatcher : public plat::IdleSource {
 public:
  explicit MessageWatcher(plat::Machine& m) : m_(m) { m_.pump.Add(this); }
  ~MessageWatcher() override { m_.pump.Remove(this); }
  void Service() override {
    std::string row = m_.screen.RowText(0);
    if (seen_.empty() || seen_.back() != row) seen_.push_back(row);
  }
  bool Saw(const std::string& text) const {
    for (const std::string& s : seen_)
      if (s.find(text) != std::string::npos) return true;
    return false;
  }
  const std::vector<std::string>& Seen() const { return seen_; }

 private:
  plat::Machine& m_;
  std::vector<std::string> seen_;
};

class PortTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    hw_.InstallCom(0).UseLine(line_.End(0));
    line_.ForceInputs(0, kLineDcd, 0);  // a modem in command mode: no carrier
    port_ = AppPort::InitAppPort(0, 2400, 0, 8, 1, 4096, 2078, 0, false, DefaultPortOptions);
    ASSERT_TRUE(port_);
    modem_ = std::make_unique<Modem>(*port_);
    DialEnv = DialHooks{};
    DialEnv.port = [this] { return port_.get(); };
    DialEnv.modem = [this] { return modem_.get(); };
    DialEnv.clear_terminal_window = [this] { ++clears_; };
    DialEnv.receive_char = [this](uint8_t c) { shown_ += char(c); };
    DialEnv.dial_mode = [this] { return dial_mode_; };
    DialEnv.alert_enabled = [this] { return alert_; };
    DialEnv.run_command = [this](const std::string& c) { commands_run_.push_back(c); };
    DialEnv.hang_up = [this] {
      ++hang_ups_;
      line_.ForceInputs(0, kLineDcd, 0);
    };
  }
  void TearDown() override {
    DialEnv = DialHooks{};
    modem_.reset();
    port_.reset();
    TempDirTest::TearDown();
  }
  uint32_t Baud() {
    uint32_t b = 0;
    uint8_t p = 0, d = 0, s = 0;
    port_->GetLine(b, p, d, s, false);
    return b;
  }
  uint8_t StopBits() {
    uint32_t b = 0;
    uint8_t p = 0, d = 0, s = 0;
    port_->GetLine(b, p, d, s, false);
    return s;
  }
  uint64_t NowMs() { return m_.clock->NowMs(); }

  PcHardware hw_{true};
  MemoryLinePair line_;
  ScriptedModem far_{m_, line_};
  MessageWatcher messages_{m_};
  int hang_ups_ = 0;
  std::unique_ptr<AppPort> port_;
  std::unique_ptr<Modem> modem_;
  int clears_ = 0;
  std::string shown_;
  uint8_t dial_mode_ = 1;
  bool alert_ = true;
  std::vector<std::string> commands_run_;
};
