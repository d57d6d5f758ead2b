// Prompts and questions driven through injected keys.
#include "mordax/ui/prompts.h"

#include <gtest/gtest.h>

#include "mordax/ui/input.h"
#include "mordax/ui/message_line.h"
#include "mordax/ui/support.h"
#include "mordax/ui/text_window.h"
#include "mordax/ui/window_stack.h"
#include "platform/machine.h"

namespace {

using namespace plat::key;

class PromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetWindowStack();
    FullScreenWindow();
    TextAttr = kTerminalColor;
    m_.screen.Clear();
    MouseInUse = false;
    InitMouseLayer();
  }
  void Keys(std::initializer_list<uint16_t> keys) {
    for (uint16_t k : keys) m_.keyboard.Push(k);
  }
  void Type(const std::string& s) {
    for (char c : s) m_.keyboard.Push(static_cast<uint8_t>(c));
  }
  std::string Row1() { return m_.screen.RowText(0); }
  plat::Machine m_;
};

TEST_F(PromptTest, OfferedTextAndEditing) {
  struct Case {
    const char* what;
    std::string offered;
    std::vector<uint16_t> keys;
    bool result;
    std::string answer;
  };
  const uint16_t A = 'A', b = 'b', Del = 127;
  std::vector<Case> cases = {
      {"Enter keeps the offer", "MORDAX.DAT", {Enter}, true, "MORDAX.DAT"},
      {"a letter replaces the offer", "MORDAX.DAT", {A, Enter}, true, "A"},
      {"backspace edits the offer", "MORDAX.DAT", {Backspace, Backspace, Backspace, Enter}, true, "MORDAX."},
      {"delete works like backspace", "AB", {Del, b, Enter}, true, "Ab"},
      {"Esc gives false on a non-empty text", "MORDAX.DAT", {Esc}, false, "MORDAX.DAT"},
      {"Ctrl-C escapes too", "", {A, Ctrl('c')}, false, "A"},
      {"empty answer gives false", "X", {Backspace, Enter}, false, ""},
      {"function and cursor keys are ignored", "X", {F1, Left, Home, Enter}, true, "X"},
      {"backspace on empty text does nothing", "", {Backspace, A, Enter}, true, "A"},
  };
  for (const Case& c : cases) {
    m_.keyboard.Clear();
    for (uint16_t k : c.keys) m_.keyboard.Push(k);
    std::string text = c.offered;
    EXPECT_EQ(PromptLine("Enter name of file to save config: ", 45, text), c.result) << c.what;
    EXPECT_EQ(text, c.answer) << c.what;
    EXPECT_FALSE(m_.keyboard.HasKey()) << c.what;
  }
}

TEST_F(PromptTest, TypingBeyondTheMaximumIsIgnoredSilently) {
  Type("ABCDEFG");
  Keys({Enter});
  std::string text;
  EXPECT_TRUE(PromptLine("Name: ", 4, text));
  EXPECT_EQ(text, "ABCD");
  EXPECT_TRUE(m_.sound.Played().empty());
}

TEST_F(PromptTest, PromptIsDrawnOnRow1AndTheStatusLineComesBack) {
  m_.screen.SetCursor(10, 5);
  Type("xy");
  // Look at row 1 while the prompt waits for the Enter key.
  std::string during;
  struct Probe : plat::IdleSource {
    std::function<void()> f;
    void Service() override { f(); }
  } probe;
  probe.f = [&] {
    if (!m_.keyboard.HasKey() && during.empty()) {
      during = m_.screen.RowText(0);
      EXPECT_EQ(m_.screen.Get(0, 0).attr, kPromptColor);
      m_.keyboard.Push(Enter);
    }
  };
  m_.pump.Add(&probe);
  std::string text;
  EXPECT_TRUE(PromptLine("Enter name: ", 45, text));
  m_.pump.Remove(&probe);
  EXPECT_EQ(during.substr(0, 14), "Enter name: xy");
  EXPECT_EQ(Row1(), PadRight(kStatusLineText, 80));
  EXPECT_EQ(m_.screen.CursorRow(), 10);
  EXPECT_EQ(m_.screen.CursorCol(), 5);
}

TEST_F(PromptTest, AskYesNoAnswers) {
  struct Case {
    const char* what;
    char def;
    uint16_t key;
    bool result;
  };
  std::vector<Case> cases = {
      {"Enter takes default N", 'N', Enter, false}, {"Enter takes default Y", 'Y', Enter, true},
      {"y is yes", 'N', 'y', true},                 {"Y is yes", 'N', 'Y', true},
      {"n is no", 'Y', 'n', false},                 {"other letter is no", 'Y', 'q', false},
      {"Esc is no", 'Y', Esc, false},               {"function key gives no letter", 'Y', F1, false},
  };
  for (const Case& c : cases) {
    m_.keyboard.Clear();
    m_.keyboard.Push(c.key);
    EXPECT_EQ(AskYesNo("Do you really want to quit? ", c.def), c.result) << c.what;
    EXPECT_FALSE(m_.keyboard.HasKey()) << c.what;
    EXPECT_EQ(Row1(), PadRight(kStatusLineText, 80)) << c.what;
  }
}

TEST_F(PromptTest, AskYesNoShowsQuestionAndDefault) {
  std::string during;
  int cursor_col = -1;
  struct Probe : plat::IdleSource {
    std::function<void()> f;
    void Service() override { f(); }
  } probe;
  probe.f = [&] {
    if (during.empty()) {
      during = m_.screen.RowText(0);
      cursor_col = m_.screen.CursorCol();
      EXPECT_EQ(m_.screen.Get(0, 0).attr, kPromptColor);
      EXPECT_EQ(m_.screen.Get(0, 29).attr, kMessageColor);
      m_.keyboard.Push('y');
    }
  };
  m_.pump.Add(&probe);
  EXPECT_TRUE(AskYesNo("Do you really want to quit? ", 'Y'));
  m_.pump.Remove(&probe);
  EXPECT_EQ(during.substr(0, 31), "Do you really want to quit? [Y]");
  EXPECT_EQ(cursor_col, 29);  // on the default letter
}

TEST_F(PromptTest, MouseClicksWithTheMouseInUse) {
  m_.mouse.SetPresent(true);
  InitMouseLayer();
  ASSERT_TRUE(MouseInUse);
  // Right button means the default in a question.
  m_.mouse.Report(10, 10, plat::kMouseRight);
  m_.mouse.Report(10, 10, 0);
  EXPECT_TRUE(AskYesNo("Hangup modem? ", 'Y'));
  m_.mouse.Report(10, 10, plat::kMouseLeft);
  m_.mouse.Report(10, 10, 0);
  EXPECT_FALSE(AskYesNo("Hangup modem? ", 'N'));
  // A left click counts as Enter in a prompt.
  Type("AB");
  m_.mouse.Report(3, 3, plat::kMouseLeft);
  m_.mouse.Report(3, 3, 0);
  std::string text;
  // Keys come first here because they were queued first in the real order too.
  EXPECT_TRUE(PromptLine("Name: ", 10, text));
  EXPECT_EQ(text, "AB");
  EXPECT_FALSE(MouseButtonWaiting());
  MouseInUse = false;
}

}  // namespace
