// PELTRO, the stand-alone text editor: the real machine, the user's terminal,
// and the editor application on them.
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "peltro/editor_app.h"
#include "platform/exec.h"
#include "platform/exit_steps.h"
#include "platform/machine.h"
#include "platform/program_info.h"
#include "platform/terminal.h"

namespace {

const plat::ProgramInfo kPeltroInfo = {
    "peltro", "Tessvaldrine Edit V1.0",
    "Usage: peltro [FILE...]\n"
    "       peltro --help | --version\n"
    "\n"
    "Tessvaldrine Edit, a multi-window text editor. Each FILE opens in a window of its own; a\n"
    "name with * or ? opens the Open file dialog on that pattern, and no name opens it on *.*.\n"
    "Saving keeps the previous version beside it as NAME.BAK, NAME with its extension (notes.txt.BAK).\n"
    "\n"
    "Keys: F10 menu, F2 save, F3 open, F5 zoom, F6 next window, Shift-F6 previous, Alt-F3 close,\n"
    "      Ctrl-F5 size/move, Shift-Del cut, Ctrl-Ins copy, Shift-Ins paste, Alt-X quit;\n"
    "      Ctrl-U undo, Alt-U undo earlier, Alt-R redo, Ctrl-Q F find, Ctrl-L search again,\n"
    "      Ctrl-_ go to line.\n"
    "Environment: DOS_DRIVE_A..DOS_DRIVE_Z the directory a drive letter stands for;\n"
    "      COMSPEC or SHELL the DOS shell.\n"};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (int status = 0; plat::AnswerInfoOptions(args, kPeltroInfo, status)) return status;
  plat::InstallExitHandlers();
  // A file size limit (ulimit -f) makes a save fail with "File too large" rather than end the program.
  std::signal(SIGXFSZ, SIG_IGN);
  plat::Machine machine(std::make_unique<plat::RealClock>());
  plat::Terminal terminal;
  // The desktop takes the terminal's size, down to 80x24.
  plat::Terminal::Options options;
  options.follow_size = true;
  options.min_rows = 24;
  options.min_cols = 80;
  if (!terminal.Start(options)) {
    std::fprintf(stderr, "peltro: %s\n", terminal.Error().c_str());
    return 2;
  }
  plat::AddExitStep([&machine] { machine.mouse.Release(); });
  machine.mouse.Reset();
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
