// The questions a line asks while it opens (an SSH host key, a passphrase, a
// password), put to the user on the message line.
#pragma once
#include <string>
#include <string_view>

// Installs them for every line.
void InstallLineQuestions();
// Reads a secret on the message line after prompt, shown as '*'; false on Esc
// or an empty answer. The text is never kept anywhere else.
bool SecretPrompt(std::string_view prompt, size_t max_len, std::string& secret);
