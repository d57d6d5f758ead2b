// Host mode serving a caller who may type anything: the scripted line is the
// caller. Whenever the caller is not being heard (host mode waits for a call
// first) or has said everything, the operator's keys, Enter and Alt-L in turn,
// take the session, end what waits and leave host mode. Uploads land in a scratch
// transfer directory that holds one file to list and download.
#include <string>

#include "fuzz_line.h"
#include "mordax/config/config.h"
#include "mordax/host/host_mode.h"
#include "mordax/ui/text_window.h"
#include "mordax/ui/window_stack.h"
#include "mordax/xfer/transfer.h"
#include "platform/dosfs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::ScratchDir dir;
  plat::dos::WriteWholeFile(dir.path() + "/HELLO.TXT", "hello from the host\r\n");
  {
    fuzz::ScriptedLine line(data, size);
    ResetWindowStack();
    FullScreenWindow();
    TransferDir = dir.path();
    ComPort* port = &line.port();
    HostEnv = HostHooks{};
    HostEnv.port = [port] { return port; };
    TransferEnv.port = [port] { return port; };
    bool enter = true;
    line.OnQuiet([&line, &enter] {
      plat::Keyboard& keys = line.machine.keyboard;
      if (keys.HasKey()) return;
      keys.Push(enter ? uint16_t{0x1C0D} : uint16_t{0x2600});  // Enter, Alt-L
      enter = !enter;
    });
    HostMode();
    HostEnv = HostHooks{};
    TransferEnv = TransferHooks{};
  }
  dir.Empty();
  return 0;
}
