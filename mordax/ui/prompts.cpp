#include "mordax/ui/prompts.h"

#include <cctype>

#include "mordax/ui/input.h"
#include "mordax/ui/message_line.h"
#include "mordax/ui/text_window.h"
#include "mordax/ui/window_stack.h"
#include "platform/machine.h"
#include "platform/screen.h"

namespace {

constexpr uint8_t kCtrlC = 3, kBackspace = 8, kEnter = 13, kEsc = 27, kDelete = 127;

bool Printable(uint8_t c) { return (c >= 32 && c <= 126) || c >= 128; }

void BlankMessageRow() {
  FastWrite(std::string(static_cast<size_t>(plat::M().screen.Cols()), ' '), kMessageRow, 1, kPromptColor);
}

// The next key, or a left click as Enter when the mouse is in use.
uint8_t NextInputChar(bool& extended) {
  extended = false;
  if (!WaitKeyOrButton()) {
    MouseButtonEvent e = TakeMouseButton();
    if (e.button == plat::kMouseLeft) return kEnter;
    extended = true;  // other buttons are ignored like a function key
    return 0;
  }
  plat::KeyEvent k = ReadKeyEvent();
  extended = k.Extended();
  return k.Char();
}

}  // namespace

bool LineInput(std::string& text, size_t max_len) {
  if (text.size() > max_len) text.resize(max_len);
  WriteText(text);
  bool offered = !text.empty();  // the first printable key replaces the offer
  bool escaped = false;
  for (;;) {
    bool extended;
    uint8_t c = NextInputChar(extended);
    if (extended) continue;
    if (c == kEnter) break;
    if (c == kEsc || c == kCtrlC) {
      escaped = true;
      break;
    }
    if (c == kBackspace || c == kDelete) {
      if (!text.empty()) {
        text.pop_back();
        WriteText("\b \b");
      }
    } else if (Printable(c)) {
      if (offered) {
        for (size_t i = 0; i < text.size(); ++i) WriteText("\b \b");
        text.clear();
      }
      if (text.size() < max_len) {
        text.push_back(static_cast<char>(c));
        WriteChar(c);
      }
    }
    offered = false;
  }
  WriteLine();
  return escaped;
}

bool PromptLine(std::string_view prompt, size_t max_len, std::string& text) {
  NormalCursor();
  CursorState cursor = SaveCursor();
  DrawStatusLine();
  uint8_t attr = TextAttr;
  FullScreenWindow();
  BlankMessageRow();
  GotoXY(1, kMessageRow);
  TextAttr = kPromptColor;
  WriteText(prompt);
  bool escaped = LineInput(text, max_len);
  bool ok = !escaped && !text.empty();
  SelectTopWindow();
  DrawStatusLine();
  TextAttr = attr;
  RestoreCursor(cursor);
  return ok;
}

bool AskYesNo(std::string_view question, char default_letter) {
  CursorState cursor = SaveCursor();
  uint8_t attr = TextAttr;
  FullScreenWindow();
  BlankMessageRow();
  FastWrite(question, kMessageRow, 1, kPromptColor);
  int col = static_cast<int>(question.size()) + 1;
  FastWrite(std::string("[") + default_letter + "]", kMessageRow, col, kMessageColor);
  GotoXY(col + 1, kMessageRow);

  char letter = 0;
  if (!WaitKeyOrButton()) {
    TakeMouseButton();
    letter = default_letter;
  } else {
    plat::KeyEvent k = ReadKeyEvent();
    if (k.Extended())
      letter = 0;
    else if (k.Char() == kEnter)
      letter = default_letter;
    else if (k.Char() == kEsc)
      letter = 'N';
    else
      letter = static_cast<char>(std::toupper(k.Char()));
  }
  SelectTopWindow();
  DrawStatusLine();
  TextAttr = attr;
  RestoreCursor(cursor);
  return letter == 'Y';
}
