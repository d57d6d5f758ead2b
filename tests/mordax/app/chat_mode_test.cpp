// Chat mode over the terminal: the two windows, where received and typed
// characters go, and the settings put back afterwards.
#include "mordax/app/chat_mode.h"

#include <gtest/gtest.h>

#include "mordax/app/terminal_loop.h"
#include "mordax/ui/window_stack.h"
#include "support/terminal_fixture.h"

namespace {

class ChatModeTest : public TerminalFixture {
 protected:
  void SetUp() override {
    TerminalFixture::SetUp();
    InstallChatHooks();
  }
  void TearDown() override {
    if (ChatMode) ToggleChat();
    TerminalFixture::TearDown();
  }
};

TEST_F(ChatModeTest, SplitsTheScreenAndPutsTheSettingsBack) {
  AddLineFeed = false;
  LocalEcho = false;
  ToggleChat();
  ASSERT_TRUE(ChatMode);
  EXPECT_TRUE(AddLineFeed);
  EXPECT_TRUE(LocalEcho);
  EXPECT_EQ(WindowDepth(), 2);
  EXPECT_NE(Row(3).find("Receive"), std::string::npos);
  EXPECT_NE(Row(13).find("Transmit"), std::string::npos);
  // Changed from the menu during chat: leaving still gives back what was before.
  AddLineFeed = true;
  LocalEcho = false;
  ToggleChat();
  EXPECT_FALSE(ChatMode);
  EXPECT_FALSE(AddLineFeed);
  EXPECT_FALSE(LocalEcho);
  EXPECT_EQ(WindowDepth(), 0);
  EXPECT_EQ(Row(3).find("Receive"), std::string::npos);
}

TEST_F(ChatModeTest, ReceivedTextGoesToTheReceiveWindowInItsColours) {
  ToggleChat();
  AnsiEnabled = false;
  Remote("plain");
  Run();
  // The receive window's last text line is row 9 (the frame takes rows 3 and 10).
  EXPECT_EQ(Row(9).substr(1, 5), "plain");
  EXPECT_EQ(m_.screen.Get(8, 1).attr, 0x1A);  // the window's own colour
  AnsiEnabled = true;
  Remote("\x1b[31mred");
  Run();
  EXPECT_EQ(Row(9).substr(1, 8), "plainred");
  EXPECT_EQ(m_.screen.Get(8, 6).attr & 0x0F, 0x04);  // red, set by the remote
  EXPECT_EQ(Row(19).substr(1, 5), "     ");          // nothing in the transmit window
}

TEST_F(ChatModeTest, TypedTextIsEchoedInTheTransmitWindowAndSent) {
  ToggleChat();
  Keys({'o', 'k'});
  Run();
  EXPECT_EQ(Sent(), "ok");
  EXPECT_EQ(Row(19).substr(1, 2), "ok");
  EXPECT_EQ(m_.screen.Get(18, 1).attr, 0x1E);
}

}  // namespace
