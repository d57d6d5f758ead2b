// Running other programs from MORDAX: the interactive shell, the editor, the
// external transfer programs and the script command "DOSHELL ". The port is
// put to rest and the screen saved around the child, and both come back.
#pragma once
#include <string>
#include <vector>

// Runs command_line through the command interpreter (an interactive shell
// when empty); waits for a key afterwards when asked.
void RunShell(const std::string& command_line, bool wait_for_key);
// The same around a program given as its arguments (no interpreter).
void RunProgramShell(const std::vector<std::string>& argv, bool wait_for_key);

// Starts the child: 0 when it ran, otherwise the DOS error of the start.
// There are no memory limits to swap around here, so the child runs directly.
int SwapExec(const std::string& command_line, bool use_interpreter);

// The menu's commands.
void DosShellCommand();
// The editor the Editor command starts: a program named exactly EDIT on PATH;
// else the user's VISUAL or EDITOR, a command line for the interpreter; else
// PELTRO beside MORDAX (installed in one bin/, or in the build tree). Both
// empty when there is none.
struct EditorLaunch {
  std::string program;
  std::string command_line;
};
EditorLaunch FindEditor();
// Starts that editor; a failure to start it stays on the message line until a key.
void EditorCommand();
void ExternalDownloadCommand();
void ExternalUploadCommand();
