#include "mordax/ui/menu_bar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/support/key_script.h"
#include "mordax/ui/input.h"
#include "mordax/ui/window_stack.h"
#include "platform/keyboard.h"
#include "platform/machine.h"

using namespace plat::key;

namespace {

// A small tree: File (box: Open, Save, Recent (box: One, Two)), Edit (no box), Quit.
class MenuBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetWindowStack();
    FullScreenWindow();
    MouseInUse = false;
    InitMouseLayer();
    MenuItem& file = bar_.AddBarItem("File", 2, 1, 1, "file help");
    bar_.AddBarItem("Edit", 10, 2, 2, "edit help");
    bar_.AddBarItem("Quit", 20, 1, 3);
    MenuBox& box = bar_.AddBox(file, 3, 4, 12, 6);
    bar_.AddItem(box, "Open", 1, 1, 10, "open help");
    bar_.AddItem(box, "Save", 2, 1, 11);
    MenuItem& recent = bar_.AddItem(box, "Recent", 3, 1, 12, "recent help");
    MenuBox& sub = bar_.AddBox(recent, 14, 6, 20, 7);
    bar_.AddItem(sub, "One", 1, 1, 20);
    bar_.AddItem(sub, "Two", 2, 2, 21, "two help");
    bar_.SetHighlightHook([this](const MenuItem& item) { helps_.push_back(item.help); });
  }
  int Run(int open_on, bool expect_chosen = true) {
    int chosen = -1;
    EXPECT_EQ(bar_.Run(open_on, chosen), expect_chosen);
    EXPECT_EQ(keys_.Starved(), 0);
    return chosen;
  }
  std::string Row(int row1) { return m_.screen.RowText(row1 - 1); }

  plat::Machine m_;
  KeyScript keys_{m_};
  MenuBar bar_{2, 2, 79, " Test "};
  std::vector<std::string> helps_;
};

TEST_F(MenuBarTest, KeysAndLettersChoose) {
  struct Case {
    std::vector<uint16_t> keys;
    int open_on, chosen;
  } cases[] = {
      {{Enter, Down, Enter}, 1, 11},       // File opens, Save
      {{'f', 's'}, 2, 11},                 // letters, either case
      {{'d'}, 1, 2},                       // Edit's letter is its second character
      {{Right, Right, Enter}, 1, 3},       // along the bar to Quit
      {{Left, Enter}, 1, 3},               // the bar wraps
      {{Enter}, 21, 21},                   // opened on an item two boxes down
      {{Left, Up, Enter}, 21, 11},         // Left closes the inner box
      {{Esc, Esc, Right, Enter}, 20, 2},   // Esc closes one box at a time
      {{Right}, 10, -1},                   // Right in a box moves to the next bar item (no box there)
  };
  for (const Case& c : cases) {
    std::vector<uint16_t> keys = c.keys;
    if (c.chosen == -1) keys.push_back(Enter);
    for (uint16_t k : keys) m_.keyboard.Push(k);
    int chosen = Run(c.open_on);
    EXPECT_EQ(chosen, c.chosen == -1 ? 2 : c.chosen) << c.open_on;
    while (m_.keyboard.HasKey()) m_.keyboard.Take();
  }
}

TEST_F(MenuBarTest, EscOnTheBarLeavesAndTheScreenComesBack) {
  for (int r = 1; r <= 8; ++r) FastWrite(std::string(80, char('a' + r)), r, 1, 0x07);
  std::vector<std::string> before;
  for (int r = 1; r <= 8; ++r) before.push_back(Row(r));
  keys_.Then(
      [&] {
        EXPECT_NE(Row(1).find(" Test "), std::string::npos);
        EXPECT_NE(Row(6).find("Recent"), std::string::npos);
        EXPECT_NE(Row(7).find("Two"), std::string::npos);
      },
      {Esc, Esc, Esc});
  Run(21, false);
  for (int r = 1; r <= 8; ++r) EXPECT_EQ(Row(r), before[size_t(r - 1)]) << r;
}

TEST_F(MenuBarTest, HighlightHookFollowsTheHighlight) {
  m_.keyboard.Push(Down);   // opens File's box: Open
  m_.keyboard.Push(Down);   // Save
  m_.keyboard.Push(Esc);
  m_.keyboard.Push(Right);  // Edit
  m_.keyboard.Push(Enter);
  EXPECT_EQ(Run(1), 2);
  EXPECT_EQ(helps_, (std::vector<std::string>{"file help", "open help", "", "file help", "edit help"}));
}

TEST_F(MenuBarTest, MouseClicksAndTheRightButton) {
  m_.mouse.SetPresent(true);
  InitMouseLayer();
  bar_.EnableMouse(true);
  auto click = [&](int col, int row, uint8_t button = plat::kMouseLeft) {
    m_.mouse.Report(col, row, button);
    m_.mouse.Report(col, row, 0);
  };
  keys_.Then([&] { click(3, 2); }, {})  // File
      .When([&] { return Row(6).find("Recent") != std::string::npos; }, [&] { click(5, 6); }, {})
      .When([&] { return Row(7).find("Two") != std::string::npos; }, [&] { click(15, 7); }, {});
  EXPECT_EQ(Run(1), 21);
  keys_.Then([&] { click(50, 20, plat::kMouseRight); }, {});
  Run(1, false);
  MouseInUse = false;
}

TEST_F(MenuBarTest, BoxOffTheScreenIsRefused) {
  MenuBar bad(2, 2, 79, "");
  MenuItem& item = bad.AddBarItem("X", 1, 1, 1);
  MenuBox& box = bad.AddBox(item, 70, 24, 80, 25);
  bad.AddItem(box, "Y", 1, 1, 2);
  EXPECT_EQ(bad.Check(), kMenuBadBox);
  int chosen = -1;
  EXPECT_FALSE(bad.Run(1, chosen));
  EXPECT_EQ(bar_.Check(), 0);
}

}  // namespace
