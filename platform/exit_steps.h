// Exit steps: what each layer must undo when the program ends (close the
// port, reset the mouse, put the terminal back). Steps run in the reverse order
// of registration, each exactly once, on every way out:
//   - a normal end: the program calls Exit(status) (atexit runs any steps left,
//     as a safety net);
//   - a fatal error: the program shows its message and calls Exit(1);
//   - SIGTERM, SIGHUP, SIGQUIT and every other signal whose default is to end
//     the process: the handler only raises a flag; the event pump sees it and
//     calls Exit(128 + signal) from ordinary code;
//   - a run-time error: an uncaught exception or SIGSEGV/SIGBUS/SIGFPE/SIGILL/
//     SIGABRT/SIGSYS/SIGTRAP calls the program's run-time-error hook (which shows its
//     fatal-error screen), then runs the steps and ends the process.
// The terminal is put back after the last step, whatever happened.
//
// Ctrl-Break: a terminal cannot send it, so Ctrl-\ (byte 0x1C, read by the
// terminal input) and SIGINT (kill -INT, or Ctrl-C while the terminal is not
// in raw mode) raise the break flag that the BIOS would raise for Ctrl-Break.
// The program polls it with TakeBreakRequest().
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace plat {

using ExitStep = std::function<void()>;

// Registers a step; returns its id (for RemoveExitStep, when a layer is
// closed before the end and has nothing left to undo).
int AddExitStep(ExitStep step);
void RemoveExitStep(int id);
// Runs every step not yet run, newest first. A step that itself calls Exit()
// or RunExitSteps() continues with the remaining ones; no step runs twice.
void RunExitSteps();
// True once the program is on its way out.
bool Exiting();

// Runs the steps, puts the terminal back and ends the process with status.
[[noreturn]] void Exit(int status);
// Text that Exit prints on standard error once the terminal is back, so that
// the reason for a fatal end outlives the program's screen.
void SetExitNotice(std::string notice);

// The terminal layer installs how to put the terminal back: restore runs in
// ordinary code after the last step; emergency must use only async-signal-safe
// calls (write, tcsetattr), because it may run in a crash handler.
void SetTerminalRestore(std::function<void()> restore, void (*emergency)());
// Puts the terminal back now (once; later calls do nothing until the terminal
// layer installs its restore again).
void RestoreTerminal();

// Run-time errors. code follows the run-time error numbers of the PC tools:
// 200 division by zero, 207 invalid floating point operation, 216 general
// protection fault (a bad memory access or instruction), 217 unhandled
// exception (an uncaught C++ exception, abort()). address is where it happened
// (the faulting instruction when known, else 0).
constexpr int kErrorDivisionByZero = 200, kErrorFloatingPoint = 207, kErrorProtectionFault = 216,
              kErrorUnhandledException = 217;
using RunTimeErrorHook = std::function<void(int code, uintptr_t address)>;
void SetRunTimeErrorHook(RunTimeErrorHook hook);
// Reports a run-time error from ordinary code: hook, steps, terminal, exit(code).
[[noreturn]] void RunTimeError(int code, uintptr_t address);

// Installs the handlers (atexit, std::set_terminate, the signals above,
// SIGINT as break). Safe to call more than once. Programs call it first thing.
void InstallExitHandlers();

// The pump calls this on every pass: ends the program through Exit() when a
// termination signal has arrived.
void CheckTermination();
// The signal number of a pending termination signal (0 when none).
int PendingTermination();
// After a termination signal the steps get this long (10 s) before the
// process ends anyway (status 128 + SIGALRM), terminal put back; so a step
// waiting for a key on a terminal that hung up cannot keep it alive.
void SetTerminationTimeout(unsigned seconds);
// A descriptor that becomes readable when a signal arrives, so that a blocked
// poll() wakes; the pump waits on it. -1 before InstallExitHandlers.
int SignalWakeFd();
// Drains the wake descriptor (the pump does this after a wait).
void DrainSignalWake();

// The Ctrl-Break flag.
void RequestBreak();
bool BreakRequested();
bool TakeBreakRequest();

// Signals whose default action the terminal layer or a child program needs
// back (a child started by exec.h gets default dispositions anyway).
void IgnoreInterrupts(bool ignore);

}  // namespace plat
