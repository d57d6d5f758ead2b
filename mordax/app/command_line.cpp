#include "mordax/app/command_line.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "mordax/comm/uart.h"
#include "mordax/ui/support.h"
#include "platform/serial/line_speed.h"
#include "platform/serial/port_list.h"

const plat::ProgramInfo MordaxInfo = {
    "mordax", "Tessvaldrine Link Ver 2.00",
    "Usage: mordax [/COM1../COM4] [/HIDEMOUSE] [/CHECKBREAK] [/CHECKSNOW] [/NOALERT] [/PS2] [SETUP.DAT]\n"
    "       mordax [--speed N | -b N] [options] LINE     COM1 on LINE, as MORDAX_COM1=LINE would\n"
    "       mordax --list-ports | --help | --version\n"
    "\n"
    "Tessvaldrine Link, a terminal program for serial lines and modems. The setup is read from\n"
    "the file named, or MORDAX.DAT in the current directory; without one there, from\n"
    "$XDG_CONFIG_HOME/mordax (else ~/.config/mordax), which then also keeps MORDAX.TRM,\n"
    "MORDAX.PHO and the scripts.\n"
    "\n"
    "  /COMn        use COM port n (1 to 4) instead of the setup's\n"
    "  /HIDEMOUSE   leave the mouse alone\n"
    "  /CHECKBREAK  Ctrl-Break (Ctrl-\\) ends the program with status 255\n"
    "  /CHECKSNOW   accepted; nothing to do on this machine\n"
    "  /NOALERT     no alarm when a busy number connects\n"
    "  /PS2         COM3 and COM4 at the PS/2 addresses\n"
    "  LINE         a serial device (/dev/ttyUSB0, /dev/serial/by-id/...), pty, tcp:HOST:PORT,\n"
    "               telnet:HOST:PORT, ssh:USER@HOST[:PORT] or modem\n"
    "  --speed N, -b N  the line's speed for this run (110 to 12000000, e.g. 921600, 1500000)\n"
    "  --list-ports the serial devices present, with their drivers and who holds them\n"
    "\n"
    "Environment:\n"
    "  MORDAX_COM1..MORDAX_COM8  where each COM port leads: a serial device (/dev/ttyUSB0),\n"
    "                            pty or pty:LINK, tcp:HOST:PORT, telnet:HOST:PORT,\n"
    "                            ssh:USER@HOST[:PORT], modem or modem:listen=PORT;\n"
    "                            unset: the built-in modem\n"
    "  MORDAX_COMn_PTY           set by MORDAX: the pty a 'pty' port created\n"
    "  DOS_DRIVE_A..DOS_DRIVE_Z  the directory a drive letter stands for\n"
    "  COMSPEC, SHELL            the DOS shell\n"
    "  VISUAL, EDITOR            the editor when there is no EDIT (else PELTRO)\n"
    "\n"
    "Keys: F1 help, F2 setup, F10 menu, PgUp upload, PgDn download, Alt-D dial, Alt-H hang up,\n"
    "      Alt-B break, Alt-G grab the screen, Alt-C chat, Alt-L host mode, Home clear, Alt-X quit,\n"
    "      Alt-T DTR/RTS toggles and pulses, Alt-V hex view;\n"
    "      Ctrl-\\ stands for Ctrl-Break.\n"
    "      Setup / Emulation: ANSI-BBS (the default) or VT100/xterm (UTF-8 or CP437), where the\n"
    "      cursor keys, Home, End, PgUp, PgDn, Ins, Del and F3-F12 go to the host and\n"
    "      Alt-Home clears, Alt-PgUp uploads, Alt-PgDn downloads.\n"
    "Files: MORDAX.DAT (setup), MORDAX.PHO (phone directory), *.SCR (logon scripts),\n"
    "       CAPTURE.FIL (capture), SCREEN.CAP (screen grabs).\n"
    "Exit status: 0 after a quit, 1 after a fatal error, 2 for a wrong option, 255 after a break,\n"
    "       128+n after signal n.\n"};

std::string ConfigFileName = "MORDAX.DAT";
bool ConfigFileGiven = false;
bool PortOverrideGiven = false;
uint8_t PortOverride = 0;
bool HideMouse = false;
bool CheckSnow = false;
bool CheckBreak = false;
bool AlertEnabled = true;
std::string LineArgument;
uint32_t SpeedOverride = 0;

bool IsLineArgument(const std::string& arg) {
  for (const char* prefix : {"tcp:", "telnet:", "ssh:", "pty:", "modem:"})
    if (arg.rfind(prefix, 0) == 0) return true;
  if (arg == "pty" || arg == "modem" || arg.rfind("/dev/", 0) == 0) return true;
  struct stat st {};
  return ::stat(arg.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

bool TakeLineOptions(std::vector<std::string>& args, bool& list_ports, std::string& error) {
  list_ports = false;
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--list-ports") {
      list_ports = true;
      continue;
    }
    std::string value;
    if (arg == "--speed" || arg == "-b") {
      if (i + 1 == args.size()) {
        error = arg + " needs a speed";
        return false;
      }
      value = args[++i];
    } else if (arg.rfind("--speed=", 0) == 0) {
      value = arg.substr(8);
    } else {
      rest.push_back(arg);
      continue;
    }
    char* end = nullptr;
    unsigned long speed = std::strtoul(value.c_str(), &end, 10);
    if (value.empty() || *end || speed < kMinLineBaud || speed > kMaxLineBaud) {
      error = "not a speed: " + value + " (110 to " + std::to_string(kMaxLineBaud) + ")";
      return false;
    }
    SpeedOverride = static_cast<uint32_t>(speed);
  }
  args = rest;
  return true;
}

void ParseCommandLine(const std::vector<std::string>& args) {
  PortOverrideGiven = false;
  HideMouse = false;
  CheckSnow = false;
  AlertEnabled = true;
  LineArgument.clear();
  ConfigFileGiven = false;
  for (auto it = args.rbegin(); it != args.rend(); ++it) {
    std::string arg = UpperCase(*it);
    if (arg == "/HIDEMOUSE") {
      HideMouse = true;
    } else if (arg == "/CHECKSNOW") {
      CheckSnow = true;
    } else if (arg == "/CHECKBREAK") {
      CheckBreak = true;
    } else if (arg == "/NOALERT") {
      AlertEnabled = false;
    } else if (arg.size() == 5 && arg.compare(0, 4, "/COM") == 0 && arg[4] >= '1' && arg[4] <= '4') {
      PortOverrideGiven = true;
      PortOverride = static_cast<uint8_t>(arg[4] - '1');
    } else if (arg == "/PS2") {
      Com34Mode = 0;
    } else if (IsLineArgument(*it)) {
      LineArgument = *it;
    } else {
      ConfigFileName = it->substr(0, kMaxFileName);
      ConfigFileGiven = true;
    }
  }
  // The line is the port's that MORDAX opens: COM1 unless a /COMn says another.
  if (!LineArgument.empty()) {
    if (!PortOverrideGiven) PortOverride = 0;
    PortOverrideGiven = true;
    ::setenv(("MORDAX_COM" + std::to_string(PortOverride + 1)).c_str(), LineArgument.c_str(), 1);
  }
}

int PrintPortList() {
  std::vector<SerialPortInfo> ports = ListSerialPorts();
  if (ports.empty()) std::printf("No serial devices found.\n");
  for (const SerialPortInfo& port : ports) std::printf("%s\n", PortListLine(port).c_str());
  return 0;
}
