#include "mordax/app/chat_mode.h"

#include "mordax/app/terminal_loop.h"
#include "mordax/ui/input.h"
#include "mordax/ui/message_line.h"
#include "mordax/ui/text_window.h"
#include "mordax/term/ansi_emulator.h"
#include "mordax/term/chat.h"

namespace {
ChatWindows g_chat;
bool g_saved_add_line_feed = false;
bool g_saved_local_echo = false;
}  // namespace

void InstallChatHooks() {
  TerminalHooks& hooks = Terminal();
  hooks.chat_select_receive = [] { g_chat.SelectReceive(Ansi()); };
  hooks.chat_leave_receive = [] { g_chat.LeaveReceive(Ansi()); };
  hooks.chat_echo = [](uint8_t c) { g_chat.Echo(c); };
}

void ToggleChat() {
  MouseSendActive = false;
  ChatMode = !ChatMode;
  if (ChatMode) {
    g_saved_add_line_feed = AddLineFeed;
    g_saved_local_echo = LocalEcho;
    AddLineFeed = true;
    LocalEcho = true;
    FlashMessage("Chat Mode on.", 1000);
    TextAttr = kTerminalColor;
    ClearTerminalWindow();
    if (MouseInUse) MouseGotoXY(79, 24);
    if (!g_chat.Open()) {  // no room on the window stack: chat stays off
      ChatMode = false;
      AddLineFeed = g_saved_add_line_feed;
      LocalEcho = g_saved_local_echo;
      SelectTerminalWindow();
    }
    return;
  }
  AddLineFeed = g_saved_add_line_feed;
  LocalEcho = g_saved_local_echo;
  g_chat.Close();
  SelectTerminalWindow();
  TextAttr = kTerminalColor;
  ClearTerminalWindow();
}
