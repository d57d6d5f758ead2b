// The real mordax binary under tmux on a fresh account: the default transfer
// directory is made in the home directory and the user is told; the directory
// utility lists it, shows a long name whole and asks before F2 deletes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/tmux_session.h"

namespace {

namespace fs = std::filesystem;

const std::string kMordax = TV_BINARY_DIR "/bin/mordax";

class DirectoryUtilityE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // Short, so the whole path fits the message line.
    dir_ = fs::temp_directory_path() / ("mdx" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "work");
  }
  void TearDown() override { e2e::RemoveTestDir(dir_.string()); }
  // An empty DOS_DRIVE_C counts as unset: C: is the home directory.
  e2e::SessionOptions Options() {
    e2e::SessionOptions o;
    o.dir = (dir_ / "work").string();
    o.env = {{"HOME", (dir_ / "home").string()}, {"DOS_DRIVE_C", ""}, {"MORDAX_COM1", "modem"}};
    return o;
  }
  static bool WaitGone(const fs::path& p) {
    for (int i = 0; i < 100 && fs::exists(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return !fs::exists(p);
  }
  fs::path dir_;
};

TEST_F(DirectoryUtilityE2E, FreshHomeGetsTheTransferDirectoryAndF2Asks) {
  const fs::path files = dir_ / "home" / "MORDAX" / "FILES";
  e2e::TmuxSession s;
  ASSERT_TRUE(s.Start({kMordax}, Options())) << s.last_error();
  ASSERT_TRUE(s.WaitForText("Created the transfer directory " + files.string(), 8000)) << s.Capture();
  ASSERT_TRUE(fs::is_directory(files));
  ASSERT_TRUE(s.WaitForText("Phone number list.", 8000)) << s.Capture();

  const std::string long_name = "a-rather-long-file-name-that-the-list-cuts.zip";
  std::ofstream(files / long_name) << "x";
  std::ofstream(files / "short.txt") << "y";
  // Utilities, then its last item: Directory.
  ASSERT_TRUE(s.SendText("U"));
  ASSERT_TRUE(s.WaitForText("DOS Shell")) << s.Capture();
  ASSERT_TRUE(s.SendKeys({"Up", "Enter"}));
  ASSERT_TRUE(s.WaitForText("F1=View     F2=Delete")) << s.Capture();
  EXPECT_TRUE(s.WaitForText("short.txt")) << s.Capture();
  // Entries: .., the long name, short.txt.
  ASSERT_TRUE(s.SendKeys({"Down"}));
  ASSERT_TRUE(s.WaitForText(long_name)) << s.Capture();
  ASSERT_TRUE(s.SendKeys({"F2"}));
  ASSERT_TRUE(s.WaitForText("Delete " + long_name + "? [N]")) << s.Capture();
  ASSERT_TRUE(s.SendText("n"));
  ASSERT_TRUE(s.WaitForText("F1=View     F2=Delete")) << s.Capture();
  EXPECT_TRUE(fs::exists(files / long_name));
  ASSERT_TRUE(s.SendKeys({"F2"}));
  ASSERT_TRUE(s.WaitForText("Delete " + long_name + "? [N]")) << s.Capture();
  ASSERT_TRUE(s.SendText("y"));
  EXPECT_TRUE(WaitGone(files / long_name)) << s.Capture();
  EXPECT_TRUE(fs::exists(files / "short.txt"));
  s.Kill();
}

// F3 on an archive Info-ZIP zip made (Deflate, a name in UTF-8): the log on
// the screen, and the member beside the archive as unzip has it.
TEST_F(DirectoryUtilityE2E, F3UnpacksADeflatedArchive) {
  const fs::path files = dir_ / "home" / "MORDAX" / "FILES";
  fs::create_directories(files);
  {
    std::ofstream text(dir_ / "work" / "caf\xC3\xA9.txt");
    for (int i = 0; i < 20000; ++i) text << "line " << i << " of a text that deflates well\n";
  }
  std::string zip = "cd '" + (dir_ / "work").string() + "' && zip -q '" + (files / "PACK.ZIP").string() +
                    "' 'caf\xC3\xA9.txt'";
  ASSERT_EQ(std::system(zip.c_str()), 0);
  e2e::TmuxSession s;
  ASSERT_TRUE(s.Start({kMordax}, Options())) << s.last_error();
  ASSERT_TRUE(s.WaitForText("Phone number list.", 8000)) << s.Capture();
  ASSERT_TRUE(s.SendText("U"));
  ASSERT_TRUE(s.WaitForText("DOS Shell")) << s.Capture();
  ASSERT_TRUE(s.SendKeys({"Up", "Enter"}));
  ASSERT_TRUE(s.WaitForText("PACK.ZIP")) << s.Capture();
  ASSERT_TRUE(s.SendKeys({"Down", "F3"}));
  ASSERT_TRUE(s.WaitForText("Searching PACK.ZIP")) << s.Capture();
  ASSERT_TRUE(s.WaitForText("  Inflating: caf\xC3\xA9.txt  .")) << s.Capture();
  // The member is there once the list shows it again.
  ASSERT_TRUE(s.WaitForText("caf\xC3\xA9.txt ")) << s.Capture();
  std::ifstream ours(files / "caf\xC3\xA9.txt", std::ios::binary), theirs(dir_ / "work" / "caf\xC3\xA9.txt", std::ios::binary);
  std::string a(std::istreambuf_iterator<char>(ours), {}), b(std::istreambuf_iterator<char>(theirs), {});
  EXPECT_FALSE(a.empty());
  EXPECT_TRUE(a == b);
  s.Kill();
}

}  // namespace
