// Running other programs: the command interpreter, the editor, the external
// transfer programs. The terminal is handed to the child (normal mode, main
// screen) and taken back after it, with a full redraw.
//
// Arguments go to the child as an argv vector; only the interactive shell and
// a command line the user typed ("-c command") go through the interpreter.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// COMSPEC when set, else SHELL, else /bin/sh.
std::string CommandInterpreter();

// The interpreter's argv for DOS-style parameters: "" starts it interactive,
// "/C command" becomes {shell, "-c", "command"}. Anything else is taken as a
// command line as well.
std::vector<std::string> InterpreterArgv(std::string_view params);

struct ExecResult {
  bool started = false;  // false: the program could not be started (dos_error tells why)
  int status = -1;       // exit status; 128 + signal when the child was killed
  int dos_error = 0;     // DOS error number of a failed start (2 not found, 5 access denied, 8 memory)
};

struct ExecOptions {
  std::string dir;             // working directory of the child (empty: ours)
  bool hand_terminal = true;   // suspend the terminal around the child
};

// Runs argv[0] (searched on PATH when it holds no "/") and waits for it.
ExecResult RunProgram(const std::vector<std::string>& argv, const ExecOptions& options = {});

// The interpreter on a command line the user typed; empty: an interactive shell.
ExecResult RunCommandLine(std::string_view command_line, const ExecOptions& options = {});

// How a program's name is matched in a directory.
enum class NameMatch {
  kDosLike,  // as written, then case-blind, with ".sh" or ".bat" too
  kExact,    // as written only
};

// The executable file a program name stands for, or "" when there is none.
// A name with a "/" (or "\") is taken as a path. Otherwise the directories in
// extra_dirs and then PATH are searched for the name as written, then (kDosLike)
// case-blind for the name and the name with ".sh" or ".bat", so "EXTDOWN"
// finds "extdown", "ExtDown.sh" or "EXTDOWN.BAT".
std::string FindProgram(std::string_view name, const std::vector<std::string>& extra_dirs = {},
                        NameMatch match = NameMatch::kDosLike);

// The directory of the running program's own executable ("" when unknown),
// where its companion programs are looked for (MORDAX starts PELTRO from there
// when there is no EDIT).
std::string OwnProgramDir();

// The terminal layer installs how it gives the terminal away and takes it back.
void SetTerminalHandover(std::function<void()> suspend, std::function<void()> resume);

}  // namespace plat
