#include "platform/serial/line_terminal.h"

namespace {
LineTerminal g_terminal;
LinePrompts g_prompts;
}  // namespace

void SetLineTerminal(const LineTerminal& terminal) { g_terminal = terminal; }
const LineTerminal& CurrentLineTerminal() { return g_terminal; }

void SetLinePrompts(LinePrompts prompts) { g_prompts = std::move(prompts); }
const LinePrompts& CurrentLinePrompts() { return g_prompts; }
