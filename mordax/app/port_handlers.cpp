#include "mordax/app/port_handlers.h"

#include "mordax/app/app_objects.h"
#include "mordax/ui/input.h"
#include "mordax/ui/message_line.h"
#include "mordax/xfer/transfer.h"

std::unique_ptr<AppPort> TerminalPort;
std::unique_ptr<Modem> TerminalModem;
uint8_t DialMode = 1;

namespace {
constexpr uint8_t kCtrlC = 3, kEsc = 27;
constexpr uint8_t kFifoTrigger4 = 4;
}  // namespace

std::unique_ptr<AppPort> OpenTerminalPort(uint8_t port_index, int32_t baud, uint8_t parity,
                                          uint8_t data_bits, uint8_t stop_bits, uint16_t hw_flow,
                                          bool sw_flow, uint16_t options) {
  std::unique_ptr<AppPort> port =
      AppPort::InitAppPort(port_index, static_cast<uint32_t>(baud), parity, data_bits, stop_bits,
                           AppPort::kAppInSize, AppPort::kAppOutSize, hw_flow, sw_flow, options);
  if (!port) return nullptr;
  port->SetAbortHook(PortAbortHandler);
  port->SetErrorHook(PortErrorHandler);
  return port;
}

void CreateTerminalModem() {
  TerminalModem = std::make_unique<Modem>(*TerminalPort);
  if (!TerminalModem) FatalError("Failed to instantiate modem object");
}

void SwitchFifoOn() {
  uint16_t base = TerminalPort->PortBase();
  if (ClassifyUart(base, false) == Uart16550A) SetFifo(base, true, kFifoTrigger4);
}

bool PortErrorHandler(ComPort& port, StatusCode& code) {
  if (port.IsProtocolActive()) return false;
  StatusCode base = code % 10000;
  switch (base) {
    case 0:
    case 9940:
    case 2902:
    case 2903:
    case 2922:
    case 2923:
    case 2924:
    case 2926:
      return false;
    default:
      break;
  }
  FlashMessage(StatusText(base), 1000);
  DrawStatusLine();
  return false;
}

bool PortAbortHandler() {
  if (!KeyWaiting()) return false;
  // An extended key is read whole (the key word carries its scan code) and ignored.
  plat::KeyEvent k = ReadKeyEvent();
  if (k.Extended() || (k.Char() != kCtrlC && k.Char() != kEsc)) return false;
  if (TerminalPort && TerminalModem && !TerminalPort->CarrierDetect() && !TransferRunning) {
    // Stopped while dialing: put the modem back on hook.
    ShowMessage("Hanging up...", false, false);
    TerminalModem->SetTimeouts(kShortTimeout, kShortTimeout);
    TerminalModem->EscapeToCommand();
    TerminalModem->Hangup(0, false);
    TerminalModem->SetTimeouts(kCommandTimeout, kDialTimeout);
    DrawStatusLine();
  }
  return true;
}
