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

// Resets the switches (not ConfigFileName) and examines the arguments from
// the last to the first, so that the first file name and the first /COMn win.
// "/PS2" sets the UART layer's Com34Mode to the PS/2 addresses.
void ParseCommandLine(const std::vector<std::string>& args);
