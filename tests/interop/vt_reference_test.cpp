// Linux programs under TERM=xterm on the far end of a pseudo-terminal: the VT
// emulation's screen must be what an independent emulator (tmux) makes of the
// same bytes, at every point where the program waits for the user.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/vt_reference.h"

namespace fs = std::filesystem;

namespace {

bool Have(const char* program) {
  std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

struct VtReference : testing::Test {
  std::string dir;
  int checkpoints = 0;
  vtref::Size size;

  void SetUp() override {
    char tmpl[] = "/tmp/vtref-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }

  void WriteLines(const std::string& name, int count, const std::string& prefix) {
    std::ofstream out(dir + "/" + name);
    for (int i = 1; i <= count; ++i) out << prefix << i << (i % 7 == 0 ? "\twith a tab" : "") << "\n";
  }

  static bool Showing(vtref::PtyProgram& p, const std::string& text) {
    for (const std::string& line : p.Screen())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  // Our screen against tmux's for everything received so far.
  void ExpectSameAsTmux(vtref::PtyProgram& p, const std::string& where) {
    ++checkpoints;
    vtref::ReferenceScreen ref = vtref::PlayToTmux(p.recording(), dir, size);
    ASSERT_EQ(ref.error, "") << where;
    EXPECT_EQ(vtref::Differences(p.Screen(), ref.lines), "") << where;
    EXPECT_EQ(p.CursorRow(), ref.cursor_row) << where;
    EXPECT_EQ(p.CursorCol(), ref.cursor_col) << where;
  }
};

// The real programs at the designed terminal window's 80x24 and in a larger window.
struct VtReferenceSized : VtReference, testing::WithParamInterface<vtref::Size> {
  void SetUp() override {
    VtReference::SetUp();
    size = GetParam();
  }
};
INSTANTIATE_TEST_SUITE_P(Sizes, VtReferenceSized, testing::Values(vtref::Size{80, 24}, vtref::Size{132, 40}),
                         [](const auto& info) {
                           return std::to_string(info.param.cols) + "x" + std::to_string(info.param.rows);
                         });

TEST_P(VtReferenceSized, BashWithBracketedPasteAndWrappedLines) {
  vtref::PtyProgram bash({"bash", "--norc", "--noprofile", "-i"}, dir, {"PS1=$ ", "INPUTRC=/dev/null"}, size);
  ASSERT_TRUE(bash.started());
  bash.Settle();
  bash.Type("echo hello; printf 'a\\tb\\tc\\n'\r");
  bash.Settle();
  // bash asks for bracketed paste around every prompt; none of it may show.
  EXPECT_NE(bash.recording().find("\x1b[?2004h"), std::string::npos);
  EXPECT_TRUE(bash.vt().Mode(VtMode::kBracketedPaste));
  for (const std::string& line : bash.Screen()) EXPECT_EQ(line.find("[?2004"), std::string::npos) << line;
  // A command line longer than the screen wraps; then editing keys move through it.
  bash.Type("echo " + std::string(100, 'w') + "\x1b[D\x1b[D\x1b[H#\x1b[F");
  bash.Settle();
  ExpectSameAsTmux(bash, "long command line");
  bash.Type("\r");
  bash.Settle();
  bash.Type("printf '\\033[31mred\\033[0m \\xe2\\x94\\x80\\xc3\\xa9\\n'\r");
  bash.Settle();
  ExpectSameAsTmux(bash, "after the commands");
  bash.Type("exit\r");
  EXPECT_EQ(bash.Wait(), 0);
}

TEST_P(VtReferenceSized, LsColumnsAlignedByTabs) {
  for (int i = 0; i < 40; ++i) std::ofstream(dir + "/" + std::string(1 + (i * 7) % 13, static_cast<char>('a' + i % 26)) + std::to_string(i));
  vtref::PtyProgram ls({"ls", "-C"}, dir, {}, size);
  ASSERT_TRUE(ls.started());
  EXPECT_EQ(ls.Wait(), 0);
  EXPECT_NE(ls.recording().find('\t'), std::string::npos) << "ls no longer aligns with tabs";
  ExpectSameAsTmux(ls, "ls -C");
}

TEST_P(VtReferenceSized, NanoEditing) {
  if (!Have("nano")) GTEST_SKIP() << "nano is not installed (scripts/setup.sh installs it)";
  WriteLines("notes.txt", 60, "line ");
  vtref::PtyProgram nano({"nano", "-I", "notes.txt"}, dir, {}, size);
  ASSERT_TRUE(nano.started());
  nano.Settle();
  ExpectSameAsTmux(nano, "nano opened");
  nano.Type("\x1b[6~\x1b[6~");  // PgDn twice
  nano.Settle();
  ExpectSameAsTmux(nano, "nano after PgDn");
  nano.Type("typed text\x0b\x0b\x1b[A\x1b[A\x1b[5~");  // type, cut two lines, up, PgUp
  nano.Settle();
  ExpectSameAsTmux(nano, "nano after editing");
  nano.Type("\x18n");  // Ctrl-X, do not save
  EXPECT_EQ(nano.Wait(), 0);
}

TEST_P(VtReferenceSized, VimInsertAndDeleteLines) {
  WriteLines("data.txt", 120, "row ");
  vtref::PtyProgram vim({"vim", "-u", "NONE", "-i", "NONE", "-N", "-n", "data.txt"}, dir, {}, size);
  ASSERT_TRUE(vim.started());
  vim.Settle(600);
  ExpectSameAsTmux(vim, "vim opened");
  vim.Type("50G\x15");  // Ctrl-U: half a page back, by inserting lines at the top
  vim.Settle();
  ExpectSameAsTmux(vim, "vim after Ctrl-U");
  vim.Type("dd3ddOa new line\x1b");
  vim.Settle();
  ExpectSameAsTmux(vim, "vim after deleting and opening lines");
  vim.Type("\x04\x04\x19\x19");  // Ctrl-D twice, Ctrl-Y twice
  vim.Settle();
  ExpectSameAsTmux(vim, "vim after scrolling");
  vim.Type(":q!\r");
  EXPECT_EQ(vim.Wait(), 0);
}

TEST_P(VtReferenceSized, LessPaging) {
  WriteLines("long.txt", 300, "entry number ");
  vtref::PtyProgram less({"less", "long.txt"}, dir, {"LESS=", "LESSHISTFILE=-"}, size);
  ASSERT_TRUE(less.started());
  less.Settle();
  ExpectSameAsTmux(less, "less opened");
  less.Type(" b\x1b[B\x1b[B");
  less.Settle();
  ExpectSameAsTmux(less, "less after paging");
  less.Type("/number 150\r");
  less.Settle();
  ExpectSameAsTmux(less, "less after a search");
  less.Type("q");
  EXPECT_EQ(less.Wait(), 0);
}

TEST_P(VtReferenceSized, TopRefreshing) {
  vtref::PtyProgram top({"top", "-d", "0.3"}, dir, {}, size);
  ASSERT_TRUE(top.started());
  top.Settle(200, 1500);
  top.Settle(100, 1000);
  ExpectSameAsTmux(top, "top running");
  top.Type("q");
  EXPECT_EQ(top.Wait(), 0);
  ExpectSameAsTmux(top, "after top");
}

TEST_P(VtReferenceSized, HtopRunning) {
  if (!Have("htop")) GTEST_SKIP() << "htop is not installed (scripts/setup.sh installs it)";
  vtref::PtyProgram htop({"htop", "-d", "5"}, dir, {}, size);
  ASSERT_TRUE(htop.started());
  htop.Settle(600);
  ASSERT_TRUE(Showing(htop, "F10Quit"));
  ExpectSameAsTmux(htop, "htop running");
  htop.Type("\x1b[21~");  // F10 quits
  EXPECT_EQ(htop.Wait(), 0);
}

TEST_P(VtReferenceSized, McPanelsAndMenu) {
  if (!Have("mc")) GTEST_SKIP() << "mc is not installed (scripts/setup.sh installs it)";
  for (int i = 0; i < 30; ++i) std::ofstream(dir + "/file" + std::to_string(i) + ".txt") << i;
  vtref::PtyProgram mc({"mc", "-u", "-X", dir, dir}, dir, {}, size);
  ASSERT_TRUE(mc.started());
  mc.Settle(800);
  ASSERT_TRUE(Showing(mc, "file12.txt"));
  ExpectSameAsTmux(mc, "mc opened");
  mc.Type("\x1b[B\x1b[B\x1b[B\t\x1b[6~");  // down, the other panel, PgDn
  mc.Settle(500);
  ExpectSameAsTmux(mc, "mc after moving");
  mc.Type("\x1b[20~");  // F9: the menu bar
  mc.Settle(500);
  ExpectSameAsTmux(mc, "mc menu");
  mc.Type("\x1b\x1b");  // the menu closes
  mc.Settle(500);
  ExpectSameAsTmux(mc, "mc after the menu");
  mc.Wait(1000);  // (ended when the time is up)
}

// vttest's own pictures: every screen of its cursor-movement and
// screen-feature tests, up to the menu again.
TEST_F(VtReference, VttestCursorMovementsAndScreenFeatures) {
  if (!Have("vttest")) GTEST_SKIP() << "vttest is not installed (scripts/setup.sh installs it)";
  vtref::PtyProgram vttest({"vttest"}, dir);
  ASSERT_TRUE(vttest.started());
  vttest.Settle(500);
  ExpectSameAsTmux(vttest, "vttest menu");
  auto at_menu = [&] {
    for (const std::string& line : vttest.Screen())
      if (line.find("Enter choice number") != std::string::npos) return true;
    return false;
  };
  for (const char* test : {"1", "2"}) {
    vttest.Type(std::string(test) + "\r");
    int screens = 0;
    for (; screens < 30; ++screens) {
      vttest.Settle(400);
      if (screens == 0 && std::string(test) == "1") {
        // The first picture: a border of *'s and +'s and a frame of E's in the middle.
        std::vector<std::string> s = vttest.Screen();
        EXPECT_EQ(s[0], std::string(80, '*'));
        EXPECT_EQ(s[1], "*" + std::string(78, '+') + "*");
        EXPECT_EQ(s[23], std::string(80, '*'));
        EXPECT_EQ(s[8], "*+        " + std::string(60, 'E') + "        +*");
      }
      if (at_menu()) break;
      // A 132-column picture has no right drawing on 80 columns, ours or tmux's.
      const std::string& r = vttest.recording();
      const bool wide = r.rfind("\x1b[?3h") != std::string::npos &&
                        (r.rfind("\x1b[?3l") == std::string::npos || r.rfind("\x1b[?3l") < r.rfind("\x1b[?3h"));
      std::vector<std::string> shown = vttest.Screen();
      auto showing = [&](const char* text) {
        for (const std::string& line : shown)
          if (line.find(text) != std::string::npos) return true;
        return false;
      };
      if (showing("Test of autowrap, mixing control and print characters")) {
        // tmux takes a backspace from the pending-wrap position to the last
        // column, where a VT goes to the one before it; so this picture is
        // checked as vttest describes it: the letters in order down both margins.
        ASSERT_GE(shown.size(), 20u);
        for (int row = 2; row < 20; ++row) {
          std::string expected = std::string(1, static_cast<char>('I' + row - 2)) + std::string(78, ' ') +
                                 static_cast<char>('i' + row - 2);
          EXPECT_EQ(shown[static_cast<size_t>(row)], expected) << "row " << row + 1;
        }
      } else if (showing("Origin mode test. This line should be at the bottom of the screen.")) {
        // tmux draws this line at the top; vttest says where it belongs.
        EXPECT_EQ(shown[23], "Origin mode test. This line should be at the bottom of the screen.");
      } else if (!wide) {
        ExpectSameAsTmux(vttest, "vttest " + std::string(test) + ", screen " + std::to_string(screens + 1));
      }
      vttest.Type("\r");
    }
    EXPECT_GE(screens, 3) << "test " << test;
    EXPECT_TRUE(at_menu()) << "test " << test << " did not come back to the menu";
  }
  vttest.Type("0\r");
  vttest.Wait();
}

}  // namespace
