// cmake --install into a fresh prefix: both programs in bin/, a manual page
// each that man renders, the user's guide; the installed MORDAX starts the
// installed PELTRO from Utilities / Editor.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/tmux_session.h"

namespace {

namespace fs = std::filesystem;

std::string Output(const std::string& cmd, int& status) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = ::pclose(p);
  status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prefix_ = fs::temp_directory_path() / ("tv_install_" + std::to_string(::getpid()));
    e2e::RemoveTestDir(prefix_.string());
    int status = -1;
    std::string out = Output("'" TV_CMAKE "' --install '" TV_BINARY_DIR "' --prefix '" + prefix_.string() + "' 2>&1", status);
    ASSERT_EQ(status, 0) << out;
  }
  void TearDown() override { e2e::RemoveTestDir(prefix_.string()); }
  fs::path prefix_;
};

TEST_F(InstallTest, ProgramsPagesAndGuide) {
  for (const char* f : {"bin/mordax", "bin/peltro", "share/man/man1/mordax.1", "share/man/man1/peltro.1",
                        "share/doc/mordax/MORDAX.DOC"})
    EXPECT_TRUE(fs::is_regular_file(prefix_ / f)) << f;
  // The page the help window points to is the guide itself, with its keys.
  int status = -1;
  std::string guide = Output("cat '" + (prefix_ / "share/doc/mordax/MORDAX.DOC").string() + "'", status);
  EXPECT_NE(guide.find("MORDAX_COM1"), std::string::npos);
  EXPECT_NE(guide.find("Alt-X"), std::string::npos);
  for (const char* page : {"mordax.1", "peltro.1"}) {
    std::string text = Output("MANWIDTH=80 man --warnings -l '" + (prefix_ / "share/man/man1" / page).string() +
                                  "' 2>&1 | col -b",
                              status);
    EXPECT_EQ(status, 0) << page << ":\n" << text;
    EXPECT_NE(text.find("SYNOPSIS"), std::string::npos) << page << ":\n" << text;
    EXPECT_EQ(text.find("warning"), std::string::npos) << page << ":\n" << text;
  }
  std::string usage = Output("'" + (prefix_ / "bin/mordax").string() + "' --version", status);
  EXPECT_EQ(usage, "Tessvaldrine Link Ver 2.00\n");
}

TEST_F(InstallTest, InstalledMordaxStartsInstalledPeltro) {
  fs::path work = prefix_ / "work";
  fs::create_directories(work);
  e2e::TmuxSession s;
  e2e::SessionOptions o;
  o.dir = work.string();
  o.env = {{"MORDAX_COM1", "pty"}, {"VISUAL", ""}, {"EDITOR", ""}, {"PATH", "/usr/bin:/bin"}};
  ASSERT_TRUE(s.Start({(prefix_ / "bin/mordax").string()}, o));
  ASSERT_TRUE(s.WaitForText("Phone number list.", 8000)) << s.Capture();
  ASSERT_TRUE(s.SendText("U"));
  ASSERT_TRUE(s.WaitForText("Directory", 3000)) << s.Capture();
  ASSERT_TRUE(s.SendText("E"));
  ASSERT_TRUE(s.WaitForText("Open file", 8000)) << s.Capture();
  ASSERT_TRUE(s.SendKeys({"Escape"}));
  ASSERT_TRUE(s.SendKeys({"M-x"}));
  ASSERT_TRUE(s.WaitForText("Unzip, Edit, Browse", 8000)) << s.Capture();
}

}  // namespace
