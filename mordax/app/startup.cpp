#include "mordax/app/startup.h"

#include "mordax/comm/uart.h"
#include "mordax/app/app_objects.h"
#include "mordax/app/command_line.h"
#include "mordax/app/commands.h"
#include "mordax/app/exit_handler.h"
#include "mordax/app/line_questions.h"
#include "mordax/app/port_handlers.h"
#include "mordax/app/setup.h"
#include "mordax/app/terminal_emulation.h"
#include "mordax/app/terminal_loop.h"
#include "mordax/app/title_screen.h"
#include "mordax/config/config_dir.h"
#include "mordax/ui/input.h"
#include "mordax/ui/message_line.h"
#include "mordax/ui/text_window.h"
#include "mordax/ui/window_stack.h"
#include "mordax/term/ansi_emulator.h"
#include "platform/exit_steps.h"
#include "platform/machine.h"

namespace {

constexpr int kUserBreak = 255;
constexpr int kDestinationRow = 24;
constexpr char kCR = 13;
// No multitasker offers a screen shadow buffer here.
constexpr bool kShadowBuffer = false;

// Where the port leads, on the title screen: the pty a program is to open,
// the device, the TCP peer or the built-in modem.
void ShowPortDestination() {
  const uint8_t com = TerminalPort->PortComIndex();
  std::string text = ComName(com) + ": " + PortDestination(com);
  if (text.size() > 78) text.resize(78);
  FastWrite(text, kDestinationRow, 1 + (80 - static_cast<int>(text.size())) / 2, kTerminalColor);
}

void ReadSetupAndOpenPort(const std::vector<std::string>& args) {
  HiddenCursor();
  ParseCommandLine(args);
  ChooseConfigDirectory(ConfigFileGiven);
  InstallLineQuestions();
  const std::string setup_file = ConfigPath(ConfigFileName);
  Config c = LoadConfig(setup_file);
  if (SpeedOverride) c.BaudRate = static_cast<int32_t>(SpeedOverride);
  TerminalSettings terminal;  // the port's own emulation unless the setup file's companion says otherwise
  terminal.emulation = DefaultEmulation(c.PortIndex);
  ReadTerminalSettings(TerminalSettingsFileName(setup_file), terminal, terminal.emulation);
  ApplyTerminalSettings(terminal);
  TransferDir = c.TransferDir;
  DefaultProtocol = c.DefaultProtocol;
  ModemInit = c.ModemInit;
  MouseCR = c.MouseCR != 0;
  ChatMode = false;
  DialMode = c.DialMode;  // recorded only: start-up sends nothing for it
  TerminalPort = OpenTerminalPort(c.PortIndex, c.BaudRate, c.Parity, c.DataBits, c.StopBits,
                                  c.HardwareFlow, c.SoftwareFlow != 0, c.PortOptions);
  if (!TerminalPort) FatalError("Failed to open communications port " + ComName(c.PortIndex) + ".", PortOpenError());
  CreateTerminalModem();
  SwitchFifoOn();
  ShowPortDestination();
}

void SendModemInit() {
  // Nothing at all for an empty string: a lone CR is an empty login to a BBS
  // and repeats the last command of a boot loader.
  if (!ModemInit.empty()) TerminalPort->PutString(ModemInit + kCR);
  DrawStatusLine();
  PrepareTransferDir();
  NormalCursor();
}

}  // namespace

void EndMordax(int code) {
  ExitCode = code;
  plat::Exit(code);
}

void CheckUserBreak() {
  if (!plat::TakeBreakRequest()) return;
  if (CheckBreak) EndMordax(kUserBreak);
}

void StartMordax(const std::vector<std::string>& args) {
  // The lower layers first, each registering its exit steps: the UART layer
  // (its step puts every port back); the emulator starts in its ground state.
  InitUartLayer();
  AnsiReset();
  InitMouseLayer();
  if (kShadowBuffer) MouseInUse = false;
  Com34Mode = 1;
  CheckBreak = false;
  EndProgramHook = EndMordax;
  KeyCheckHook = CheckUserBreak;
  plat::SetRunTimeErrorHook(RunTimeErrorHandler);
  ExitCode = 0;
  // Registered last, so it runs first: the port and modem close while the
  // layers under them still stand.
  static int exit_step = -1;
  if (exit_step >= 0) plat::RemoveExitStep(exit_step);  // a second start in one process (tests)
  exit_step = plat::AddExitStep(ExitHandler);
  TextAttr = kTerminalColor;
  ResetWindowStack();
  InstallTerminalCommands();
  // The port opens while the title stands, so that the title can say where it leads.
  ShowTitleScreen(!kShadowBuffer, [&args] { ReadSetupAndOpenPort(args); });
  SendModemInit();
}

int RunMordax(const std::vector<std::string>& args) {
  StartMordax(args);
  TerminalLoop();
  ExitCode = 0;
  return 0;
}
