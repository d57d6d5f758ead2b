#include "platform/exit_steps.h"

#include <fcntl.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>
#include <utility>
#include <vector>

namespace plat {

namespace {

struct Step {
  int id;
  ExitStep run;
};

// Never destroyed: the steps must still be there when atexit runs them,
// after static destructors may have run.
std::vector<Step>& Steps() {
  static auto* steps = new std::vector<Step>;
  return *steps;
}
int g_next_id = 1;
bool g_exiting = false;
bool g_in_exit = false;  // std::exit has been called (or atexit is running)

std::function<void()>& Restore() {
  static auto* restore = new std::function<void()>;
  return *restore;
}
void (*volatile g_emergency)() = nullptr;

RunTimeErrorHook& Hook() {
  static auto* hook = new RunTimeErrorHook;
  return *hook;
}

// Signals whose default is to end the process: each is a termination request
// like SIGTERM, so that the steps run and the terminal is put back. (SIGINT is
// the break; the crash signals have their own handler; SIGPIPE is ignored.)
constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                                  SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO, SIGPWR,
#ifdef SIGSTKFLT
                                  SIGSTKFLT,
#endif
};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};

volatile sig_atomic_t g_term_signal = 0;
volatile sig_atomic_t g_break = 0;
volatile sig_atomic_t g_crashing = 0;
int g_wake[2] = {-1, -1};
bool g_installed = false;

// The longest a way out may take: a crash shows a screen that waits for a key.
constexpr unsigned kCrashExitSeconds = 120;
unsigned g_termination_exit_seconds = 10;

void Wake() {
  if (g_wake[1] >= 0) {
    char c = 1;
    ssize_t r = ::write(g_wake[1], &c, 1);
    (void)r;
  }
}

void EmergencyRestore() {
  if (auto* e = g_emergency) e();
}

void OnTermination(int sig) {
  if (g_term_signal != 0) {
    // A second request while the first is still being handled: the steps
    // may be stuck, so leave now.
    EmergencyRestore();
    _exit(128 + sig);
  }
  g_term_signal = sig;
  Wake();
}

void OnInterrupt(int) {
  g_break = 1;
  Wake();
}

// A way out that takes too long (a step waiting for a key on a terminal that
// hung up, a hook that deadlocked) is cut short with the terminal put back.
void OnExitTimeout(int sig) {
  EmergencyRestore();
  _exit(128 + sig);
}

void ArmExitTimeout(unsigned seconds) {
  struct sigaction sa{};
  sa.sa_handler = OnExitTimeout;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGALRM, &sa, nullptr);
  alarm(seconds);
}

uintptr_t FaultAddress(siginfo_t* info, void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
  if (uc) return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  if (uc) return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#else
  (void)uc;
#endif
  return info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
}

int CodeForSignal(int sig, siginfo_t* info) {
  switch (sig) {
    case SIGFPE:
      if (info && (info->si_code == FPE_INTDIV || info->si_code == FPE_FLTDIV)) return kErrorDivisionByZero;
      return kErrorFloatingPoint;
    case SIGABRT: return kErrorUnhandledException;
    default: return kErrorProtectionFault;
  }
}

// What a crash does: the program's hook (its fatal-error screen), the steps,
// the terminal, then out without running anything else. A second fault on the
// way, or a hook that hangs, ends the process with the terminal put back.
void OnCrash(int sig, siginfo_t* info, void* context) {
  if (g_crashing) {
    EmergencyRestore();
    _exit(128 + sig);
  }
  g_crashing = 1;
  g_exiting = true;  // a termination request now waits for the way out already taken
  ArmExitTimeout(kCrashExitSeconds);
  // Let the other crash signals reach this handler again (it is running with
  // them blocked), so a fault inside the hook ends in the branch above.
  sigset_t unblock;
  sigemptyset(&unblock);
  for (int s : kCrashSignals) sigaddset(&unblock, s);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  int code = CodeForSignal(sig, info);
  uintptr_t address = FaultAddress(info, context);
  if (Hook()) Hook()(code, address);
  RunExitSteps();
  RestoreTerminal();
  EmergencyRestore();
  _exit(code & 0xFF);
}

void OnTerminate() {
  std::string what = "unknown exception";
  if (auto e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      what = ex.what();
    } catch (...) {
    }
  }
  if (g_crashing) {
    EmergencyRestore();
    _exit(kErrorUnhandledException);
  }
  g_crashing = 1;
  g_exiting = true;
  ArmExitTimeout(kCrashExitSeconds);
  if (Hook()) {
    try {
      Hook()(kErrorUnhandledException, 0);
    } catch (...) {
    }
  }
  RunExitSteps();
  RestoreTerminal();
  std::fprintf(stderr, "Run-time error %d: %s\n", kErrorUnhandledException, what.c_str());
  std::fflush(nullptr);
  _exit(kErrorUnhandledException);
}

void AtExit() {
  g_in_exit = true;
  g_exiting = true;
  RunExitSteps();
  RestoreTerminal();
}

void SetHandler(int sig, void (*handler)(int)) {
  struct sigaction sa{};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocked poll() returns and the pump looks at the flag
  sigaction(sig, &sa, nullptr);
}

}  // namespace

int AddExitStep(ExitStep step) {
  int id = g_next_id++;
  Steps().push_back({id, std::move(step)});
  return id;
}

void RemoveExitStep(int id) {
  auto& steps = Steps();
  for (auto it = steps.begin(); it != steps.end(); ++it)
    if (it->id == id) {
      steps.erase(it);
      return;
    }
}

void RunExitSteps() {
  g_exiting = true;
  auto& steps = Steps();
  while (!steps.empty()) {
    ExitStep run = std::move(steps.back().run);
    steps.pop_back();
    try {
      if (run) run();
    } catch (...) {
      // A failing step must not keep the others from running.
    }
  }
}

bool Exiting() { return g_exiting; }

std::string& ExitNotice() {
  static auto* notice = new std::string;
  return *notice;
}

void SetExitNotice(std::string notice) { ExitNotice() = std::move(notice); }

void Exit(int status) {
  g_exiting = true;
  RunExitSteps();
  RestoreTerminal();
  if (!ExitNotice().empty()) std::fprintf(stderr, "%s\n", ExitNotice().c_str());
  std::fflush(nullptr);
  if (g_in_exit) _exit(status);  // already inside exit(): calling it again is undefined
  g_in_exit = true;
  std::exit(status);
}

void SetTerminalRestore(std::function<void()> restore, void (*emergency)()) {
  Restore() = std::move(restore);
  g_emergency = emergency;
}

void RestoreTerminal() {
  std::function<void()> restore = std::move(Restore());
  Restore() = nullptr;
  g_emergency = nullptr;
  if (restore) restore();
}

void SetRunTimeErrorHook(RunTimeErrorHook hook) { Hook() = std::move(hook); }

void RunTimeError(int code, uintptr_t address) {
  g_crashing = 1;
  g_exiting = true;
  ArmExitTimeout(kCrashExitSeconds);
  if (Hook()) Hook()(code, address);
  Exit(code & 0xFF);
}

void InstallExitHandlers() {
  if (g_installed) return;
  g_installed = true;
  if (::pipe2(g_wake, O_NONBLOCK | O_CLOEXEC) != 0) g_wake[0] = g_wake[1] = -1;
  std::atexit(AtExit);
  std::set_terminate(OnTerminate);
  for (int sig : kEndingSignals) SetHandler(sig, OnTermination);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) SetHandler(sig, OnTermination);
  SetHandler(SIGINT, OnInterrupt);
  SetHandler(SIGPIPE, SIG_IGN);  // a closed socket or pipe is an error to report, not a reason to die

  // Crash handlers run on their own stack, so a stack overflow still reaches them.
  static std::vector<char> alt_stack(1 << 16);
  stack_t ss{};
  ss.ss_sp = alt_stack.data();
  ss.ss_size = alt_stack.size();
  sigaltstack(&ss, nullptr);
  struct sigaction sa{};
  sa.sa_sigaction = OnCrash;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  for (int s : kCrashSignals) sigaction(s, &sa, nullptr);
}

void CheckTermination() {
  int sig = g_term_signal;
  if (sig == 0 || g_exiting) return;
  ArmExitTimeout(g_termination_exit_seconds);
  Exit(128 + sig);
}

int PendingTermination() { return g_term_signal; }

void SetTerminationTimeout(unsigned seconds) { g_termination_exit_seconds = seconds; }

int SignalWakeFd() { return g_wake[0]; }

void DrainSignalWake() {
  if (g_wake[0] < 0) return;
  char buf[64];
  while (::read(g_wake[0], buf, sizeof buf) > 0) {
  }
}

void RequestBreak() { g_break = 1; }
bool BreakRequested() { return g_break != 0; }
bool TakeBreakRequest() {
  bool was = g_break != 0;
  g_break = 0;
  return was;
}

void IgnoreInterrupts(bool ignore) {
  if (!g_installed) return;
  SetHandler(SIGINT, ignore ? SIG_IGN : OnInterrupt);
  SetHandler(SIGQUIT, ignore ? SIG_IGN : OnTermination);
}

}  // namespace plat
