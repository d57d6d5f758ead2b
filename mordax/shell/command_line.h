// The start-up state that the command line sets.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t kMaxFileName = 79;

extern std::string ConfigFileName;  // "MORDAX.DAT" unless a bare argument names another
extern bool PortOverrideGiven;
extern uint8_t PortOverride;  // 0 = COM1
extern bool HideMouse;
extern bool CheckSnow;
extern bool CheckBreak;
extern bool AlertEnabled;
// The COM3/COM4 base-address choice of the UART layer: 0 PS/2, 1 standard, 2 detect.
extern uint8_t Com34Choice;

// Resets the switches (not ConfigFileName) and examines the arguments from
// the last to the first, so that the first file name and the first /COMn win.
void ParseCommandLine(const std::vector<std::string>& args);
