#include "platform/serial/line_terminal.h"

namespace {
LineTerminal g_terminal;
}  // namespace

void SetLineTerminal(const LineTerminal& terminal) { g_terminal = terminal; }
const LineTerminal& CurrentLineTerminal() { return g_terminal; }
