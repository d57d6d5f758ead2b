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
// EDIT as the shell finds it; PELTRO when there is no EDIT.
void EditorCommand();
void ExternalDownloadCommand();
void ExternalUploadCommand();
