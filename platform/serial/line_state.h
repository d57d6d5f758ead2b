// A port's modem lines as a user checks them on a board's console: the two
// the port drives (DTR, RTS) and the four the device shows (CTS, DSR, DCD, RI).
#pragma once
#include <cstdint>
#include <string>

struct LineState {
  bool dtr = false, rts = false;                         // driven (modem control)
  bool cts = false, dsr = false, dcd = false, ri = false;  // shown (modem status)
};

// From the modem-control and modem-status register values.
LineState LineStateOf(uint8_t mcr, uint8_t msr);
std::string DrivenLinesText(const LineState& s);  // "DTR on   RTS off"
std::string ShownLinesText(const LineState& s);   // "CTS on   DSR on   DCD off  RI off"
