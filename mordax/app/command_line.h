// The start-up state that the command line sets.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/program_info.h"

constexpr size_t kMaxFileName = 79;

// The program's name, version and usage, for --help and --version.
extern const plat::ProgramInfo MordaxInfo;

extern std::string ConfigFileName;  // "MORDAX.DAT" unless a bare argument names another
extern bool ConfigFileGiven;        // a bare argument named it
extern bool PortOverrideGiven;
extern uint8_t PortOverride;  // 0 = COM1
extern bool HideMouse;
extern bool CheckSnow;
extern bool CheckBreak;
extern bool AlertEnabled;
// A line named on the command line ("mordax /dev/ttyUSB0", "mordax ssh:me@host"):
// the port opened (COM1, or the one /COMn names) leads there, as MORDAX_COMn
// would say; "" when none was named.
extern std::string LineArgument;
extern uint32_t SpeedOverride;  // --speed N / -b N: COM1's speed for this run; 0 when not given

// True for an argument that names a line rather than a setup file: a device
// (a path in /dev or any character device), pty[:LINK], tcp:, telnet:, ssh:, modem[:...].
bool IsLineArgument(const std::string& arg);
// Takes this program's own dashed options out of args before the standard
// ones (--help, --version) are answered: --speed N and -b N set SpeedOverride,
// --list-ports sets list_ports. False, with a message, for a bad value.
bool TakeLineOptions(std::vector<std::string>& args, bool& list_ports, std::string& error);
// --list-ports: the serial devices present, one a line, on standard output; the exit status.
int PrintPortList();

// Resets the switches (not ConfigFileName) and examines the arguments from
// the last to the first, so that the first file name and the first /COMn win.
// "/PS2" sets the UART layer's Com34Mode to the PS/2 addresses.
void ParseCommandLine(const std::vector<std::string>& args);
