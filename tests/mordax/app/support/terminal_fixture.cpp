#include "support/terminal_fixture.h"

#include "mordax/comm/uart.h"
#include "mordax/app/app_objects.h"
#include "mordax/config/config.h"
#include "mordax/app/command_line.h"
#include "mordax/app/port_handlers.h"
#include "mordax/app/terminal_loop.h"
#include "mordax/ui/input.h"
#include "mordax/ui/text_window.h"
#include "mordax/ui/window_stack.h"

void TerminalFixture::SetUp() {
  hw_.InstallCom(0).UseLine(line_.End(0));
  ResetWindowStack();
  FullScreenWindow();
  TextAttr = 0x07;
  m_.screen.Clear();
  AnsiEnabled = true;
  LocalEcho = false;
  AddLineFeed = false;
  ChatMode = false;
  MouseCR = false;
  HideMouse = false;
  MouseInUse = false;
  InitMouseLayer();
  Terminal() = TerminalHooks{};
  // The other subsystems' commands (hung on by a start-up in another test)
  // are not what these tests drive: their keys do nothing here.
  for (uint8_t scan : {32, 34, 38, 46, 73, 81}) SetHotKeyCommand(scan, nullptr);
  TerminalPort = OpenTerminalPort(0, 2400, 0, 8, 1, 0, false, DefaultPortOptions);
  ASSERT_TRUE(TerminalPort) << "COM1 on the memory line";
  CreateTerminalModem();
  ASSERT_TRUE(StartTerminal());
  SetCarrier(false);  // the cable would show carrier from the far end's DTR
  m_.pump.Add(&probe_);
  Run();
  Sent();  // whatever opening the line sent
}

void TerminalFixture::TearDown() {
  m_.pump.Remove(&probe_);
  TerminalModem.reset();
  TerminalPort.reset();
}

std::string TerminalFixture::Sent() {
  // Let the UART drain its transmit ring onto the line first.
  for (int i = 0; i < 20; ++i) m_.pump.Pump();
  return line_.Take(1);
}

void TerminalFixture::Run(int max_passes) {
  for (int i = 0; i < max_passes; ++i) {
    m_.pump.Pump();
    bool busy = TerminalPass();
    if (QuitRequested) break;  // where the loop itself would end
    if (!busy && !m_.keyboard.HasKey() && line_.InFlight(0) == 0 && !TerminalPort->CharReady()) break;
  }
}

void TerminalFixture::Keys(std::initializer_list<uint16_t> keys) {
  for (uint16_t k : keys) m_.keyboard.Push(k);
}

void TerminalFixture::OnFirstWait(std::function<void()> f, uint16_t then_key, std::function<bool()> when) {
  probe_.f = [this, f, then_key, when] {
    if (m_.keyboard.HasKey() || (when && !when())) return;
    // Clearing the probe destroys this closure: keep what is needed first.
    auto look = f;
    uint16_t key = then_key;
    plat::Keyboard& keyboard = m_.keyboard;
    probe_.f = nullptr;
    look();
    keyboard.Push(key);
  };
}

void TerminalFixture::SetCarrier(bool on) { line_.ForceInputs(0, kLineDcd, on ? kLineDcd : 0); }
