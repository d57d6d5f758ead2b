#include "mordax/shell/terminal_features.h"

#include <new>

#include "mordax/dial/alert.h"
#include "mordax/host/host_mode.h"
#include "mordax/shell/app_objects.h"
#include "mordax/shell/chat_mode.h"
#include "mordax/shell/command_line.h"
#include "mordax/shell/exit_handler.h"
#include "mordax/shell/port_handlers.h"
#include "mordax/shell/terminal_loop.h"
#include "mordax/shell/ui/message_line.h"
#include "mordax/shell/zmodem_autostart.h"
#include "mordax/term/ansi_emulator.h"
#include "mordax/term/capture.h"
#include "mordax/xfer/transfer.h"

namespace {
constexpr uint8_t kAltG = 34, kAltL = 38, kAltC = 46, kPgUp = 73, kPgDn = 81;
}  // namespace

void InstallTerminalFeatures() {
  Capture.reset(new (std::nothrow) CaptureFile(1024));
  if (!Capture) FatalError("Insufficient memory for Capture buffer");
  Terminal().capture = [](uint8_t c) {
    if (Capture && Capture->open()) Capture->Put(c);
  };
  CloseCaptureHook = [] {
    if (Capture && Capture->open()) Capture->Close();
  };

  SetHotKeyCommand(kAltG, GrabScreen);
  SetHotKeyCommand(kAltC, ToggleChat);
  InstallChatHooks();

  SetHotKeyCommand(kAltL, HostMode);
  HostEnv.port = []() -> ComPort* { return TerminalPort.get(); };
  HostEnv.modem = []() -> Modem* { return TerminalModem.get(); };
  HostEnv.toggleChat = ToggleChat;
  HostEnv.alert = [] { Alert(AlertEnabled); };
  HostEnv.setLocalEcho = [](bool on) { LocalEcho = on; };

  SetHotKeyCommand(kPgUp, UploadWithDefaultProtocol);
  SetHotKeyCommand(kPgDn, DownloadWithDefaultProtocol);
  TransferEnv.port = []() -> ComPort* { return TerminalPort.get(); };
  TransferEnv.connectSpeed = [] { return TerminalModem ? static_cast<int32_t>(TerminalModem->ConnectSpeed()) : 0; };
  static ZmodemAutoStart auto_start([](std::string_view text) { Ansi().Window().Write(text); });
  Terminal().zmodem_auto_start = [](uint8_t c) { auto_start(c); };
  TransferRunningHook = [] { return TransferRunning; };
  TransferEnv.alert = [] { Alert(AlertEnabled); };
  TransferEnv.hostModeActive = [] { return HostModeActive; };
}
