// What a program says of itself before it takes the terminal: "--help" prints
// its usage and "--version" its name and version on standard output, and an
// unknown "--" option is an error with the usage on standard error. The
// programs' own switches ("/COM2", file names) are left to them.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace plat {

struct ProgramInfo {
  std::string_view name;     // "mordax"
  std::string_view version;  // "Tessvaldrine Link Ver 2.00"
  std::string_view usage;    // the whole usage text, ending in a newline
};

// True when the arguments asked for usage or version or held an unknown "--"
// option: the answer has been printed and the program ends with status
// (0, or 2 for the unknown option) without touching the terminal.
bool AnswerInfoOptions(const std::vector<std::string>& args, const ProgramInfo& info, int& status);

}  // namespace plat
