// One-line prompts and yes/no questions on the MessageLine, and the line
// editor they use.
#pragma once
#include <string>
#include <string_view>

// True when the user pressed Enter on a non-empty text; text is the offered
// value going in and the answer coming out.
bool PromptLine(std::string_view prompt, size_t max_len, std::string& text);
// Edits text at the cursor; gives true when left with Esc or Ctrl-C.
bool LineInput(std::string& text, size_t max_len);
// default_letter is 'Y' or 'N'; true when the answer is Y. A question longer
// than the line is shown whole (see WholeQuestion).
bool AskYesNo(std::string_view question, char default_letter);

struct WindowRecord;
// A question too long for the message line: while it lives, the whole text
// stands wrapped in a window under the line, and Line() is what the message
// line asks (the last sentence), so that the answer's place and its default
// are always seen. A question that fits opens no window.
class WholeQuestion {
 public:
  // room: the columns the line keeps after the question (the default, an answer).
  WholeQuestion(std::string_view question, size_t room);
  ~WholeQuestion();
  WholeQuestion(const WholeQuestion&) = delete;
  WholeQuestion& operator=(const WholeQuestion&) = delete;
  const std::string& Line() const { return line_; }

 private:
  std::string line_;
  WindowRecord* window_ = nullptr;
};
