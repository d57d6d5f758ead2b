// --help and --version of both programs, run with no terminal at all: the
// answer is printed and the program ends at once without touching a terminal.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "support/tmux_session.h"

namespace {

struct Outcome {
  int status = -1;
  std::string out;
};

// The program with one argument, standard input from /dev/null, both outputs caught.
Outcome RunNoTerminal(const std::string& program, const std::string& arg, bool with_stderr) {
  std::string cmd = "'" + program + "' '" + arg + "' </dev/null" + (with_stderr ? " 2>&1" : " 2>/dev/null");
  Outcome o;
  o.out = e2e::CommandOutput(cmd, &o.status);
  return o;
}

TEST(ProgramInfo, HelpVersionAndUnknownOptionsOfBothPrograms) {
  struct Case {
    std::string program, arg;
    bool with_stderr;
    int status;
    std::string wanted;
  } cases[] = {
      {TV_BINARY_DIR "/bin/mordax", "--help", false, 0, "MORDAX_COM1..MORDAX_COM8"},
      {TV_BINARY_DIR "/bin/mordax", "--help", false, 0, "/CHECKBREAK"},
      {TV_BINARY_DIR "/bin/mordax", "--help", false, 0, "Alt-X quit"},
      {TV_BINARY_DIR "/bin/mordax", "--help", false, 0, "ssh:USER@HOST[:PORT]"},
      {TV_BINARY_DIR "/bin/mordax", "--help", false, 0, "Alt-Home clears, Alt-PgUp uploads, Alt-PgDn downloads"},
      {TV_BINARY_DIR "/bin/mordax", "--help", false, 0, "$XDG_CONFIG_HOME/mordax (else ~/.config/mordax)"},
      {TV_BINARY_DIR "/bin/mordax", "--version", false, 0, "Tessvaldrine Link Ver 2.00\n"},
      {TV_BINARY_DIR "/bin/mordax", "--colour", true, 2, "mordax: unknown option --colour"},
      {TV_BINARY_DIR "/peltro/peltro", "--help", false, 0, "Usage: peltro [FILE...]"},
      {TV_BINARY_DIR "/peltro/peltro", "--version", false, 0, "Tessvaldrine Edit V1.0\n"},
      {TV_BINARY_DIR "/peltro/peltro", "--wrap", true, 2, "peltro: unknown option --wrap"},
  };
  for (const Case& c : cases) {
    Outcome o = RunNoTerminal(c.program, c.arg, c.with_stderr);
    EXPECT_EQ(o.status, c.status) << c.program << " " << c.arg << ":\n" << o.out;
    EXPECT_NE(o.out.find(c.wanted), std::string::npos) << c.program << " " << c.arg << ":\n" << o.out;
    // Nothing of a terminal's control sequences: the terminal was never started.
    EXPECT_EQ(o.out.find('\033'), std::string::npos) << c.program << " " << c.arg;
  }
  // The unknown option's usage goes to standard error, not into a pipe of standard output.
  EXPECT_EQ(RunNoTerminal(TV_BINARY_DIR "/bin/mordax", "--colour", false).out, "");
}

}  // namespace
