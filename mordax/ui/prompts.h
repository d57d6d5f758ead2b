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
// default_letter is 'Y' or 'N'; true when the answer is Y.
bool AskYesNo(std::string_view question, char default_letter);
