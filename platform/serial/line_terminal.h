// The terminal on this end of the lines, for the lines that tell the far
// side about it: telnet's terminal type and window size, an SSH session's
// pty. The program sets it at start-up and whenever its emulation changes.
#pragma once
#include <string>

struct LineTerminal {
  std::string type = "ansi-bbs";
  int cols = 80, rows = 24;
};

void SetLineTerminal(const LineTerminal& terminal);
const LineTerminal& CurrentLineTerminal();
