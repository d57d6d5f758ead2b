// One MORDAX run: the layers come up lowest first with their exit steps, the
// title screen, the command line and the configuration, the port and the
// modem, then the TerminalLoop.
#pragma once
#include <string>
#include <vector>

// Everything before the TerminalLoop: layers, exit steps, title screen,
// command line, configuration, port and modem.
void StartMordax(const std::vector<std::string>& args);
// Runs the program on the installed machine; gives the exit code of a
// normal quit (a FatalError or a break ends the process on its own way).
int RunMordax(const std::vector<std::string>& args);
// Ends the program with the code: the exit steps run, the ExitHandler first.
[[noreturn]] void EndMordax(int code);
// Ctrl-Break with /CHECKBREAK ends the program with code 255; without it the
// break is dropped. Called wherever the program reads the keyboard.
void CheckUserBreak();
