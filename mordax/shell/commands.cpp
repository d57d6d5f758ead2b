#include "mordax/shell/commands.h"

#include "mordax/shell/exit_handler.h"
#include "mordax/shell/menu_tree.h"
#include "mordax/shell/port_handlers.h"
#include "mordax/shell/terminal_loop.h"

// Each subsystem adds its lines here as its command comes into being:
//   Alt-D (32) dial from the phone directory      Alt-G (34) grab the screen
//   Alt-L (38) host mode                          Alt-C (46) chat mode
//   PgUp (73) / PgDn (81) upload / download with DefaultProtocol
//   Terminal().run_menu: the menu bar (F10, right button, start of the loop)
//   Terminal().capture, CloseCaptureHook: the capture file
//   Terminal().chat_*: chat mode's windows
//   Terminal().zmodem_auto_start: "rz" and a carriage return start a download
//   TransferRunningHook: whether a transfer runs (for the abort handler)
// Until then those keys do nothing and send nothing.
void InstallTerminalCommands() { InstallMenuAndDialCommands(); }
