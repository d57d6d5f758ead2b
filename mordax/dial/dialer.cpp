#include "mordax/dial/dialer.h"

#include <charconv>

#include "mordax/comm/modem.h"
#include "mordax/comm/status.h"
#include "mordax/dial/alert.h"
#include "mordax/dial/dial_env.h"
#include "mordax/dial/phone_directory.h"
#include "mordax/dial/script.h"
#include "mordax/ui/input.h"
#include "mordax/ui/message_line.h"
#include "mordax/ui/prompts.h"
#include "mordax/ui/support.h"
#include "mordax/ui/text_window.h"
#include "platform/machine.h"

bool DialedFlag = false;
std::string LastDialNumber;

namespace {

constexpr int32_t kDefaultRedialSeconds = 60;
// "row 12, column 24" of the TerminalWindow, which starts on screen row 2.
constexpr int kCountdownRow = 13, kCountdownCol = 24;

bool UserIsBack() { return KeyWaiting() || (MouseInUse && MouseButtonWaiting()); }

void ClearTerminal() {
  TextAttr = kTerminalColor;
  if (DialEnv.clear_terminal_window) DialEnv.clear_terminal_window();
}

void CountdownText(std::string_view text) { FastWrite(text, kCountdownRow, kCountdownCol, TextAttr); }

// Sets the line from the entry's columns; false when a field cannot be read.
bool ApplyLineSettings(ComPort& port, std::string_view line) {
  int32_t n = 0;
  if (!ReadNumber(Trim(LineField(line, 52, 6)), n)) return false;
  port.SetBaud(n > 0 ? uint32_t(n) : 0);
  if (!ReadNumber(LineField(line, 59, 1), n)) return false;
  port.SetDataBits(uint8_t(n));
  const std::string parity = LineField(line, 60, 1);
  static const std::string letters = "NOEMS";  // in the order of the parity codes
  size_t code = parity.size() == 1 ? letters.find(parity[0]) : std::string::npos;
  if (code == std::string::npos) return false;
  port.SetParity(uint8_t(code));
  if (ReadNumber(LineField(line, 61, 1), n)) port.SetStopBits(uint8_t(n));
  return true;
}

// True when the modem answered the probe.
bool ProbeModem(ComPort& port, Modem& modem) {
  port.SetErrorHook(NoModemHandler);
  modem.SetTimeouts(kProbeCommandTimeout, kProbeDialTimeout);
  modem.SetEcho(1);
  StatusCode result = LastStatus;
  port.SetErrorHook(DialEnv.standing_error_hook);
  modem.SetTimeouts(kStandingCommandTimeout, kStandingDialTimeout);
  if (IsDeviceFault(result)) {
    ShowMessage(StatusText(result) + ": the device of " + PortName(port) + " is gone.     Press Enter.", true, true);
    DrawStatusLine();
  }
  LastStatus = result;
  return StatusBase(result) != ecTimeout && !IsDeviceFault(result);
}

// After BUSY: false when the user declined or stopped the redialing.
bool Redial(Modem& modem) {
  if (!AskYesNo("That line was busy.  Do you want to automatically redial it? ", 'N')) return false;
  std::string text = std::to_string(kDefaultRedialSeconds);
  PromptLine("Wait how many seconds between redials? ", 75, text);
  HiddenCursor();
  for (;;) {
    int32_t n = 0;
    if (!ReadNumber(Trim(text), n)) n = kDefaultRedialSeconds;
    for (; n >= 0; --n) {
      plat::DelayMs(1000);
      CountdownText("Next redial in " + std::to_string(n) + " seconds. ");
      if (UserIsBack()) {
        ClearTerminal();
        NormalCursor();
        return false;
      }
    }
    CountdownText("        Redialing.            ");
    modem.Dial(LastDialNumber);
    StatusCode result = LastStatus;
    CountdownText("                              ");
    LastStatus = result;
    const StatusCode base = StatusBase(result);
    if (base == ecModemConnect || base == ecUserAbort || UserIsBack()) break;
  }
  NormalCursor();
  if (!UserIsBack()) Alert(DialEnv.alert_enabled && DialEnv.alert_enabled());
  return true;
}

}  // namespace

std::string PortName(const ComPort& port) { return "COM" + std::to_string(port.PortComIndex() + 1); }

bool NoModemHandler(ComPort& port, StatusCode& code) {
  if (port.IsProtocolActive()) return false;
  if (StatusBase(code) == ecTimeout) {
    ShowMessage("No modem is attached to " + PortName(port) + ".     Press Enter.", true, true);
    DrawStatusLine();
  }
  return false;
}

void DialLine(std::string_view line) {
  ComPort* port = DialEnv.port ? DialEnv.port() : nullptr;
  Modem* modem = DialEnv.modem ? DialEnv.modem() : nullptr;
  auto finish = [] {
    if (MouseInUse && DialEnv.set_up_terminal_mouse) DialEnv.set_up_terminal_mouse();
  };
  if (line.empty() || !port || !modem) {
    DialedFlag = false;
    finish();
    return;
  }
  // Online, every command to the modem would go to the far end instead.
  if (port->CarrierDetect()) {
    bool hang_up = AskYesNo("You are online. Hang up before dialing? ", 'N');
    DrawStatusLine();
    if (!hang_up || !DialEnv.hang_up) {
      DialedFlag = false;
      finish();
      return;
    }
    DialEnv.hang_up();
  }
  LastDialNumber = LineField(line, 32, 19);
  bool good = ApplyLineSettings(*port, line);
  LastScriptName = LineField(line, 63, 12);
  if (!good) {
    FlashMessage("Error in parameters for phone number : " + LastDialNumber, 2000);
    DialedFlag = false;
    finish();
    return;
  }
  DialedFlag = true;
  // The entry's emulation goes first: a telnet or SSH host asks for it as the call connects.
  const std::string emulation = LineField(line, kEmulationColumn, 1);
  if (!Trim(emulation).empty() && DialEnv.choose_emulation) DialEnv.choose_emulation(emulation[0]);
  ClearTerminal();
  const uint8_t mode = DialEnv.dial_mode ? DialEnv.dial_mode() : 0;
  modem->SetDialPrefix(mode == 1 ? "T" : mode == 2 ? "P" : "");
  if (!ProbeModem(*port, *modem)) return;

  plat::DelayMs(100);
  ShowMessage("Dialing ...", false, false);
  modem->Dial(LastDialNumber);
  // "Dialing ..." goes whatever the outcome (Esc too); the answers below say their own.
  StatusCode dialed = LastStatus;
  DrawStatusLine();
  LastStatus = dialed;
  if (StatusBase(LastStatus) == ecModemBusy && !Redial(*modem)) return;
  const StatusCode base = StatusBase(LastStatus);
  if (base == ecModemNoAnswer) {
    ShowMessage("That line did not answer.   Press enter.", true, true);
  } else if (base == ecModemConnect) {
    Beep();
    // A script reads the board's first screen as it comes: the message stays
    // on the line while it runs instead of holding it back.
    const std::string script = ScriptFileName(LastScriptName);
    const std::string connected =
        modem->ConnectSpeed() ? "Connected at " + std::to_string(modem->ConnectSpeed()) + " baud." : "Connected.";
    if (!script.empty() && FileExists(script))
      ShowMessage(connected, false, false);
    else
      FlashMessage(connected, 1500);
    ClearTerminal();
    RunScriptFile(*port, LastScriptName);
    NormalCursor();
  }
  finish();
}

void DialEntry() { DialLine(PickPhoneEntry()); }
