// The real mordax binary under ANSI-BBS on a telnet line to a board that
// sends what today's boards send (mouse reports, cursor, iCE colour and font
// sequences, art drawn to the right edge with auto-wrap off): the logon in
// tests/fixtures/ansi draws without one stray character.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/tcp_peer.h"
#include "support/tmux_session.h"

namespace {

namespace fs = std::filesystem;

const std::string kMordax = TV_BINARY_DIR "/bin/mordax";
const std::string kFixtures = TV_FIXTURES_DIR "/ansi/";

TEST(AnsiBbsE2E, AModernBoardsLogonDrawsWithoutStrayCharacters) {
  const fs::path dir = e2e::MakeTestDir("mordax_ansi_e2e");
  const std::string logon = e2e::Slurp(kFixtures + "MYSTIC.ANS");
  ASSERT_FALSE(logon.empty());
  // Up to the cursor's return, then the rest.
  const size_t split = logon.find("\x1b[1 q");
  ASSERT_NE(split, std::string::npos);
  e2e::TcpPeer board;
  ASSERT_NE(board.port(), 0);
  e2e::TmuxSession s;
  e2e::SessionOptions o;
  o.dir = dir.string();
  o.env = {{"MORDAX_LOCK_DIR", dir.string()}, {"MORDAX_COM1", "telnet:127.0.0.1:" + std::to_string(board.port())}};
  ASSERT_TRUE(s.Start({kMordax}, o)) << s.last_error();
  ASSERT_TRUE(board.Accept(8000));
  ASSERT_TRUE(s.WaitForText("Phone number list.", 8000)) << s.Capture();
  ASSERT_TRUE(s.SendKeys({"Escape"}));
  ASSERT_TRUE(s.WaitForText("F10=Menu", 8000)) << s.Capture();

  board.Send(logon.substr(0, split));
  ASSERT_TRUE(s.WaitForText("Messages waiting: 0")) << s.Capture();
  EXPECT_EQ(s.Format("#{cursor_flag}"), "0") << "the board hid the cursor";
  board.Send(logon.substr(split));
  ASSERT_TRUE(s.WaitForText("Login:")) << s.Capture();
  EXPECT_EQ(s.Format("#{cursor_flag}"), "1");

  std::vector<std::string> lines = s.Lines();
  ASSERT_GE(lines.size(), 25u);
  // The frame's right edge is in the last column, with no wrapped blank line under it.
  const std::string top = "\xE2\x95\x94", side = "\xE2\x95\x91", bottom = "\xE2\x95\x9A", corner = "\xE2\x95\x97";
  EXPECT_EQ(lines[1].substr(0, 3), top) << s.Capture();
  EXPECT_EQ(lines[1].substr(lines[1].size() - 3), corner) << s.Capture();
  EXPECT_EQ(lines[2].substr(0, 3), side) << s.Capture();
  EXPECT_NE(lines[2].find("Tessvaldrine Test Board  -  a logon as Mystic BBS sends it"), std::string::npos);
  EXPECT_EQ(lines[3].substr(0, 3), bottom) << s.Capture();
  EXPECT_EQ(lines[4], " iCE colours are on") << s.Capture();
  EXPECT_EQ(lines[6], "Nodes online: 2");
  EXPECT_EQ(lines[10], "Login:");
  // Not one character of a sequence anywhere in the terminal.
  for (size_t row = 1; row < lines.size(); ++row) {
    EXPECT_EQ(lines[row].find('['), std::string::npos) << "row " << row << ": " << lines[row];
    EXPECT_EQ(lines[row].find(" D"), std::string::npos) << "row " << row << ": " << lines[row];
  }
  s.Kill();
  e2e::RemoveTestDir(dir.string());
}

}  // namespace
