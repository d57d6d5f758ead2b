// PELTRO, the stand-alone text editor: the real machine, the user's terminal,
// and the editor application on them.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "peltro/editor_app.h"
#include "platform/exec.h"
#include "platform/exit_steps.h"
#include "platform/machine.h"
#include "platform/terminal.h"

int main(int argc, char** argv) {
  plat::InstallExitHandlers();
  plat::Machine machine(std::make_unique<plat::RealClock>());
  plat::Terminal terminal;
  if (!terminal.Start()) {
    std::fprintf(stderr, "peltro: %s\n", terminal.Error().c_str());
    return 2;
  }
  plat::AddExitStep([&machine] { machine.mouse.Release(); });
  machine.mouse.Reset();
  std::vector<std::string> args(argv + 1, argv + argc);
  {
    peltro::EditorApplication app;
    app.onSuspend = [&terminal] { terminal.Suspend(); };
    app.onResume = [&terminal] { terminal.Resume(); };
    // The terminal is already handed over around the shell.
    app.runShell = [] {
      std::fputs("Type EXIT to return to PELTRO...\n", stdout);
      std::fflush(stdout);
      plat::ExecOptions options;
      options.hand_terminal = false;
      plat::RunCommandLine("", options);
    };
    app.Start(args);
    app.Run();
  }
  plat::Exit(0);
}
