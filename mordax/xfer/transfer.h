// The user's side of file transfer: building a configured protocol object for
// a protocol digit, the upload and download commands (menu items, PgUp and
// PgDn), the name guessed off the terminal screen, and the status window that
// shows a transfer's progress through the protocol's status hook.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "mordax/xfer/protocol.h"

class ComPort;

// What the commands need from the layers above them; the application installs these.
struct TransferHooks {
  std::function<ComPort*()> port;             // the application's port
  std::function<int32_t()> connectSpeed;      // the modem's connect speed, 0 when not known
  std::function<void()> alert;                // the alert tones of dialing (they check AlertEnabled)
  std::function<bool()> hostModeActive;       // host mode runs: no alert at the end
};
extern TransferHooks TransferEnv;

// 0 upload, 1 download: the window's title and its "sent:"/"received:" labels.
extern uint8_t TransferDirection;
// True from the opening of the status window to its closing.
extern bool TransferRunning;

// A configured protocol for the digit ('1'..'7') on the port, with the status
// window installed as its hook; none for any other digit.
std::unique_ptr<Protocol> CreateProtocol(ComPort& port, bool forUpload, char digit);
// The same on the application's port.
std::unique_ptr<Protocol> CreateProtocol(bool forUpload, char digit);

void UploadCommand(char digit);
void DownloadCommand(char digit);
// The PgUp and PgDn keys of the terminal loop: the commands with DefaultProtocol.
void UploadWithDefaultProtocol();
void DownloadWithDefaultProtocol();

// The file name most recently shown by the remote side, or "".
std::string GuessDownloadName();

// The status hook.
void TransferStatusWindow(Protocol& p, bool starting, bool ending);

// The current directory for the length of a command: the transfer directory
// when it exists; the directory found is put back at the end.
class TransferDirScope {
 public:
  TransferDirScope();
  ~TransferDirScope();
  TransferDirScope(const TransferDirScope&) = delete;
  TransferDirScope& operator=(const TransferDirScope&) = delete;

 private:
  std::string saved_;
};

// Whether a file to send exists: the file itself, or any match of a wildcard mask.
bool AnyFileMatches(const std::string& name);

