// The terminal on this end of the lines, for the lines that tell the far
// side about it: telnet's terminal type and window size, an SSH session's
// pty. The program sets it at start-up and whenever its emulation changes.
#pragma once
#include <functional>
#include <string>

struct LineTerminal {
  std::string type = "ansi";  // a type the host's terminfo knows (an SSH pty's TERM)
  int cols = 80, rows = 24;
  // What a telnet board is told: "ANSI", the name boards look for, for "ansi".
  std::string TelnetType() const { return type == "ansi" ? "ANSI" : type; }
};

void SetLineTerminal(const LineTerminal& terminal);
const LineTerminal& CurrentLineTerminal();

// Questions a line asks while it opens (an SSH host key, a passphrase, a
// password). The program puts them to the user; without them a question is
// answered no and no secret is given.
struct LinePrompts {
  std::function<bool(const std::string& question)> yes_no;
  std::function<bool(const std::string& prompt, std::string& secret)> secret;
};
void SetLinePrompts(LinePrompts prompts);
const LinePrompts& CurrentLinePrompts();
