// Generated streams of the edits full-screen programs make, played to tmux,
// to libvterm and to the VT emulation: where the two references agree, the
// emulation must agree cell for cell and on the cursor. Where they disagree,
// xterm decides, and the streams keep out of the case:
// - insert/delete lines: tmux and libvterm leave the cursor's column, xterm
//   (as DEC's VT102) puts it at the left margin, as we do; a CR follows them;
// - character edits and CUU/CUD on a row outside the scrolling region:
//   libvterm leaves them to the region's rows, xterm and tmux do not; the
//   streams make them only while no region is set;
// - a cursor restore with nothing saved on the current screen, and the
//   alternate screen entered or left twice: xterm keeps a saved cursor for
//   each screen; the streams save before they restore, and go in and out in turn;
// - an erase, insert or delete of characters while a wrap is pending at the
//   right edge: tmux leaves the last cell, libvterm and xterm (whose cursor
//   is on it) change it, as we do; a seed that meets it stops the first test.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "support/vt_reference.h"
#include "support/vt_streams.h"

namespace {

namespace fs = std::filesystem;

bool SameScreen(const vtref::ReferenceScreen& a, const vtref::ReferenceScreen& b) {
  return vtref::Differences(a.lines, b.lines).empty() && a.cursor_row == b.cursor_row &&
         a.cursor_col == b.cursor_col;
}

std::string Cursor(const vtref::ReferenceScreen& s) {
  return "(" + std::to_string(s.cursor_row) + "," + std::to_string(s.cursor_col) + ")";
}

// The stream's bytes, readable in a failure message.
std::string Shown(const std::string& bytes) {
  std::string out;
  for (char c : bytes) {
    if (c == '\x1b') out += "\\e";
    else if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\b') out += "\\b";
    else out.push_back(c);
  }
  return out;
}

struct VtGenerated : testing::Test {
  std::string dir;
  void SetUp() override {
    char tmpl[] = "/tmp/vtgen-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }
};

// Each stream's last screen from all three.
TEST_F(VtGenerated, EditsAgreeWithTmuxAndLibvterm) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    const std::string stream = vtref::EditStream(seed, 40);
    vtref::ReferenceScreen tmux = vtref::PlayToTmux(stream, dir);
    ASSERT_EQ(tmux.error, "");
    vtref::ReferenceScreen libvterm = vtref::PlayToLibvterm(stream);
    vtref::ReferenceScreen ours = vtref::PlayToVtEmulator(stream);
    const std::string where = "seed " + std::to_string(seed) + ": " + Shown(stream);
    ASSERT_TRUE(SameScreen(tmux, libvterm))
        << "the references disagree (a case to name), " << where << "\n"
        << vtref::Differences(libvterm.lines, tmux.lines) << " cursor libvterm " << Cursor(libvterm) << " tmux "
        << Cursor(tmux);
    EXPECT_EQ(vtref::Differences(ours.lines, tmux.lines), "") << where;
    EXPECT_EQ(Cursor(ours), Cursor(tmux)) << where;
  }
}

// After every edit of many more streams against libvterm, which is quick; a
// difference is then played to tmux too, to tell our fault from a case the
// references disagree on.
TEST_F(VtGenerated, EveryEditAgreesWithLibvterm) {
  int failures = 0;
  for (uint32_t seed = 1000; seed < 1300 && failures < 3; ++seed) {
    for (int edits = 1; edits <= 40; ++edits) {
      const std::string stream = vtref::EditStream(seed, edits);
      vtref::ReferenceScreen libvterm = vtref::PlayToLibvterm(stream);
      vtref::ReferenceScreen ours = vtref::PlayToVtEmulator(stream);
      if (SameScreen(ours, libvterm)) continue;
      ++failures;
      const std::string before = vtref::EditStream(seed, edits - 1);
      vtref::ReferenceScreen tmux = vtref::PlayToTmux(stream, dir);
      ADD_FAILURE() << (SameScreen(tmux, libvterm) ? "ours differs from both references"
                                                   : "the references disagree (a case to name)")
                    << ", seed " << seed << " after " << Shown(before) << "\n the edit " << Shown(stream.substr(before.size()))
                    << "\n" << vtref::Differences(ours.lines, libvterm.lines) << " cursor ours " << Cursor(ours)
                    << " libvterm " << Cursor(libvterm) << " tmux " << Cursor(tmux);
      break;
    }
  }
}

}  // namespace
