// The tmux harness proven on a small program built on the platform layer:
// what it draws, the keys it gets through a real terminal, and the terminal
// it leaves behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "support/tmux_session.h"

namespace {

bool HasWord(const std::string& text, const std::string& word) {
  size_t pos = 0;
  while ((pos = text.find(word, pos)) != std::string::npos) {
    bool start = pos == 0 || text[pos - 1] == ' ' || text[pos - 1] == '\n';
    bool end = pos + word.size() == text.size() || text[pos + word.size()] == ' ' ||
               text[pos + word.size()] == '\n' || text[pos + word.size()] == ';';
    if (start && end) return true;
    pos += word.size();
  }
  return false;
}

// Runs the demo, then shows its exit status and the terminal modes it left,
// and waits for Enter, so the pane's modes can be read while it is alive.
std::vector<std::string> DemoThenStty() {
  return {"/bin/sh", "-c",
          R"("$0"; echo "EXIT=$?"; stty -a | tr ' ;' '\n\n' | grep -x -E -e '-?(icanon|echo|isig)'; read x)",
          TV_PLATFORM_DEMO};
}

// The terminal as a shell finds it after the program.
void ExpectCleanTerminal(e2e::TmuxSession& s, const std::string& exit_line) {
  ASSERT_TRUE(s.WaitForText(exit_line)) << s.Capture();
  ASSERT_TRUE(s.WaitForText("isig")) << s.Capture();
  std::string screen = s.Capture();
  EXPECT_EQ(screen.find("Platform"), std::string::npos) << screen;  // back on the main screen
  EXPECT_TRUE(HasWord(screen, "icanon")) << screen;
  EXPECT_TRUE(HasWord(screen, "echo")) << screen;
  EXPECT_TRUE(HasWord(screen, "isig")) << screen;
  EXPECT_EQ(s.Format("#{alternate_on}"), "0");
  EXPECT_EQ(s.Format("#{mouse_any_flag}"), "0");
  EXPECT_EQ(s.Format("#{mouse_sgr_flag}"), "0");
  EXPECT_EQ(s.Format("#{cursor_flag}"), "1");
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  EXPECT_EQ(s.WaitForExit(), 0) << s.Capture();
}

TEST(PlatformDemoE2E, DrawsBoxAndCp437InColour) {
  e2e::TmuxSession s;
  ASSERT_TRUE(s.Start(DemoThenStty())) << s.last_error();
  ASSERT_TRUE(s.WaitForText("Ready")) << s.Capture();
  auto lines = s.Lines();
  ASSERT_GE(lines.size(), 9u);
  EXPECT_EQ(lines[2].substr(0, 10), "          ");
  EXPECT_NE(lines[2].find("\u2554\u2550 Platform \u2550"), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find("\u2557"), std::string::npos);
  EXPECT_NE(lines[4].find("\u2551 CP437: \u263A\u263B\u2665 \u00e9t\u00e9 \u2591\u2592\u2593 \u03b1\u00df\u03c0 \u00a3"),
            std::string::npos)
      << lines[4];
  EXPECT_NE(lines[8].find("\u255A\u2550"), std::string::npos) << lines[8];
  // The bottom-right cell is drawn and nothing scrolled.
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_EQ(lines[24], std::string(79, ' ') + "\u2666");
  EXPECT_EQ(lines[0].substr(0, 5), "Ready");
  // Bright white on blue inside the box, bright green for "Ready".
  std::string colours = s.Capture(true);
  EXPECT_NE(colours.find("44m"), std::string::npos) << colours;
  EXPECT_NE(colours.find("92m"), std::string::npos) << colours;
  EXPECT_EQ(s.Format("#{alternate_on}"), "1");
  EXPECT_EQ(s.Format("#{cursor_flag}"), "0");     // the program hid the cursor
  EXPECT_EQ(s.Format("#{mouse_sgr_flag}"), "1");  // it asked for the mouse
}

TEST(PlatformDemoE2E, KeysArriveAsBiosKeyWords) {
  e2e::TmuxSession s;
  ASSERT_TRUE(s.Start({TV_PLATFORM_DEMO})) << s.last_error();
  ASSERT_TRUE(s.WaitForText("Ready"));
  struct Case {
    std::vector<std::string> keys;
    const char* text;  // literal text instead, when keys is empty
    const char* shown;
  } cases[] = {
      {{"F1"}, nullptr, "Key 3B00 shift 00"},     {{"S-F1"}, nullptr, "Key 5400 shift 02"},
      {{"F12"}, nullptr, "Key 8600 shift 00"},    {{"C-Left"}, nullptr, "Key 7300 shift 04"},
      {{"NPage"}, nullptr, "Key 5100 shift 00"},  {{"M-f"}, nullptr, "Key 2100 shift 08"},
      {{"Escape"}, nullptr, "Key 011B shift 00"}, {{"Enter"}, nullptr, "Key 1C0D shift 00"},
      {{"BSpace"}, nullptr, "Key 0E08 shift 00"}, {{"C-a"}, nullptr, "Key 1E01 shift 04"},
      {{}, "A", "Key 1E41 shift 02"},             {{}, "\u00e9", "Key 0082 shift 00"},
  };
  for (const auto& c : cases) {
    if (c.keys.empty())
      ASSERT_TRUE(s.SendText(c.text));
    else
      ASSERT_TRUE(s.SendKeys(c.keys));
    EXPECT_TRUE(s.WaitForText(c.shown)) << c.shown << "\n" << s.Capture();
  }
  // A mouse report as the terminal sends it (SGR form, 1-based cells).
  ASSERT_TRUE(s.SendText("\x1b[<0;5;6M"));
  EXPECT_TRUE(s.WaitForText("Mouse 5,6 events 02 buttons 01")) << s.Capture();
  ASSERT_TRUE(s.SendText("\x1b[<0;5;6m"));
  EXPECT_TRUE(s.WaitForText("Mouse 5,6 events 04 buttons 00")) << s.Capture();

  // Esc and then a letter, sent one after the other at once: two keys, not Alt.
  ASSERT_TRUE(s.SendKeys({"Escape"}));
  ASSERT_TRUE(s.SendText("y"));
  EXPECT_TRUE(s.WaitForText("Key 1579 shift 00")) << s.Capture();
  ASSERT_TRUE(s.SendKeys({"C-\\"}));
  EXPECT_TRUE(s.WaitForText("Break")) << s.Capture();
  ASSERT_TRUE(s.SendText("q"));
  EXPECT_EQ(s.WaitForExit(), 3);
}

TEST(PlatformDemoE2E, LeavesTheTerminalClean) {
  e2e::TmuxSession s;
  ASSERT_TRUE(s.Start(DemoThenStty())) << s.last_error();
  ASSERT_TRUE(s.WaitForText("Ready"));
  ASSERT_TRUE(s.SendKeys({"M-x"}));
  ExpectCleanTerminal(s, "EXIT=0");
}

TEST(PlatformDemoE2E, TerminationSignalLeavesTheTerminalClean) {
  e2e::TmuxSession s;
  ASSERT_TRUE(s.Start(DemoThenStty())) << s.last_error();
  ASSERT_TRUE(s.WaitForText("Ready"));
  std::string screen = s.Capture();
  size_t at = screen.find("PID ");
  ASSERT_NE(at, std::string::npos) << screen;
  int pid = std::stoi(screen.substr(at + 4));
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  ExpectCleanTerminal(s, "EXIT=" + std::to_string(128 + SIGTERM));
}

TEST(PlatformDemoE2E, SmallTerminalGetsANoticeUntilItGrows) {
  e2e::TmuxSession s;
  e2e::SessionOptions small;
  small.cols = 60;
  small.rows = 20;
  ASSERT_TRUE(s.Start({TV_PLATFORM_DEMO}, small)) << s.last_error();
  ASSERT_TRUE(s.WaitForText("80x25")) << s.Capture();
  EXPECT_EQ(s.Capture().find("Ready"), std::string::npos);
  ASSERT_EQ(s.Format("#{pane_dead}"), "0");  // no crash
  // Growing the window redraws the screen.
  ASSERT_TRUE(s.Resize(80, 25)) << s.last_error();
  EXPECT_TRUE(s.WaitForText("Ready")) << s.Capture();
}

}  // namespace
