#include "mordax/app/line_questions.h"

#include "mordax/ui/input.h"
#include "mordax/ui/message_line.h"
#include "mordax/ui/prompts.h"
#include "mordax/ui/text_window.h"
#include "mordax/ui/window_stack.h"
#include "platform/serial/line_terminal.h"

namespace {

constexpr uint8_t kBackspace = 8, kEnter = 13, kEsc = 27, kDelete = 127;
constexpr size_t kSecretMax = 128;
constexpr size_t kSecretRoom = 12;  // stars enough for a typed secret to be seen going in

bool ReadSecret(std::string_view prompt, size_t max_len, std::string& secret) {
  const int col = static_cast<int>(prompt.size()) + 1;
  auto draw = [&] {
    std::string shown(prompt);
    shown += std::string(std::min(secret.size(), static_cast<size_t>(80 - col)), '*');
    FastWrite(shown + std::string(80 - std::min<size_t>(shown.size(), 80), ' '), kMessageRow, 1, kPromptColor);
    GotoXY(std::min(col + static_cast<int>(secret.size()), 80), kMessageRow);
  };
  FullScreenWindow();
  NormalCursor();
  bool done = false, ok = false;
  while (!done) {
    draw();
    plat::KeyEvent k = ReadKeyEvent();
    const uint8_t c = k.Char();
    if (k.Extended()) continue;
    if (c == kEnter) {
      done = true;
      ok = !secret.empty();
    } else if (c == kEsc) {
      done = true;
    } else if (c == kBackspace || c == kDelete) {
      if (!secret.empty()) secret.pop_back();
    } else if (c >= 32 && secret.size() < max_len) {
      secret.push_back(static_cast<char>(c));
    }
  }
  return ok;
}

}  // namespace

bool SecretPrompt(std::string_view whole_prompt, size_t max_len, std::string& secret) {
  secret.clear();
  CursorState cursor = SaveCursor();
  bool ok = false;
  {
    WholeQuestion shown(whole_prompt, kSecretRoom);
    ok = ReadSecret(shown.Line(), max_len, secret);
  }
  if (!ok) secret.clear();
  SelectTopWindow();
  DrawStatusLine();
  RestoreCursor(cursor);
  return ok;
}

void InstallLineQuestions() {
  SetLinePrompts({[](const std::string& question) {
                    bool yes = AskYesNo(question, 'N');
                    DrawStatusLine();
                    return yes;
                  },
                  [](const std::string& prompt, std::string& secret) {
                    return SecretPrompt(prompt, kSecretMax, secret);
                  }});
}
