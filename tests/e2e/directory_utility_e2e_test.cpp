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
  // MORDAX started, then Utilities / Directory (its last item) opened.
  static void OpenDirectoryUtility(e2e::TmuxSession& s, const e2e::SessionOptions& options) {
    ASSERT_TRUE(s.Start({kMordax}, options)) << s.last_error();
    ASSERT_TRUE(s.WaitForText("Phone number list.", 8000)) << s.Capture();
    ASSERT_TRUE(s.SendText("U"));
    ASSERT_TRUE(s.WaitForText("DOS Shell")) << s.Capture();
    ASSERT_TRUE(s.SendKeys({"Up", "Enter"}));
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
  ASSERT_NO_FATAL_FAILURE(OpenDirectoryUtility(s, Options()));
  ASSERT_TRUE(s.WaitForText("PACK.ZIP")) << s.Capture();
  ASSERT_TRUE(s.SendKeys({"Down", "F3"}));
  ASSERT_TRUE(s.WaitForText("Searching PACK.ZIP")) << s.Capture();
  ASSERT_TRUE(s.WaitForText("  Inflating: caf\xC3\xA9.txt  .")) << s.Capture();
  ASSERT_TRUE(s.WaitForText("Press any key to return to the list")) << s.Capture();
  ASSERT_TRUE(s.SendText(" "));
  // The member is there once the list shows it again.
  ASSERT_TRUE(s.WaitForText("F1=View     F2=Delete")) << s.Capture();
  ASSERT_TRUE(s.WaitForText("caf\xC3\xA9.txt ")) << s.Capture();
  std::ifstream ours(files / "caf\xC3\xA9.txt", std::ios::binary), theirs(dir_ / "work" / "caf\xC3\xA9.txt", std::ios::binary);
  std::string a(std::istreambuf_iterator<char>(ours), {}), b(std::istreambuf_iterator<char>(theirs), {});
  EXPECT_FALSE(a.empty());
  EXPECT_TRUE(a == b);
  s.Kill();
}

// Info-ZIP archives as a user meets them: F3 on what is no archive says so;
// two members of one name both land (the second numbered, and the log says
// so); a file there from before is replaced only when the user says yes; the
// whole log stays up, names CP437 lacks a character of included, until a key.
TEST_F(DirectoryUtilityE2E, F3SaysWhyAsksBeforeReplacingAndKeepsBothOfOneName) {
  const fs::path files = dir_ / "home" / "MORDAX" / "FILES";
  const fs::path src = dir_ / "work";
  fs::create_directories(files);
  fs::create_directories(src / "dup" / "b");
  fs::create_directories(src / "dup" / "a");
  std::ofstream(src / "dup" / "b" / "README") << "b's readme\n";
  std::ofstream(src / "dup" / "a" / "README") << "a's readme\n";
  std::ofstream(src / "best.txt") << "the archive's best\n";
  std::ofstream(src / "gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC.txt") << "euro\n";
  std::ofstream(files / "best.txt") << "mine\n";
  std::ofstream(files / "NOTES.ZIP") << "these are notes, not an archive\n";
  std::string zip = "cd '" + src.string() + "' && zip -q '" + (files / "PACK.ZIP").string() +
                    "' dup/b/README dup/a/README best.txt 'gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC.txt'";
  ASSERT_EQ(std::system(zip.c_str()), 0);
  e2e::TmuxSession s;
  ASSERT_NO_FATAL_FAILURE(OpenDirectoryUtility(s, Options()));
  // A letter moves to the first entry it starts.
  ASSERT_TRUE(s.WaitForText("PACK.ZIP")) << s.Capture();
  ASSERT_TRUE(s.SendText("N"));
  ASSERT_TRUE(s.SendKeys({"F3"}));
  ASSERT_TRUE(s.WaitForText("NOTES.ZIP: not a ZIP archive")) << s.Capture();
  ASSERT_TRUE(s.WaitForText("Press any key to return to the list")) << s.Capture();
  ASSERT_TRUE(s.SendText(" "));
  ASSERT_TRUE(s.WaitForText("F1=View     F2=Delete")) << s.Capture();

  ASSERT_TRUE(s.SendText("P"));
  ASSERT_TRUE(s.SendKeys({"F3"}));
  ASSERT_TRUE(s.WaitForText("Replace best.txt? [Y]es, [N]o, [A]ll, N[o]ne:")) << s.Capture();
  EXPECT_TRUE(s.WaitForText(" Extracting: README_1  .  (an earlier member took README)")) << s.Capture();
  ASSERT_TRUE(s.SendText("n"));
  ASSERT_TRUE(s.WaitForText("Skipped: best.txt (the existing file stays)")) << s.Capture();
  ASSERT_TRUE(s.WaitForText("Press any key to return to the list")) << s.Capture();
  EXPECT_TRUE(s.WaitForText(" Extracting: gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC.txt  .")) << s.Capture();
  EXPECT_EQ(e2e::Slurp((files / "best.txt").string()), "mine\n");
  EXPECT_EQ(e2e::Slurp((files / "README").string()), "b's readme\n");
  EXPECT_EQ(e2e::Slurp((files / "README_1").string()), "a's readme\n");
  EXPECT_EQ(e2e::Slurp((files / ("gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC.txt")).string()), "euro\n");
  ASSERT_TRUE(s.SendText(" "));
  ASSERT_TRUE(s.WaitForText("README_1")) << s.Capture();
  EXPECT_TRUE(s.WaitForText("gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC.txt ")) << s.Capture();  // in the list too

  // Again, and All: the archive's best.txt replaces the file.
  ASSERT_TRUE(s.SendText("P"));
  ASSERT_TRUE(s.SendKeys({"F3"}));
  ASSERT_TRUE(s.WaitForText("Replace README? [Y]es")) << s.Capture();
  ASSERT_TRUE(s.SendText("a"));
  ASSERT_TRUE(s.WaitForText("Press any key to return to the list")) << s.Capture();
  EXPECT_EQ(e2e::Slurp((files / "best.txt").string()), "the archive's best\n");
  EXPECT_EQ(e2e::Slurp((files / "README").string()), "b's readme\n");
  s.Kill();
}

}  // namespace
