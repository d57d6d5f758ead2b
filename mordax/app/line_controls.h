// The terminal port's modem lines by hand, as a board's console needs them:
// DTR and RTS toggled or pulsed (the way ESP32 and Arduino boards are reset
// and put into their boot loader), and all six lines shown as they are.
#pragma once
#include <string>

enum class DrivenLine { kDtr, kRts };

void ToggleLine(DrivenLine line);
// Holds the line the other way for the pulse length, then puts it back.
void PulseLine(DrivenLine line);
// Asks for the pulse length in milliseconds (1 to 5000), kept with the emulation.
void AskLinePulse();
// Whether a device that comes back is opened again by itself, and whether
// the capture file's lines start with a timestamp (kept with the emulation).
void SetReopen(bool on);
void SetCaptureTimes(bool on);
// A window with the six lines, kept up to date until a key is pressed.
void ShowLineState();
// Setup / Com Port / Devices: the serial devices present, one to choose;
// the chosen one becomes the terminal port's line with the port's settings.
void ChoosePortDevice();
// "DTR on   RTS on" and "CTS on   DSR off  DCD on   RI off" as the terminal
// port last saw them (nothing runs meanwhile); "" without a port.
std::string DrivenLinesNow();
std::string ShownLinesNow();
