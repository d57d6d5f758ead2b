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

std::string Shell(const std::string& command, int& status) { return e2e::CommandOutput(command, &status); }


class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prefix_ = fs::temp_directory_path() / ("tv_install_" + std::to_string(::getpid()));
    e2e::RemoveTestDir(prefix_.string());
    int status = -1;
    std::string out = Shell("'" TV_CMAKE "' --install '" TV_BINARY_DIR "' --prefix '" + prefix_.string() + "' 2>&1", status);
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
  std::string guide = Shell("cat '" + (prefix_ / "share/doc/mordax/MORDAX.DOC").string() + "'", status);
  EXPECT_NE(guide.find("MORDAX_COM1"), std::string::npos);
  EXPECT_NE(guide.find("Alt-X"), std::string::npos);
  for (const char* page : {"mordax.1", "peltro.1"}) {
    std::string text = Shell("MANWIDTH=80 man --warnings -l '" + (prefix_ / "share/man/man1" / page).string() +
                                  "' 2>&1 | col -b",
                              status);
    EXPECT_EQ(status, 0) << page << ":\n" << text;
    EXPECT_NE(text.find("SYNOPSIS"), std::string::npos) << page << ":\n" << text;
    EXPECT_EQ(text.find("warning"), std::string::npos) << page << ":\n" << text;
  }
  std::string usage = Shell("'" + (prefix_ / "bin/mordax").string() + "' --version", status);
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

// cpack -G DEB from the build tree: a package with both programs, their pages,
// the guide and the completion, whose programs run once unpacked.
TEST(DebianPackage, HoldsBothProgramsThePagesTheGuideAndTheCompletion) {
  const fs::path out = fs::temp_directory_path() / ("tv_deb_" + std::to_string(::getpid()));
  e2e::RemoveTestDir(out.string());
  fs::create_directories(out);
  int status = -1;
  std::string log = Shell("cd '" + out.string() + "' && '" TV_CPACK "' -G DEB --config '" TV_BINARY_DIR
                           "/CPackConfig.cmake' -B '" + out.string() + "' 2>&1",
                           status);
  ASSERT_EQ(status, 0) << log;
  std::string deb;
  for (const auto& e : fs::directory_iterator(out))
    if (e.path().extension() == ".deb") deb = e.path().string();
  ASSERT_FALSE(deb.empty()) << log;
  std::string listing = Shell("dpkg-deb -c '" + deb + "'", status);
  ASSERT_EQ(status, 0) << listing;
  for (const char* f : {"./usr/bin/mordax", "./usr/bin/peltro", "./usr/share/man/man1/mordax.1",
                        "./usr/share/man/man1/peltro.1", "./usr/share/doc/mordax/MORDAX.DOC",
                        "./usr/share/bash-completion/completions/mordax"})
    EXPECT_NE(listing.find(f), std::string::npos) << f << " in\n" << listing;
  std::string depends = Shell("dpkg-deb -f '" + deb + "' Depends", status);
  EXPECT_NE(depends.find("libssh"), std::string::npos) << depends;
  // Unpacked into a scratch root, the programs run.
  const fs::path root = out / "root";
  Shell("dpkg-deb -x '" + deb + "' '" + root.string() + "'", status);
  ASSERT_EQ(status, 0);
  EXPECT_NE(Shell("'" + (root / "usr/bin/mordax").string() + "' --version", status).find("Ver 2.00"), std::string::npos);
  EXPECT_NE(Shell("'" + (root / "usr/bin/peltro").string() + "' --version", status).find("Tessvaldrine"), std::string::npos);
  // The completion offers the options and the speeds.
  const std::string completion = (root / "usr/share/bash-completion/completions/mordax").string();
  std::string offered = Shell("bash -c 'source \"" + completion +
                                   "\"; COMP_WORDS=(mordax --sp); COMP_CWORD=1; _mordax; echo \"${COMPREPLY[*]}\";"
                                   " COMP_WORDS=(mordax -b 921); COMP_CWORD=2; _mordax; echo \"${COMPREPLY[*]}\"'",
                               status);
  EXPECT_EQ(offered, "--speed\n921600\n");
  e2e::RemoveTestDir(out.string());
}

}  // namespace
