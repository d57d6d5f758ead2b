/*
 * Turns modem register values into on/off flags and prints them in fixed columns.
 */
#include "platform/serial/line_state.h"

#include "platform/serial/line_backend.h"

namespace {
std::string Line(const char* name, bool on, bool last = false) {
  std::string text = std::string(name) + (on ? " on" : " off");
  // "DTR off" is seven characters; padding to nine keeps the next name in the same column whether
  // this line is on or off.
  if (!last) text.resize(9, ' ');
  return text;
}
}  // namespace

LineState LineStateOf(uint8_t mcr, uint8_t msr) {
  LineState s;
  s.dtr = mcr & kLineDtr;
  s.rts = mcr & kLineRts;
  s.cts = msr & kLineCts;
  s.dsr = msr & kLineDsr;
  s.dcd = msr & kLineDcd;
  s.ri = msr & kLineRi;
  return s;
}

std::string DrivenLinesText(const LineState& s) { return Line("DTR", s.dtr) + Line("RTS", s.rts, true); }

std::string ShownLinesText(const LineState& s) {
  return Line("CTS", s.cts) + Line("DSR", s.dsr) + Line("DCD", s.dcd) + Line("RI", s.ri, true);
}
