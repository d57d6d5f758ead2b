// MORDAX.DAT as a stranger may have left it: read from a file like the
// setup commands read it; what was read must store and read back the same.
#include <unistd.h>

#include <string>

#include "fuzz_line.h"
#include "mordax/config/config.h"
#include "platform/dosfs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::ScratchDir dir;
  std::string file = dir.path() + "/MORDAX.DAT";
  plat::dos::WriteWholeFile(file, std::string_view(reinterpret_cast<const char*>(data), size));
  Config c;
  if (ReadConfigFile(file, c)) {
    ConfigBytes once = EncodeConfig(c);
    Config again;
    if (!DecodeConfig(once, again) || EncodeConfig(again) != once) __builtin_trap();
  }
  return 0;
}
