// The ExitHandler: the last exit step registered, so the first one run. It
// tells the user why the program ended when that was not a normal quit,
// releases the modem, the port and the capture file, and leaves a clean screen.
#pragma once
#include <cstdint>
#include <functional>

// The program's exit code (0 normal, 1 FatalError, 255 user break, others a
// run-time error) and, for a run-time error, where it happened.
extern int ExitCode;
extern uintptr_t ErrorAddress;

// Closes the capture file (installed by the capture file's owner).
extern std::function<void()> CloseCaptureHook;

void ExitHandler();
// The platform's run-time-error hook: records the code and address for the
// ExitHandler's fatal-error screen.
void RunTimeErrorHandler(int code, uintptr_t address);
