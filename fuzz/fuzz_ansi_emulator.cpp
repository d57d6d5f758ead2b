// The ANSI emulator on whatever a remote system sends, in blocks and byte by byte.
#include "mordax/term/ansi_emulator.h"
#include "mordax/ui/window_stack.h"
#include "platform/machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  plat::Machine machine;
  ResetWindowStack();
  AnsiEmulator ansi;
  int reports = 0;
  ansi.SetCursorReportHook([&reports] { ++reports; });
  if (data[0] & 1) {
    ansi.Write(data + 1, size - 1);
  } else {
    for (size_t i = 1; i < size; ++i) ansi.Write(data[i]);
  }
  return 0;
}
