#include "mordax/app/setup.h"

#include "mordax/comm/uart.h"
#include "mordax/app/app_objects.h"
#include "mordax/app/command_line.h"
#include "mordax/app/line_controls.h"
#include "mordax/app/port_handlers.h"
#include "mordax/app/terminal_emulation.h"
#include "mordax/app/terminal_loop.h"
#include "mordax/config/config_dir.h"
#include "mordax/ui/message_line.h"
#include "mordax/ui/prompts.h"
#include "mordax/ui/support.h"
#include "mordax/ui/text_window.h"
#include "mordax/ui/window_stack.h"
#include "platform/dosfs.h"

namespace {

constexpr size_t kSetupNameMax = 45;
std::string g_save_name, g_load_name;

const char* OnOff(bool on) { return on ? "On " : "Off"; }

std::string ProtocolName(char p) {
  static const char* const kNames[] = {"XMODEM", "XMODEM 1K", "YMODEM", "YMODEMG", "ZMODEM", "KERMIT", "ASCII"};
  if (p < '1' || p > '7') return {};
  return kNames[p - '1'];
}

std::string DialModeName(uint8_t m) {
  static const char* const kNames[] = {"Default", "Tone", "Pulse"};
  return m < 3 ? kNames[m] : "";
}

}  // namespace

void ForgetSetupNames() {
  g_save_name.clear();
  g_load_name.clear();
}

Config LoadConfig(const std::string& name) {
  Config c = DefaultConfig();
  if (FileExists(name)) {
    ShowMessage("Reading config file: " + name, false, false);
    if (!ReadConfigFile(name, c)) FatalError("Error reading " + name);
    DrawStatusLine();
  } else {
    FlashMessage("No config file found, using defaults", 1000);
  }
  if (PortOverrideGiven) c.PortIndex = PortOverride;
  return c;
}

Config AssembleConfig() {
  Config c;
  uint32_t baud = 0;
  uint8_t parity = 0, data_bits = 8, stop_bits = 1;
  TerminalPort->GetLine(baud, parity, data_bits, stop_bits, false);
  c.PortIndex = TerminalPort->PortComIndex();
  c.BaudRate = static_cast<int32_t>(baud);
  c.Parity = parity;
  c.DataBits = data_bits;
  c.StopBits = stop_bits;
  c.DialMode = DialMode;
  c.SoftwareFlow = TerminalPort->SwFlowOn() ? 1 : 0;
  c.HardwareFlow = TerminalPort->HwFlowOptions();
  c.PortOptions = TerminalPort->PortOptions();
  c.TransferDir = TransferDir;
  c.DefaultProtocol = DefaultProtocol;
  c.ModemInit = ModemInit;
  c.MouseCR = MouseCR ? 1 : 0;
  return c;
}

void SaveSetup() {
  if (g_save_name.empty()) g_save_name = "MORDAX.DAT";
  std::string name = g_save_name;
  if (PromptLine("Enter name of file to save config: ", kSetupNameMax, name)) {
    g_save_name = name;
    // A relative name goes where the setup is kept (made on the first save).
    name = ConfigPath(name);
    if (name != g_save_name) EnsureConfigDirectory();
    switch (WriteConfigFile(name, AssembleConfig())) {
      case ConfigWriteResult::OpenFailed:
        ShowError("Unable to open " + name);
        break;
      case ConfigWriteResult::WriteFailed:
        ShowError("Unable to write to " + name);
        break;
      case ConfigWriteResult::CloseFailed:
        ShowError("Unable to close " + name);
        break;
      case ConfigWriteResult::Ok:
        // The emulation and the Kermit caps go beside the record, which has no room for them.
        if (!WriteTerminalSettings(TerminalSettingsFileName(name), TerminalChoice))
          ShowError("Unable to write to " + TerminalSettingsFileName(name));
        else
          FlashMessage("Configuration stored in " + name, 1000);
        break;
    }
  }
  DrawStatusLine();
}

void LoadSetup() {
  if (g_load_name.empty()) g_load_name = "MORDAX.DAT";
  std::string name = g_load_name;
  if (!PromptLine("Enter name of config file to load: ", kSetupNameMax, name)) return;
  g_load_name = name;
  name = ConfigPath(name);
  Config c;
  if (!ReadConfigFile(name, c)) {
    ShowMessage("Unable to read " + name, true, true);
    DrawStatusLine();
    return;
  }
  ShowMessage("Reading configuration from " + name + " and initializing ...   ", false, false);
  TerminalSettings terminal;
  if (ReadTerminalSettings(TerminalSettingsFileName(name), terminal, DefaultEmulation(c.PortIndex)))
    ApplyTerminalSettings(terminal);
  TerminalModem->SetTimeouts(kShortTimeout, kShortTimeout);
  ReopenPort(c);
  TerminalModem->SetTimeouts(kCommandTimeout, kDialTimeout);
  DrawStatusLine();
}

void ReopenPort(const Config& c) {
  // The modem talks through the port: it goes first and comes back on the new one.
  TerminalModem.reset();
  TerminalPort.reset();
  TerminalPort = OpenTerminalPort(c.PortIndex, c.BaudRate, c.Parity, c.DataBits, c.StopBits,
                                  c.HardwareFlow, c.SoftwareFlow != 0, c.PortOptions);
  if (!TerminalPort) FatalError("Error reinitializing TerminalUart");
  CreateTerminalModem();
  SetDialMode(c.DialMode);
  SwitchFifoOn();
}

void SetDialMode(uint8_t mode) {
  if (mode == 1) TerminalModem->DialTone();
  if (mode == 2) TerminalModem->DialPulse();
  DialMode = mode;
}

void DisplaySetup() {
  // A row taller than the designed window: the setup files' place under the port.
  WindowRecord* w = OpenWindow(3, 4, 77, 23, kTerminalColor, kTerminalColor, true, " Current Configuration ");
  if (!w) FatalError("Insufficient memory");
  DrawFrame(w->rect, kTerminalColor, " Current Configuration ", " Press ESC ");
  Config c = AssembleConfig();
  std::string protocol = ProtocolName(DefaultProtocol);
  WriteLine();
  WriteLine(std::string("    ANSI                   ") + OnOff(AnsiEnabled));
  WriteLine(std::string("    Echo                   ") + OnOff(LocalEcho));
  WriteLine(std::string("    Convert CR to CR/LF    ") + OnOff(AddLineFeed));
  WriteLine(std::string("    Hardware flow control  ") + OnOff(c.HardwareFlow != 0));
  WriteLine(std::string("    Software flow control  ") + OnOff(c.SoftwareFlow != 0));
  WriteLine("    Modem dialing          " + DialModeName(DialMode));
  WriteLine("    Emulation              " + EmulationName(TerminalChoice));
  // Kermit's caps to the right of the line settings, where there is room.
  auto beside = [](std::string left, const std::string& right) { return left.append(36 - left.size(), ' ') + right; };
  WriteLine(beside("    Baud rate      " + std::to_string(c.BaudRate),
                   "Kermit packets  " + KermitPacketCapName(TerminalChoice.kermit)));
  WriteLine(beside("    Parity         " + std::string(c.Parity < 5 ? ParityName[c.Parity] : ""),
                   "Kermit window   " + KermitWindowCapName(TerminalChoice.kermit)));
  // The modem lines as they are now beside the framing.
  WriteLine(beside("    Data bits      " + std::to_string(c.DataBits), DrivenLinesNow()));
  WriteLine(beside("    Stop bits      " + std::to_string(c.StopBits), ShownLinesNow()));
  // Beside the port, where it leads: whole, going on in the blank line under
  // it when long, its middle shortened only past both.
  std::string port_line = "    COM port       COM" + std::to_string(c.PortIndex + 1);
  std::string destination = PortDestination(c.PortIndex);
  if (!destination.empty()) port_line += "   ";
  const size_t width = static_cast<size_t>(CurrentWindow().right - CurrentWindow().left);
  const size_t indent = port_line.size(), room = width > indent ? width - indent : 0;
  if (destination.size() > 2 * room && room > 4) {
    const size_t keep = 2 * room - 3;
    destination = destination.substr(0, keep / 2) + "..." + destination.substr(destination.size() - (keep - keep / 2));
  }
  WriteLine(port_line + destination.substr(0, room));
  WriteLine(destination.size() > room ? std::string(indent, ' ') + destination.substr(room) : std::string());
  // Where the setup, the phone directory and the scripts are read and saved.
  std::string files_line = "    Setup files in " + ConfigDirectoryShown();
  WriteLine(files_line.substr(0, width));
  // An unknown protocol shows no name and no line end: the next label follows on the same line.
  WriteText("    Default filetrans protocol  " + protocol);
  if (!protocol.empty()) WriteLine();
  WriteLine("    Default download dir  " + TransferDir);
  WriteText("    Modem init string     " + ModemInit);
  CursorState cursor = SaveCursor();
  HiddenCursor();
  WaitKey();
  RestoreCursor(cursor);
  CloseWindow(w);
}

void PrepareTransferDir() {
  switch (EnsureTransferDir(TransferDir)) {
    case TransferDirState::Exists: break;
    case TransferDirState::Created:
      FlashMessage("Created the transfer directory " + plat::dos::Resolve(TransferDir), 2000);
      break;
    case TransferDirState::Failed:
      Beep();
      FlashMessage("Unable to create the transfer directory " + TransferDir, 2000);
      break;
  }
}
