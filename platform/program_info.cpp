#include "platform/program_info.h"

#include <cstdio>

namespace plat {

bool AnswerInfoOptions(const std::vector<std::string>& args, const ProgramInfo& info, int& status) {
  for (const std::string& arg : args) {
    if (arg.rfind("--", 0) != 0) continue;
    if (arg == "--help") {
      std::fwrite(info.usage.data(), 1, info.usage.size(), stdout);
      status = 0;
    } else if (arg == "--version") {
      std::printf("%.*s\n", int(info.version.size()), info.version.data());
      status = 0;
    } else {
      std::fprintf(stderr, "%.*s: unknown option %s\n\n", int(info.name.size()), info.name.data(), arg.c_str());
      std::fwrite(info.usage.data(), 1, info.usage.size(), stderr);
      status = 2;
    }
    std::fflush(stdout);
    return true;
  }
  return false;
}

}  // namespace plat
