// Running other programs: the child really runs, and the screen, cursor,
// directory and port are as before when it is back.
#include "mordax/app/dos_shell.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <fstream>
#include <sstream>

#include "mordax/app/app_objects.h"
#include "mordax/app/terminal_loop.h"
#include "mordax/ui/text_window.h"
#include "platform/dosfs.h"
#include "support/terminal_fixture.h"

namespace fs = std::filesystem;

namespace {

class DosShellTest : public TerminalFixture {
 protected:
  void SetUp() override {
    TerminalFixture::SetUp();
    char templ[] = "/tmp/tv-shell-XXXXXX";
    dir_ = mkdtemp(templ);
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
    unsetenv("COMSPEC");
    TerminalFixture::TearDown();
  }
  fs::path dir_, old_;
};

TEST_F(DosShellTest, CommandRunsAndEverythingComesBack) {
  m_.screen.Write(5, 3, "before the shell", 0x1E);
  m_.screen.SetCursor(7, 9);
  plat::SavedRect before = m_.screen.Save(0, 0, 24, 79);
  bool dtr = false, rts = false;
  TerminalPort->GetModemLines(dtr, rts);

  RunShell("echo ran > OUT.TXT; cd /", false);

  std::ifstream out(dir_ / "OUT.TXT");
  std::string word;
  out >> word;
  EXPECT_EQ(word, "ran");
  EXPECT_EQ(m_.screen.Save(0, 0, 24, 79).cells, before.cells);
  EXPECT_EQ(m_.screen.CursorRow(), 7);
  EXPECT_EQ(m_.screen.CursorCol(), 9);
  EXPECT_EQ(fs::current_path(), dir_);
  bool dtr2 = false, rts2 = false;
  TerminalPort->GetModemLines(dtr2, rts2);
  EXPECT_EQ(dtr2, dtr);
  EXPECT_EQ(rts2, rts);
  // The port's interrupts are armed again: the remote's text still arrives.
  Remote("after");
  Run();
  bool seen = false;
  for (int r = 2; r <= 25; ++r) seen = seen || Row(r).find("after") != std::string::npos;
  EXPECT_TRUE(seen);
}

TEST_F(DosShellTest, TheInterpreterIsComspecAndAFailedStartIsSaid) {
  std::ofstream(dir_ / "fake-shell.sh") << "#!/bin/sh\necho \"$@\" > ARGS.TXT\n";
  fs::permissions(dir_ / "fake-shell.sh", fs::perms::owner_all);
  setenv("COMSPEC", (dir_ / "fake-shell.sh").c_str(), 1);
  EXPECT_EQ(SwapExec("dir *.txt", true), 0);
  std::ifstream args(dir_ / "ARGS.TXT");
  std::string line;
  std::getline(args, line);
  EXPECT_EQ(line, "-c dir *.txt");
  setenv("COMSPEC", (dir_ / "no-such-shell").c_str(), 1);
  EXPECT_NE(SwapExec("anything", true), 0);
}

}  // namespace

namespace {

// A directory on PATH with executables of the given names.
class EditorChoiceTest : public DosShellTest {
 protected:
  void SetUp() override {
    DosShellTest::SetUp();
    for (const char* var : {"PATH", "VISUAL", "EDITOR"}) {
      const char* v = getenv(var);
      saved_.emplace_back(var, v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(var);
    }
    setenv("PATH", dir_.c_str(), 1);
  }
  void TearDown() override {
    for (auto& [var, value] : saved_) {
      if (value) setenv(var.c_str(), value->c_str(), 1);
      else unsetenv(var.c_str());
    }
    DosShellTest::TearDown();
  }
  void Program(const std::string& name, const std::string& body = "exit 0") {
    std::ofstream(dir_ / name) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(dir_ / name, fs::perms::owner_all);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(EditorChoiceTest, EditExactlyThenVisualThenEditorThenPeltro) {
  struct Case {
    const char* what;
    std::vector<std::string> programs;
    const char* visual;
    const char* editor;
    std::string program;       // expected, under dir_
    std::string command_line;  // expected
  } cases[] = {
      {"the system's lower-case edit is not EDIT", {"edit", "peltro"}, nullptr, nullptr, "peltro", ""},
      {"EDIT by its exact name", {"EDIT", "peltro"}, "vi", nullptr, "EDIT", ""},
      {"VISUAL before EDITOR", {"peltro"}, "vi -n", "nano", "", "vi -n"},
      {"EDITOR when VISUAL is empty", {"peltro"}, "", "nano", "", "nano"},
      {"nothing at all", {}, nullptr, nullptr, "", ""},
  };
  for (const Case& c : cases) {
    for (const char* n : {"edit", "EDIT", "peltro"}) fs::remove(dir_ / n);
    for (const std::string& p : c.programs) Program(p);
    if (c.visual) setenv("VISUAL", c.visual, 1); else unsetenv("VISUAL");
    if (c.editor) setenv("EDITOR", c.editor, 1); else unsetenv("EDITOR");
    EditorLaunch e = FindEditor();
    EXPECT_EQ(e.program, c.program.empty() ? "" : (dir_ / c.program).string()) << c.what;
    EXPECT_EQ(e.command_line, c.command_line) << c.what;
  }
}

TEST_F(EditorChoiceTest, AnEditorThatCannotStartIsShownUntilAKey) {
  setenv("EDITOR", "no-such-editor-here", 1);
  std::string shown;
  OnFirstWait([&] { shown = Row(1); }, 'x');
  EditorCommand();
  EXPECT_NE(shown.find("Cannot start the editor no-such-editor-here"), std::string::npos) << shown;

  unsetenv("EDITOR");
  shown.clear();
  OnFirstWait([&] { shown = Row(1); }, 'x');
  EditorCommand();
  EXPECT_NE(shown.find("No editor: no EDIT on PATH, no VISUAL or EDITOR, no PELTRO"), std::string::npos) << shown;

  Program("EDIT", "echo ran > EDITED.TXT");
  EditorCommand();
  EXPECT_TRUE(fs::exists(dir_ / "EDITED.TXT"));
}

}  // namespace
