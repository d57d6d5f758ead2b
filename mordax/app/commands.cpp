#include "mordax/app/commands.h"

#include "mordax/app/app_objects.h"
#include "mordax/app/exit_handler.h"
#include "mordax/app/menu_tree.h"
#include "mordax/app/terminal_features.h"
#include "mordax/app/terminal_loop.h"
#include "mordax/app/zmodem_autostart.h"
#include "mordax/xfer/transfer.h"

namespace {
constexpr uint8_t kPgUp = 73, kPgDn = 81;
}  // namespace

// Each subsystem adds its lines here as its command comes into being.
void InstallTerminalCommands() {
  SetHotKeyCommand(kPgUp, UploadWithDefaultProtocol);
  SetHotKeyCommand(kPgDn, DownloadWithDefaultProtocol);
  TransferEnv.port = []() -> ComPort* { return TerminalPort.get(); };
  TransferEnv.connectSpeed = [] { return TerminalModem ? static_cast<int32_t>(TerminalModem->ConnectSpeed()) : 0; };
  static ZmodemAutoStart auto_start(TerminalWrite);
  Terminal().zmodem_auto_start = [](uint8_t c) { auto_start(c); };
  InstallTerminalFeatures();
  InstallMenuAndDialCommands();  // the menu bar, Alt-D
}
