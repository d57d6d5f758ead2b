#include "platform/exec.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/dosfs.h"
#include "platform/exit_steps.h"
#include "platform/support/temp_dir.h"

namespace {

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

void MakeScript(const std::string& path, const std::string& body, mode_t mode) {
  ASSERT_EQ(plat::dos::WriteWholeFile(path, "#!/bin/sh\n" + body + "\n"), plat::dos::kOk);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

TEST(ExecTest, InterpreterIsComspecThenShellThenBinSh) {
  {
    ScopedEnv comspec("COMSPEC", "/bin/dash"), shell("SHELL", "/bin/bash");
    EXPECT_EQ(plat::CommandInterpreter(), "/bin/dash");
  }
  {
    ScopedEnv comspec("COMSPEC", nullptr), shell("SHELL", "/bin/bash");
    EXPECT_EQ(plat::CommandInterpreter(), "/bin/bash");
  }
  {
    ScopedEnv comspec("COMSPEC", ""), shell("SHELL", nullptr);
    EXPECT_EQ(plat::CommandInterpreter(), "/bin/sh");
  }
}

TEST(ExecTest, DosParametersBecomeShellArguments) {
  ScopedEnv comspec("COMSPEC", "/bin/sh");
  using V = std::vector<std::string>;
  struct Case {
    const char* params;
    V argv;
  } cases[] = {
      {"", V{"/bin/sh"}},
      {"   ", V{"/bin/sh"}},
      {"/C EXTDOWN.BAT 2 foo", V{"/bin/sh", "-c", "EXTDOWN.BAT 2 foo"}},
      {"/c  ls -l", V{"/bin/sh", "-c", "ls -l"}},
      {"/C", V{"/bin/sh"}},
      {"/cdrom/run", V{"/bin/sh", "-c", "/cdrom/run"}},
  };
  for (const Case& c : cases) EXPECT_EQ(plat::InterpreterArgv(c.params), c.argv) << c.params;
}

TEST(ExecTest, ReturnsTheChildsExitStatus) {
  ScopedEnv comspec("COMSPEC", "/bin/sh");
  auto r = plat::RunCommandLine("exit 7");
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.status, 7);
  r = plat::RunProgram({"/bin/sh", "-c", "kill -TERM $$"});
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.status, 128 + 15);
  r = plat::RunProgram({"true"});  // found on PATH
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.status, 0);
}

TEST(ExecTest, MissingProgramIsNotStarted) {
  auto r = plat::RunProgram({"no-such-program-tv"});
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.dos_error, plat::dos::kFileNotFound);
  r = plat::RunProgram({"/nonexistent/dir/prog"});
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.dos_error, plat::dos::kFileNotFound);
  r = plat::RunProgram({});
  EXPECT_FALSE(r.started);
  plat::ExecOptions nowhere;
  nowhere.dir = "/nonexistent/dir";
  r = plat::RunProgram({"true"}, nowhere);
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.dos_error, plat::dos::kPathNotFound);
}

TEST(ExecTest, ArgumentsAreNeverReadByAShell) {
  plat::test::TempDir tmp;
  plat::ExecOptions opts;
  opts.dir = tmp.path();
  auto r = plat::RunProgram({"touch", "a; touch INJECTED", "$(touch SUBST)"}, opts);
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(plat::dos::Exists(tmp.path() + "/a; touch INJECTED"));
  EXPECT_TRUE(plat::dos::Exists(tmp.path() + "/$(touch SUBST)"));
  EXPECT_FALSE(plat::dos::Exists(tmp.path() + "/INJECTED"));
  EXPECT_FALSE(plat::dos::Exists(tmp.path() + "/SUBST"));
}

TEST(ExecTest, RunsInTheGivenDirectory) {
  ScopedEnv comspec("COMSPEC", "/bin/sh");
  plat::test::TempDir tmp;
  plat::ExecOptions opts;
  opts.dir = tmp.path();
  ASSERT_EQ(plat::RunCommandLine("pwd > where.txt", opts).status, 0);
  std::string where;
  ASSERT_EQ(plat::dos::ReadWholeFile(tmp.path() + "/where.txt", where), plat::dos::kOk);
  EXPECT_EQ(where, tmp.path() + "\n");
}

TEST(ExecTest, TerminalIsHandedOverAroundTheChild) {
  std::string order;
  plat::SetTerminalHandover([&] { order += "S"; }, [&] { order += "R"; });
  ScopedEnv comspec("COMSPEC", "/bin/sh");
  plat::test::TempDir tmp;
  plat::ExecOptions opts;
  opts.dir = tmp.path();
  auto r = plat::RunCommandLine("touch ran", opts);
  order += plat::dos::Exists(tmp.path() + "/ran") ? "+" : "-";
  opts.hand_terminal = false;
  plat::RunCommandLine("true", opts);
  plat::SetTerminalHandover(nullptr, nullptr);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(order, "SR+");
}

TEST(ExecTest, FindProgramSearchesCaseBlindWithScriptExtensions) {
  plat::test::TempDir tmp;
  MakeScript(tmp.path() + "/ExtDown.sh", "exit 0", 0755);
  MakeScript(tmp.path() + "/EXTUP.BAT", "exit 0", 0755);
  MakeScript(tmp.path() + "/EDIT", "exit 0", 0644);  // not executable
  ScopedEnv path("PATH", tmp.path().c_str());
  EXPECT_EQ(plat::FindProgram("EXTDOWN"), tmp.path() + "/ExtDown.sh");
  EXPECT_EQ(plat::FindProgram("extup"), tmp.path() + "/EXTUP.BAT");
  EXPECT_EQ(plat::FindProgram("EDIT"), "");
  EXPECT_EQ(plat::FindProgram("sh"), "");  // only the directories asked for
  EXPECT_EQ(plat::FindProgram("sh", {"/bin"}), "/bin/sh");
  EXPECT_EQ(plat::FindProgram(tmp.path() + "/ExtDown.sh"), tmp.path() + "/ExtDown.sh");
  EXPECT_EQ(plat::FindProgram(""), "");
}

TEST(ExecTest, OwnProgramDirHoldsThisTestProgram) {
  std::string dir = plat::OwnProgramDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(plat::FindProgram("platform_tests", {dir}), dir + "/platform_tests");
}

TEST(ExecDeathTest, ChildsInterruptIsNotOurBreak) {
  EXPECT_EXIT(
      {
        plat::InstallExitHandlers();
        ::setenv("COMSPEC", "/bin/sh", 1);
        auto r = plat::RunCommandLine("kill -INT $PPID; exit 4");
        bool broke = plat::TakeBreakRequest();
        std::_Exit(r.status == 4 && !broke ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
