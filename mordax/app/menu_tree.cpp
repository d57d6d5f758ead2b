#include "mordax/app/menu_tree.h"

#include <string>
#include <vector>

#include "mordax/comm/uart.h"
#include "mordax/dial/dial_env.h"
#include "mordax/dial/dialer.h"
#include "mordax/app/app_objects.h"
#include "mordax/app/chat_mode.h"
#include "mordax/app/command_line.h"
#include "mordax/config/config.h"
#include "mordax/app/dos_shell.h"
#include "mordax/app/line_controls.h"
#include "mordax/app/port_handlers.h"
#include "mordax/app/setup.h"
#include "mordax/app/setup_commands.h"
#include "mordax/app/terminal_emulation.h"
#include "mordax/app/terminal_loop.h"
#include "mordax/ui/input.h"
#include "mordax/ui/menu_bar.h"
#include "mordax/ui/message_line.h"
#include "mordax/ui/prompts.h"
#include "mordax/ui/support.h"
#include "mordax/ui/window_stack.h"
#include "mordax/term/capture.h"
#include "platform/serial/line_speed.h"
#include "mordax/util/directory_utility.h"
#include "mordax/xfer/transfer.h"

namespace {

// What a command chosen in the menu has to say once the menu is gone.
std::string g_after_menu;

constexpr uint8_t kHelpLineColor = 0x1F;
constexpr uint16_t kMenuScreenMask = 0x00FF, kMenuCursorMask = 0x7F00;  // the menu's own pointer

struct Row {
  std::string text;
  int number;
  const char* help;
};

// Setup / Baud rate / Faster: the speeds past the divisor's, then one typed.
constexpr int kFasterSpeeds = 120, kFirstFastSpeed = 121, kTypedSpeed = kFirstFastSpeed + int(kFastLineSpeedCount);
// Setup / Lines: DTR and RTS by hand, and the six lines shown.
constexpr int kLinesItem = 130, kToggleDtr = 131, kToggleRts = 132, kPulseDtr = 133, kPulseRts = 134,
              kPulseLength = 135, kShowLines = 136, kReopenItem = 137, kReopenOn = 138, kReopenOff = 139,
              kStampItem = 140, kStampOn = 141, kStampOff = 142, kHexView = 143, kPortDevices = 144;
constexpr uint8_t kAltT = 20;

// A box whose rows are items 1, 2, ... with the same selection letter.
MenuBox& Box(MenuBar& bar, MenuItem& parent, int l, int t, int r, int b, const std::vector<Row>& rows,
             int letter = 1) {
  MenuBox& box = bar.AddBox(parent, l, t, r, b);
  int row = 1;
  for (const Row& x : rows) bar.AddItem(box, x.text, row++, letter, x.number, x.help);
  return box;
}

void TransferBox(MenuBar& bar, MenuItem& parent, int top, int first, int external, const char* external_help) {
  Box(bar, parent, 23, top, 40, top + 7,
      {{"XMODEM", first, ""}, {"XMODEM 1K", first + 1, ""}, {"YMODEM   (Batch)", first + 2, ""},
       {"YMODEMG  (Batch)", first + 3, ""}, {"ZMODEM   (Batch)", first + 4, ""},
       {"KERMIT   (Batch)", first + 5, ""}, {"ASCII", first + 6, ""}, {"External", external, external_help}});
}

}  // namespace

void BuildMenuTree(MenuBar& bar) {
  bar.AddBarItem("DialList", 3, 1, 1, "Phone number list.  Select a number from this list to dial.");
  MenuItem& transfer = bar.AddBarItem("FileTransfer", 13, 1, 2, "Upload or download files.");
  bar.AddBarItem("HangUp", 27, 1, 19, "Hang up the phone.");
  bar.AddBarItem("Capture", 37, 1, 20, "Toggles the capture file on and off.");
  MenuItem& setup = bar.AddBarItem("Setup", 47, 1, 21, "Set up Com port, parity, baudrate, default directory, etc.");
  MenuItem& utilities = bar.AddBarItem("Utilities", 55, 1, 82, "Unzip, Edit, Browse, Delete files.   DOS Shell.");
  bar.AddBarItem("Help", 66, 4, 86, "Show some help information.");
  bar.AddBarItem("Quit", 72, 1, 87, "Quit MORDAX and go back to DOS.");
  MenuItem& shaded = bar.AddBarItem("\xB1", 78, 1, 88);

  MenuBox& files = Box(bar, transfer, 19, 8, 28, 9, {{"Download", 3, "Download a file."}, {"Upload", 11, "Upload a file."}});
  TransferBox(bar, files.items[0], 10, 4, 94, "External protocol.  Executes EXTDOWN.BAT if it exists.");
  TransferBox(bar, files.items[1], 11, 12, 95, "External Protocol.  Executes EXTUP.BAT if it exists.");

  MenuBox& s = bar.AddBox(setup, 39, 8, 53, 24);
  struct SetupRow {
    const char* text;
    int letter, number;
    std::string help;
  };
  const std::string keys_help = TerminalChoice.commandPrefix
                                    ? "Now every key goes to the host; MORDAX's commands after " +
                                          PrefixKeyName(TerminalChoice.prefixKey) + ".  (VT100/xterm only)"
                                    : "Now the designed hot keys.  A prefix key sends every other key to the host.";
  for (const SetupRow& x : std::initializer_list<SetupRow>{
           {"Directory", 2, 22, "Set default upload/download directory."},
           {"Modem Init", 1, 23, "Set up a modem initialization string.   (Usually not needed.)"},
           {"Com Port", 1, 24, "Select the com port number."},
           {"Baud rate", 1, 29, "Set the default baud rate."},
           {"Data Bits", 2, 39, "Set the default number of data bits."},
           {"Parity", 1, 42, "Set the default parity."},
           {"Stop Bits", 4, 48, "Set the default number of stop bits."},
           {"Protocol", 2, 51, "Set the default file transfer protocol.   (Used in conjunction with PGUP/PGDN)"},
           {"Toggles", 1, 59, "Set various switches like ECHO and XON/XOFF."},
           {"Save setup", 1, 79, "Save the setup to disk."},
           {"Load setup", 1, 80, "Load a setup from disk."},
           {"Display setup", 1, 81, "Show the current communications settings."},
           {"Emulation", 1, 97, "ANSI-BBS for bulletin boards, VT100/xterm for Linux hosts, consoles and SSH."},
           {"Kermit", 1, 101, "Cap Kermit's packet length and window.   (0 for lines that need 80 and one.)"},
           {"Hot keys", 1, 104, keys_help},
           {"Scrollback", 4, 108, "Lines kept of what scrolls off the VT100/xterm window (Shift-PgUp reads them)."},
           {"Console", 3, kLinesItem, "A board's console: DTR/RTS toggles and pulses, the lines, hex view.  (Alt-T)"}})
    bar.AddItem(s, x.text, int(s.items.size()) + 1, x.letter, x.number, x.help);
  Box(bar, s.items[12], 56, 20, 74, 22,
      {{"ANSI-BBS", 98, ""}, {"VT100/xterm UTF-8", 99, ""}, {"VT100/xterm CP437", 100, ""}})
      .open_on = [] { return TerminalChoice.emulation == Emulation::kAnsiBbs ? 0u : TerminalChoice.utf8 ? 1u : 2u; };
  Box(bar, s.items[13], 56, 21, 70, 22,
      {{"Packet length", 102, "The longest Kermit packet offered: 0 (80 characters) or 95 to 9024."},
       {"Window", 103, "The most Kermit packets in flight: 0 or 1 (one at a time) up to 31."}});
  Box(bar, s.items[14], 50, 21, 78, 23,
      {{"Designed hot keys", 105, "F1, F10, Alt and the other hot keys run MORDAX's commands."},
       {"Commands behind a prefix key", 106, "Every key to the host; the prefix key, then a command's key."},
       {"Prefix key", 107, "Choose the prefix key (Ctrl-A as minicom and screen; twice sends it)."}});
  MenuBox& lines = Box(
      bar, s.items[16], 56, 16, 74, 24,
      {{"Toggle DTR", kToggleDtr, "DTR on or off."},
       {"Toggle RTS", kToggleRts, "RTS on or off."},
       {"Pulse DTR", kPulseDtr, "DTR the other way for a moment, then back: resets many boards."},
       {"Pulse RTS", kPulseRts, "RTS the other way for a moment, then back: a boot loader's line on many boards."},
       {"Pulse length", kPulseLength, "How long a pulse holds the line, in milliseconds."},
       {"Show lines", kShowLines, "DTR, RTS, CTS, DSR, DCD and RI as they are now."},
       {"Reopen device", kReopenItem, "Open a device that comes back (a re-plugged USB adapter) by itself."},
       {"Capture times", kStampItem, "A timestamp at the start of each line of the capture file."},
       {"Hex view", kHexView, "Received bytes as hex and text side by side, or as text again.  (Alt-V)"}},
      2);
  Box(bar, lines.items[6], 60, 21, 73, 22, {{"Reopen on", kReopenOn, ""}, {"Reopen off", kReopenOff, ""}}, 9);
  Box(bar, lines.items[7], 60, 22, 73, 23, {{"Times off", kStampOff, ""}, {"Times on", kStampOn, ""}}, 8);
  Box(bar, s.items[2], 63, 9, 71, 13,
      {{"Com1", 25, ""}, {"Com2", 26, ""}, {"Com3", 27, ""}, {"Com4", 28, ""},
       {"Devices", kPortDevices, "The serial devices present: choose one for this port."}},
      4);
  MenuBox& bauds = Box(bar, s.items[3], 63, 9, 70, 18,
                       {{"300", 30, ""}, {"1200", 31, ""}, {"2400", 32, ""}, {"4800", 33, ""}, {"9600", 34, ""},
                        {"19200", 35, ""}, {"38400", 36, ""}, {"57600", 37, ""}, {"115200", 38, ""},
                        {"Faster", kFasterSpeeds, "Speeds past 115200 for USB adapters and boards, or one typed."}});
  std::vector<Row> faster;
  for (size_t i = 0; i < kFastLineSpeedCount; ++i)
    faster.push_back({std::to_string(kFastLineSpeeds[i]), kFirstFastSpeed + int(i), ""});
  faster.push_back({"Other...", kTypedSpeed, "Type any speed the device takes."});
  Box(bar, bauds.items[9], 67, 12, 76, 12 + int(faster.size()) - 1, faster);
  Box(bar, s.items[4], 67, 12, 69, 13, {{"8", 41, ""}, {"7", 40, ""}});
  Box(bar, s.items[5], 63, 13, 69, 17,
      {{"None", 45, ""}, {"Even", 43, ""}, {"Odd", 44, ""}, {"Mark", 46, ""}, {"Space", 47, ""}});
  Box(bar, s.items[6], 63, 14, 65, 15, {{"1", 49, ""}, {"2", 50, ""}});
  Box(bar, s.items[7], 44, 16, 61, 22,
      {{"XMODEM", 52, ""}, {"XMODEM 1K", 53, ""}, {"YMODEM   (Batch)", 54, ""}, {"YMODEMG  (Batch)", 55, ""},
       {"ZMODEM   (Batch)", 56, ""}, {"KERMIT   (Batch)", 57, ""}, {"ASCII", 58, ""}});

  MenuBox& toggles = Box(
      bar, s.items[8], 52, 15, 61, 21,
      {{"ANSI", 60, "Toggle ANSI support.       Choose ANSI to support VT100 and BBS colors."},
       {"Echo", 63, "Toggle ECHO on or off."},
       {"CR/LF", 66, "Toggle between CR only or CR/LF at end of line."},
       {"RTS/CTS", 69, "Toggle hardware handshaking."},
       {"XON/XOFF", 72, "Toggle software handshaking."},
       {"Dial", 75, "Choose between Tone, Pulse or Default phone dialing."},
       {"MouseCR", 0, "Choose wheather to add a carriage return after mouse click."}});
  Box(bar, toggles.items[0], 57, 17, 66, 18, {{"ANSI on", 61, ""}, {"ANSI off", 62, ""}});
  Box(bar, toggles.items[1], 57, 18, 66, 19, {{"Echo off", 65, ""}, {"Echo on", 64, ""}});
  Box(bar, toggles.items[2], 57, 19, 67, 20, {{"CR only", 67, ""}, {"CR and LF", 68, ""}});
  Box(bar, toggles.items[3], 57, 20, 75, 21, {{"Don't use RTS/CTS", 71, ""}, {"Use RTS/CTS", 70, ""}});
  Box(bar, toggles.items[4], 57, 21, 76, 22, {{"Don't use XON/XOFF", 74, ""}, {"Use XON/XOFF", 73, ""}});
  Box(bar, toggles.items[5], 64, 20, 72, 22, {{"Tone", 77, ""}, {"Pulse", 76, ""}, {"Default", 78, ""}});
  Box(bar, toggles.items[6], 56, 22, 68, 23, {{"MouseCR off", 93, ""}, {"MouseCR on", 92, ""}});

  Box(bar, utilities, 54, 5, 64, 7,
      {{"DOS Shell", 83, "Shell out to DOS."},
       {"Editor", 84, "Run EDIT.EXE or EDIT.BAT if it exists."},
       {"Directory", 85, "Get a directory list."}});
  Box(bar, shaded, 67, 17, 76, 20,
      {{"Upload", 89, "Upload using default protocol"},
       {"Download", 90, "Download using default protocol."},
       {"Chat", 91, "Toggle Chat mode on or off."},
       {"Grab", 96, "Capture the screen to disk"}});
}

bool RunMenu(int n, int& chosen) {
  MenuBar bar(2, 2, 79, "    Tessvaldrine Link    ");
  BuildMenuTree(bar);
  if (int status = bar.Check()) {
    FullScreenWindow();
    WriteText("Error initializing menu: " + std::to_string(status));
    EndProgram(1);
  }
  WindowRecord* help = OpenWindow(1, kHelpLineRow, 80, kHelpLineRow, kHelpLineColor, kHelpLineColor, false, "");
  if (!help) {
    FullScreenWindow();
    WriteText("Error initializing help line: " + std::to_string(kMaxWindows));
    EndProgram(1);
  }
  bar.SetHighlightHook([](const MenuItem& item) { FastWrite(PadRight(item.help, 80), kHelpLineRow, 1, kHelpLineColor); });
  uint16_t screen_mask = MouseScreenMask(), cursor_mask = MouseCursorMask();
  if (MouseInUse) {
    SetMouseTextPointer(kMenuScreenMask, kMenuCursorMask);
    ShowMousePointer();
  }
  bar.EnableMouse(MouseInUse);
  bool was_chosen = bar.Run(n, chosen);
  if (MouseInUse) {
    HideMousePointer();
    SetMouseTextPointer(screen_mask, cursor_mask);
  }
  CloseWindow(help);
  return was_chosen;
}

void DispatchCommand(int chosen) {
  static const uint32_t kBauds[] = {300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
  if (chosen >= 4 && chosen <= 10) return DownloadCommand(char('1' + chosen - 4));
  if (chosen >= 12 && chosen <= 18) return UploadCommand(char('1' + chosen - 12));
  if (chosen >= 25 && chosen <= 28) return ChangeComPort(uint8_t(chosen - 25));
  if (chosen >= 30 && chosen <= 38) return SetPortBaud(kBauds[chosen - 30]);
  if (chosen >= kFirstFastSpeed && chosen < kTypedSpeed) return SetPortBaud(kFastLineSpeeds[chosen - kFirstFastSpeed]);
  if (chosen == kTypedSpeed) return AskPortBaud();
  if (chosen >= 52 && chosen <= 58) {
    DefaultProtocol = char('1' + chosen - 52);
    return;
  }
  switch (chosen) {
    case 1: DialEntry(); break;
    case 19: HangUpCommand(); break;
    case 20: ToggleCapture(); break;
    case 22: {
      std::string text = TransferDir;
      if (PromptLine("Default up/download directory: ", 49, text) && !text.empty()) {
        TransferDir = text;
        PrepareTransferDir();
      }
      break;
    }
    case 23: {
      std::string text = ModemInit;
      if (PromptLine("Modem Init String: ", 61, text) && !text.empty()) ModemInit = text;
      break;
    }
    case 40: SetPortDataBits(7); break;
    case 41: SetPortDataBits(8); break;
    case 43: SetPortParity(ParityEven); break;
    case 44: SetPortParity(ParityOdd); break;
    case 45: SetPortParity(ParityNone); break;
    case 46: SetPortParity(ParityMark); break;
    case 47: SetPortParity(ParitySpace); break;
    case 49: SetPortStopBits(1); break;
    case 50: SetPortStopBits(2); break;
    case 61: AnsiEnabled = true; ApplyTerminalSettings(TerminalChoice); break;
    case 62: AnsiEnabled = false; ApplyTerminalSettings(TerminalChoice); break;
    case 64: LocalEcho = true; break;
    case 65: LocalEcho = false; break;
    case 67: AddLineFeed = false; break;
    case 68: AddLineFeed = true; break;
    case 70: if (TerminalPort) TerminalPort->SetHwFlow(HwUseRts | HwRequireCts); break;
    case 71: if (TerminalPort) TerminalPort->SetHwFlow(0); break;
    case 73: if (TerminalPort) TerminalPort->SetSwFlow(true); break;
    case 74: if (TerminalPort) TerminalPort->SetSwFlow(false); break;
    case 76: SetDialMode(2); break;
    case 77: SetDialMode(1); break;
    case 78: SetDialMode(0); break;
    case 79: SaveSetup(); break;
    case 80: LoadSetup(); break;
    case 81: DisplaySetup(); break;
    case 83: DosShellCommand(); break;
    case 84: EditorCommand(); break;
    case 85:
      DirectoryUtility(DirectoryMask(TransferDir));
      DrawStatusLine();
      SelectTerminalWindow();
      break;
    case 86: ShowHelp(); break;
    case 87: QuitRequested = true; break;
    case 89: UploadWithDefaultProtocol(); break;
    case 91: ToggleChat(); break;
    case 96: GrabScreen(); break;
    case 98: g_after_menu = ChooseEmulationInSession(Emulation::kAnsiBbs, TerminalChoice.utf8); break;
    case 99: g_after_menu = ChooseEmulationInSession(Emulation::kVt, true); break;
    case 100: g_after_menu = ChooseEmulationInSession(Emulation::kVt, false); break;
    case kToggleDtr: ToggleLine(DrivenLine::kDtr); break;
    case kToggleRts: ToggleLine(DrivenLine::kRts); break;
    case kPulseDtr: PulseLine(DrivenLine::kDtr); break;
    case kPulseRts: PulseLine(DrivenLine::kRts); break;
    case kPulseLength: AskLinePulse(); break;
    case kShowLines: ShowLineState(); break;
    case kReopenOn: SetReopen(true); break;
    case kStampOn: SetCaptureTimes(true); break;
    case kStampOff: SetCaptureTimes(false); break;
    case kHexView: SetHexView(!HexViewOn()); break;
    case kPortDevices: ChoosePortDevice(); break;
    case kReopenOff: SetReopen(false); break;
    case 102: SetKermitPacketCap(); break;
    case 105: SetCommandPrefix(false); break;
    case 106: SetCommandPrefix(true); break;
    case 107: ChoosePrefixKey(); break;
    case 108: SetScrollbackLines(); break;
    case 103: SetKermitWindowCap(); break;
    case 90: DownloadWithDefaultProtocol(); break;
    case 92: MouseCR = true; break;
    case 93: MouseCR = false; break;
    case 94: ExternalDownloadCommand(); break;
    case 95: ExternalUploadCommand(); break;
    default: break;
  }
}

int MenuReopenItem(int chosen) {
  switch (chosen) {
    case 0: case 60: case 63: case 66: case 69: case 72: case 75: return 59;
    case 1: return DialedFlag ? -1 : 1;
    case 19: case 21: case 22: case 23: case 24: case 29: case 39: case 42: case 48: case 51: case 59:
    case 79: case 80: case 81: case 82: case 86: case 97: case 101: case 104:
      return chosen;
    case 98: case 99: case 100: return 97;
    case 102: case 103: return 101;
    case 105: case 106: case 107: return 104;
    case 40: case 41: return 39;
    case 49: case 50: return 48;
    case 61: case 62: return 60;
    case 64: case 65: return 63;
    case 67: case 68: return 66;
    case 70: case 71: return 69;
    case 73: case 74: return 72;
    case 76: case 77: case 78: return 75;
    case 83: case 84: case 85: return 82;
    case 92: case 93: return 0;
    default: break;
  }
  if (chosen >= 25 && chosen <= 28) return 24;
  if (chosen >= 30 && chosen <= 38) return 29;
  if (chosen >= kFirstFastSpeed && chosen <= kTypedSpeed) return kFasterSpeeds;
  if (chosen >= kToggleDtr && chosen <= kShowLines) return chosen;
  if (chosen == kReopenOn || chosen == kReopenOff) return kReopenItem;
  if (chosen == kStampOn || chosen == kStampOff) return kStampItem;
  if (chosen == kPortDevices) return 24;
  if (chosen >= 43 && chosen <= 47) return 42;
  if (chosen >= 52 && chosen <= 58) return 51;
  return -1;
}

void MenuCommand(int n) {
  int chosen = 0;
  g_after_menu.clear();
  while (RunMenu(n, chosen)) {
    DispatchCommand(chosen);
    n = MenuReopenItem(chosen);
    if (n < 0) break;
    MouseSendActive = false;
  }
  // The menu bar covers the message line: a note waits until it is gone.
  if (!g_after_menu.empty()) ShowMessage(g_after_menu, false, false);
  SelectTerminalWindow();
  if (MouseInUse) SetUpTerminalMouse();
}

void InstallMenuAndDialCommands() {
  Terminal().run_menu = MenuCommand;
  SetHotKeyCommand(kAltT, [] { MenuCommand(kToggleDtr); });  // Setup / Console
  SetHotKeyCommand(32, [] {  // Alt-D: a connection that has ended is made again, else the directory
    if (!ReconnectEndedLine()) DialEntry();
  });
  DialEnv.port = []() -> ComPort* { return TerminalPort.get(); };
  DialEnv.modem = [] { return TerminalModem.get(); };
  DialEnv.standing_error_hook = PortErrorHandler;
  DialEnv.clear_terminal_window = ClearTerminalWindow;
  DialEnv.receive_char = ReceiveChar;
  DialEnv.set_up_terminal_mouse = SetUpTerminalMouse;
  DialEnv.dial_mode = [] { return DialMode; };
  DialEnv.alert_enabled = [] { return AlertEnabled; };
  DialEnv.run_command = [](const std::string& command_line) { RunShell(command_line, false); };
  DialEnv.hang_up = HangUpModem;
  DialEnv.choose_emulation = [](char letter) {
    if (letter == 'A') ChooseEmulation(Emulation::kAnsiBbs, TerminalChoice.utf8);
    // VT keeps a CP437 line when Setup chose one; otherwise UTF-8.
    if (letter == 'V') ChooseEmulation(Emulation::kVt, TerminalChoice.emulation != Emulation::kVt || TerminalChoice.utf8);
  };
}
