#include "mordax/app/setup_commands.h"

#include "mordax/comm/uart.h"
#include "platform/serial/line_speed.h"
#include "mordax/app/app_objects.h"
#include "mordax/app/port_handlers.h"
#include "mordax/app/terminal_emulation.h"
#include "mordax/app/terminal_loop.h"
#include "mordax/ui/input.h"
#include "mordax/ui/message_line.h"
#include "mordax/ui/prompts.h"

namespace {

// A cap typed at the prompt, from least (or 0) to most; Esc keeps the old one.
bool AskKermitCap(const std::string& prompt, int least, int most, int& cap) {
  std::string text = std::to_string(cap);
  if (!PromptLine(prompt, 4, text)) return false;
  int n = 0;
  if (!ParseKermitCap(text, most, n) || (n != 0 && n < least)) {
    ShowError("Enter 0 or " + std::to_string(least) + " to " + std::to_string(most));
    return false;
  }
  cap = n;
  return true;
}

}  // namespace

bool ReconnectEndedLine() {
  if (!TerminalPort) return false;
  const uint8_t com = TerminalPort->PortComIndex();
  if (!PortConnectionEnded(com)) return false;
  ShowMessage("Connecting to " + PortDestination(com) + " ...", false, false);
  std::string why;
  // A line may open and still not connect (a host key declined).
  if (ReconnectPort(com, why) && !PortConnectionEnded(com))
    FlashMessage("Connected to " + PortDestination(com), 1000);
  else
    ShowError("Unable to connect: " + (why.empty() ? PortConnectionEndReason(com) : why));
  return true;
}

bool ReopenGoneDevice() {
  if (!TerminalPort) return false;
  const uint8_t com = TerminalPort->PortComIndex();
  if (!PortDeviceGone(com)) return false;
  const std::string name = "COM" + std::to_string(com + 1);
  std::string why;
  if (ReopenPort(com, why)) {
    if (TerminalModem) TerminalModem->ForgetAnswers();
    FlashMessage(name + " opened again: " + PortDestination(com), 1000);
  } else {
    ShowError("Unable to open " + name + " (" + why + ")");
  }
  return true;
}

void ChangeComPort(uint8_t com_index) {
  if (!TerminalPort) return;
  // The same port again: a connection that has ended is made anew, a device
  // that went is opened again.
  if (TerminalPort->PortComIndex() == com_index && !ReconnectEndedLine()) ReopenGoneDevice();
  if (TerminalPort->PortComIndex() != com_index) {
    uint32_t baud = 0;
    uint8_t parity = 0, data_bits = 8, stop_bits = 1;
    TerminalPort->GetLine(baud, parity, data_bits, stop_bits, false);
    uint16_t options = 0, hw_flow = 0;
    bool sw_flow = false;
    TerminalPort->GetFlowSettings(options, hw_flow, sw_flow);
    const uint8_t old_index = TerminalPort->PortComIndex();
    TerminalPort.reset();
    TerminalPort = OpenTerminalPort(com_index, int32_t(baud), parity, data_bits, stop_bits, hw_flow, sw_flow,
                                    options);
    if (!TerminalPort) {
      std::string why = PortOpenError();
      ShowError("Unable to open COM" + std::to_string(com_index + 1) + (why.empty() ? "" : " (" + why + ")"));
      TerminalPort = OpenTerminalPort(old_index, int32_t(baud), parity, data_bits, stop_bits, hw_flow, sw_flow,
                                      options);
      if (!TerminalPort) FatalError("Unable to open COM" + std::to_string(old_index + 1));
    }
    if (TerminalModem) {
      TerminalModem->Port = TerminalPort.get();
      TerminalModem->ForgetAnswers();
    }
  }
  SwitchFifoOn();
}

void SetPortBaud(uint32_t baud) {
  if (!TerminalPort) return;
  if (baud <= kDivisorClock) {
    TerminalPort->SetBaud(baud);
    return;
  }
  // Past the designed speeds a refusal is the device's: said in its words.
  TerminalPort->SetErrorHook([](ComPort&, StatusCode&) { return false; });
  TerminalPort->SetBaud(baud);
  TerminalPort->SetErrorHook(PortErrorHandler);
  if (LastStatus % 10000 != ecBadBaud) return;
  if (baud > kMaxLineBaud)
    ShowError(StatusText(ecBadBaud));
  else
    ShowError("COM" + std::to_string(TerminalPort->PortComIndex() + 1) + ": the device refuses " +
              std::to_string(baud) + " baud");
}

void AskPortBaud() {
  std::string text;
  if (!PromptLine("Baud rate: ", 8, text) || text.empty()) return;
  uint32_t baud = 0;
  bool digits = text.size() <= 8;
  for (char c : text) {
    if (c < '0' || c > '9') digits = false;
    if (digits) baud = baud * 10 + uint32_t(c - '0');
  }
  if (!digits || baud < kMinLineBaud || baud > kMaxLineBaud) {
    ShowError("Enter a speed of " + std::to_string(kMinLineBaud) + " to " + std::to_string(kMaxLineBaud) + " baud");
    return;
  }
  SetPortBaud(baud);
}
void SetPortDataBits(uint8_t bits) {
  if (TerminalPort) TerminalPort->SetDataBits(bits);
}
void SetPortParity(uint8_t parity) {
  if (TerminalPort) TerminalPort->SetParity(parity);
}
void SetPortStopBits(uint8_t bits) {
  if (TerminalPort) TerminalPort->SetStopBits(bits);
}

void SetKermitPacketCap() {
  TerminalSettings settings = TerminalChoice;
  int cap = settings.kermit.packetLength;
  if (!AskKermitCap("Longest Kermit packet (0 = 80): ", 95, kKermitPacketCapMax, cap)) return;
  settings.kermit.packetLength = static_cast<uint16_t>(cap);
  ApplyTerminalSettings(settings);
}

void SetCommandPrefix(bool on) {
  TerminalSettings settings = TerminalChoice;
  settings.commandPrefix = on;
  ApplyTerminalSettings(settings);
  if (on && settings.emulation != Emulation::kVt)
    FlashMessage("The prefix key works under the VT100/xterm emulation; ANSI-BBS keeps its hot keys.", 2500);
}

void ChoosePrefixKey() {
  ShowMessage("Press the new prefix key (a Ctrl key, e.g. Ctrl-A; ESC keeps " +
                  PrefixKeyName(TerminalChoice.prefixKey) + ")",
              false, false);
  for (;;) {
    plat::KeyEvent k = ReadKeyEvent();
    if (k.word == plat::key::Esc) break;
    if (!k.Extended() && UsablePrefixKey(k.Char())) {
      TerminalSettings settings = TerminalChoice;
      settings.prefixKey = k.Char();
      ApplyTerminalSettings(settings);
      break;
    }
    Beep();
  }
  DrawStatusLine();
}

void SetScrollbackLines() {
  std::string text = std::to_string(TerminalChoice.scrollbackLines);
  if (!PromptLine("Scrollback lines (0 to 100000): ", 6, text)) return DrawStatusLine();
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(text) > kScrollbackMax) {
    ShowError("The scrollback keeps 0 to 100000 lines.");
    return;
  }
  TerminalSettings settings = TerminalChoice;
  settings.scrollbackLines = static_cast<uint32_t>(std::stoul(text));
  ApplyTerminalSettings(settings);
  DrawStatusLine();
}

void SetKermitWindowCap() {
  TerminalSettings settings = TerminalChoice;
  int cap = settings.kermit.window;
  if (!AskKermitCap("Kermit window (0 = one packet at a time): ", 1, kKermitWindowCapMax, cap)) return;
  settings.kermit.window = static_cast<uint8_t>(cap);
  ApplyTerminalSettings(settings);
}
