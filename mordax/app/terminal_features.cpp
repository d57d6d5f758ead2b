#include "mordax/app/terminal_features.h"

#include <chrono>
#include <cstdlib>
#include <new>

#include "mordax/dial/alert.h"
#include "mordax/host/host_mode.h"
#include "mordax/app/app_objects.h"
#include "mordax/app/chat_mode.h"
#include "mordax/app/command_line.h"
#include "mordax/app/exit_handler.h"
#include "mordax/app/terminal_emulation.h"
#include "mordax/app/terminal_loop.h"
#include "mordax/ui/message_line.h"
#include "mordax/term/capture.h"
#include "mordax/term/line_stamps.h"
#include "mordax/xfer/transfer.h"

namespace {
constexpr uint8_t kAltG = 34, kAltL = 38, kAltC = 46, kAltV = 47;
}  // namespace

void InstallTerminalFeatures() {
  Capture.reset(new (std::nothrow) CaptureFile(1024));
  if (!Capture) FatalError("Insufficient memory for Capture buffer");
  Terminal().capture = [](uint8_t c) {
    static LineStamper stamper;
    static bool was_open = false;
    const bool open = Capture && Capture->open();
    if (open && !was_open) stamper.Reset();  // a new capture starts on a line of its own
    was_open = open;
    if (!open) return;
    if (!TerminalChoice.console.captureTimes) return Capture->Put(c);
    auto now = std::chrono::system_clock::now().time_since_epoch();
    stamper.Feed(c, std::chrono::duration_cast<std::chrono::milliseconds>(now).count(),
                 [](uint8_t b) { Capture->Put(b); });
  };
  Terminal().flush_capture = [] {
    if (Capture && Capture->open()) Capture->Flush();
  };
  CloseCaptureHook = [] {
    if (Capture && Capture->open()) Capture->Close();
  };

  SetHotKeyCommand(kAltG, GrabScreen);
  SetHotKeyCommand(kAltV, [] { SetHexView(!HexViewOn()); });
  SetHotKeyCommand(kAltC, ToggleChat);
  InstallChatHooks();

  SetHotKeyCommand(kAltL, HostMode);
  HostEnv.port = []() -> ComPort* { return TerminalPort.get(); };
  HostEnv.modem = []() -> Modem* { return TerminalModem.get(); };
  HostEnv.toggleChat = ToggleChat;
  HostEnv.alert = [] { Alert(AlertEnabled); };
  HostEnv.localEcho = [] { return LocalEcho; };
  HostEnv.setLocalEcho = [](bool on) { LocalEcho = on; };
  HostEnv.quit = [] { QuitRequested = true; };
  // MORDAX_HOST_IDLE: the seconds a caller may send nothing before host mode hangs up (0: never).
  if (const char* idle = std::getenv("MORDAX_HOST_IDLE"); idle && *idle) {
    char* end = nullptr;
    unsigned long seconds = std::strtoul(idle, &end, 10);
    if (*end == '\0' && seconds <= 24UL * 3600) HostEnv.idleLimitMs = static_cast<uint32_t>(seconds * 1000);
  }

  TransferEnv.alert = [] { Alert(AlertEnabled); };
  TransferEnv.hostModeActive = [] { return HostModeActive; };
}
