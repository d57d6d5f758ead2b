#include "mordax/ui/prompts.h"

#include <cctype>
#include <vector>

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

// Words of text in lines of at most width columns (a longer word is cut).
std::vector<std::string> Wrap(std::string_view text, size_t width) {
  std::vector<std::string> lines;
  std::string line;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(' ', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(pos, end - pos);
    pos = end + 1;
    if (word.empty()) continue;
    while (word.size() > width) {
      if (!line.empty()) lines.push_back(std::move(line)), line.clear();
      lines.emplace_back(word.substr(0, width));
      word.remove_prefix(width);
    }
    if (!line.empty() && line.size() + 1 + word.size() > width) lines.push_back(std::move(line)), line.clear();
    if (!line.empty()) line += ' ';
    line += word;
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

constexpr int kQuestionLeft = 3, kQuestionRight = 78, kQuestionTop = 3;

}  // namespace

WholeQuestion::WholeQuestion(std::string_view question, size_t room) : line_(question) {
  const size_t cols = plat::kScreenCols;
  if (question.size() + room <= cols) return;
  // The last sentence asks; the window says the rest.
  size_t stop = question.substr(0, question.size() > 2 ? question.size() - 2 : 0).rfind(". ");
  line_ = stop == std::string_view::npos ? std::string() : std::string(question.substr(stop + 2));
  if (line_.empty() || line_.size() + room > cols) {
    const size_t keep = cols > room + 4 ? cols - room - 4 : 0;
    line_ = "..." + std::string(question.substr(question.size() - std::min(keep, question.size())));
  }
  const size_t width = kQuestionRight - kQuestionLeft - 3;
  std::vector<std::string> lines = Wrap(question, width);
  const int bottom = std::min<int>(kQuestionTop + static_cast<int>(lines.size()) + 1, plat::kScreenRows - 1);
  window_ = OpenWindow(kQuestionLeft, kQuestionTop, kQuestionRight, bottom, kPromptColor, kPromptColor, true, "");
  if (!window_) return;  // the line's text stands alone
  for (size_t i = 0; i < lines.size() && kQuestionTop + 1 + static_cast<int>(i) < bottom; ++i)
    FastWrite(lines[i], kQuestionTop + 1 + static_cast<int>(i), kQuestionLeft + 2, kPromptColor);
}

WholeQuestion::~WholeQuestion() {
  if (window_) CloseWindow(window_);
}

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

bool AskYesNo(std::string_view whole_question, char default_letter) {
  CursorState cursor = SaveCursor();
  uint8_t attr = TextAttr;
  char letter = 0;
  {
    WholeQuestion shown(whole_question, 3);
    const std::string_view question = shown.Line();
    FullScreenWindow();
    BlankMessageRow();
    FastWrite(question, kMessageRow, 1, kPromptColor);
    int col = static_cast<int>(question.size()) + 1;
    FastWrite(std::string("[") + default_letter + "]", kMessageRow, col, kMessageColor);
    GotoXY(col + 1, kMessageRow);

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
  }
  SelectTopWindow();
  DrawStatusLine();
  TextAttr = attr;
  RestoreCursor(cursor);
  return letter == 'Y';
}
