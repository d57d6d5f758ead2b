// Every way out runs in a child process (gtest death tests): the registry is
// process-wide and each way out ends the process.
#include "platform/exit_steps.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/machine.h"

namespace {

using ::testing::ExitedWithCode;

void Say(const char* text) {
  ssize_t r = ::write(2, text, std::strlen(text));
  (void)r;
}
void EmergencySay() { Say("[emergency]"); }

// Steps A, B, C (printed when they run) and a terminal restore that prints T.
void RegisterSteps() {
  plat::InstallExitHandlers();
  plat::AddExitStep([] { Say("A"); });
  plat::AddExitStep([] { Say("B"); });
  plat::AddExitStep([] { Say("C"); });
  plat::SetTerminalRestore([] { Say("T"); }, EmergencySay);
}

TEST(ExitStepsDeathTest, StepsRunNewestFirstExactlyOnce) {
  EXPECT_EXIT(
      {
        RegisterSteps();
        int removed = plat::AddExitStep([] { Say("X"); });
        plat::RemoveExitStep(removed);
        // A step that itself exits continues with the remaining steps.
        plat::AddExitStep([] {
          Say("D");
          plat::Exit(9);
        });
        plat::RunExitSteps();
        plat::RunExitSteps();  // nothing left
        Say("|");
        plat::Exit(3);
      },
      ExitedWithCode(9), "^DCBAT$");
}

TEST(ExitStepsDeathTest, NormalExitRunsStepsThenRestoresTerminal) {
  EXPECT_EXIT(
      {
        RegisterSteps();
        plat::Exit(0);
      },
      ExitedWithCode(0), "^CBAT$");
}

TEST(ExitStepsDeathTest, AtexitIsTheSafetyNet) {
  EXPECT_EXIT(
      {
        RegisterSteps();
        std::exit(5);
      },
      ExitedWithCode(5), "^CBAT$");
}

TEST(ExitStepsDeathTest, TerminationSignalEndsThroughThePump) {
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGXCPU, SIGRTMIN}) {
    EXPECT_EXIT(
        {
          RegisterSteps();
          plat::Machine m(std::make_unique<plat::RealClock>());
          ::kill(::getpid(), sig);
          Say("pending|");  // the handler only raised the flag
          plat::DelayMs(10000);
          Say("not reached");
          std::_Exit(0);
        },
        ExitedWithCode(128 + sig), "^pending\\|CBAT$")
        << sig;
  }
}

TEST(ExitStepsDeathTest, HangingStepAfterTerminationIsCutShort) {
  EXPECT_EXIT(
      {
        RegisterSteps();
        plat::SetTerminationTimeout(1);
        plat::Machine m(std::make_unique<plat::RealClock>());
        plat::AddExitStep([] {
          Say("waiting|");
          plat::ReadKey();  // no key will ever come
        });
        ::kill(::getpid(), SIGTERM);
        plat::DelayMs(10000);
        std::_Exit(0);
      },
      ExitedWithCode(128 + SIGALRM), "^waiting\\|\\[emergency\\]$");
}

TEST(ExitStepsDeathTest, SignalWakesABlockedIdle) {
  // The signal arrives while the pump is blocked in poll() for a long slice.
  EXPECT_EXIT(
      {
        RegisterSteps();
        plat::Machine m(std::make_unique<plat::RealClock>());
        if (fork() == 0) {
          usleep(100 * 1000);
          ::kill(::getppid(), SIGTERM);
          _exit(0);
        }
        m.pump.Idle(60000);
        m.pump.Idle(60000);
        Say("not reached");
        std::_Exit(0);
      },
      ExitedWithCode(128 + SIGTERM), "^CBAT$");
}

struct CrashCase {
  int sig;
  int code;
};

TEST(ExitStepsDeathTest, CrashSignalCallsHookThenSteps) {
  const CrashCase cases[] = {{SIGSEGV, 216}, {SIGBUS, 216}, {SIGILL, 216}, {SIGFPE, 207}, {SIGABRT, 217}};
  for (const CrashCase& c : cases) {
    EXPECT_EXIT(
        {
          RegisterSteps();
          plat::SetRunTimeErrorHook([](int code, uintptr_t) {
            std::string s = "hook" + std::to_string(code) + "|";
            Say(s.c_str());
          });
          ::raise(c.sig);
          std::_Exit(0);
        },
        ExitedWithCode(c.code), "^hook" + std::to_string(c.code) + "\\|CBAT$")
        << c.sig;
  }
}

TEST(ExitStepsDeathTest, RealFaultReportsAnAddress) {
  EXPECT_EXIT(
      {
        RegisterSteps();
        plat::SetRunTimeErrorHook([](int code, uintptr_t address) {
          if (code == 216 && address != 0) Say("hook-with-address|");
        });
        void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        *static_cast<volatile char*>(page) = 1;
        std::_Exit(0);
      },
      ExitedWithCode(216), "^hook-with-address\\|CBAT");
}

TEST(ExitStepsDeathTest, FaultInsideTheHookStillRestoresTheTerminal) {
  EXPECT_EXIT(
      {
        RegisterSteps();
        plat::SetRunTimeErrorHook([](int, uintptr_t) {
          Say("hook|");
          ::raise(SIGSEGV);
        });
        ::raise(SIGSEGV);
        std::_Exit(0);
      },
      ExitedWithCode(128 + SIGSEGV), "^hook\\|\\[emergency\\]$");
}

TEST(ExitStepsDeathTest, UncaughtExceptionIsARunTimeError) {
  EXPECT_EXIT(
      {
        RegisterSteps();
        plat::SetRunTimeErrorHook([](int code, uintptr_t) {
          if (code == 217) Say("hook217|");
        });
        // gtest catches what escapes the statement, so leave through a noexcept frame.
        auto thrower = [] { throw std::runtime_error("boom"); };
        [&]() noexcept { thrower(); }();
      },
      ExitedWithCode(217), "^hook217\\|CBATRun-time error 217: boom");
}

TEST(ExitStepsDeathTest, RunTimeErrorFromCode) {
  EXPECT_EXIT(
      {
        RegisterSteps();
        plat::SetRunTimeErrorHook([](int code, uintptr_t address) {
          if (code == 204 && address == 0x12340056) Say("hook204|");
        });
        plat::RunTimeError(204, 0x12340056);
      },
      ExitedWithCode(204), "^hook204\\|CBAT$");
}

TEST(ExitStepsDeathTest, InterruptRaisesTheBreakFlag) {
  EXPECT_EXIT(
      {
        plat::InstallExitHandlers();
        bool before = plat::BreakRequested();
        ::kill(::getpid(), SIGINT);
        bool taken = plat::TakeBreakRequest();
        bool again = plat::TakeBreakRequest();
        plat::RequestBreak();
        bool requested = plat::TakeBreakRequest();
        std::_Exit(!before && taken && !again && requested ? 0 : 1);
      },
      ExitedWithCode(0), "");
}

}  // namespace
