// A script file and the remote system it talks to: the text up to the first
// zero byte is the script (WAITFOR, SENDTXT, SENDKEY, DELAY, DOSHELL lines),
// the rest is the scripted line's answers. No command is ever run here: the
// DOS command hook is not installed.
#include <cstring>
#include <string>

#include "fuzz_line.h"
#include "mordax/dial/dial_env.h"
#include "mordax/dial/script.h"
#include "mordax/ui/window_stack.h"
#include "platform/dosfs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::ScratchDir dir;
  fuzz::InDirectory here(dir.path());
  const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  size_t scriptSize = zero ? static_cast<size_t>(zero - data) : size;
  plat::dos::WriteWholeFile("FUZZ.SCR", std::string_view(reinterpret_cast<const char*>(data), scriptSize));
  size_t rest = zero ? size - scriptSize - 1 : 0;
  fuzz::ScriptedLine line(zero ? zero + 1 : data + size, rest);
  ResetWindowStack();
  DialEnv = DialHooks{};
  RunScriptFile(line.port(), "FUZZ");
  return 0;
}
