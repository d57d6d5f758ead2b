// The mordax program: the real machine on the user's terminal.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "mordax/app/command_line.h"
#include "mordax/app/startup.h"
#include "mordax/app/terminal_loop.h"
#include "platform/clock.h"
#include "platform/exit_steps.h"
#include "platform/machine.h"
#include "platform/terminal.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bool list_ports = false;
  if (std::string error; !TakeLineOptions(args, list_ports, error)) {
    std::fprintf(stderr, "mordax: %s\n", error.c_str());
    return 2;
  }
  if (int status = 0; plat::AnswerInfoOptions(args, MordaxInfo, status)) return status;
  if (list_ports) return PrintPortList();
  plat::InstallExitHandlers();
  plat::Machine machine(std::make_unique<plat::RealClock>());
  plat::Terminal terminal;
  plat::Terminal::Options options;
  options.fit_screen = TerminalResized;
  if (!terminal.Start(options)) {
    std::fprintf(stderr, "mordax: %s\n", terminal.Error().c_str());
    return 1;
  }
  // The exit steps run (the ExitHandler first) and the terminal is put back.
  EndMordax(RunMordax(args));
}
