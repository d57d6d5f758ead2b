// Host mode: MORDAX waits for a call, answers it and serves the caller a
// one-letter menu (list, upload, download, page, goodbye) until the operator
// leaves with Alt-L or Alt-C.
#pragma once
#include <functional>
#include <string>

class ComPort;
class Modem;

extern bool HostModeActive;

// What host mode needs from the program above it; the application installs these.
struct HostHooks {
  std::function<ComPort*()> port;
  std::function<Modem*()> modem;
  std::function<void()> toggleChat;
  std::function<void()> alert;               // the operator's page (it checks AlertEnabled)
  std::function<bool()> localEcho;
  std::function<void(bool)> setLocalEcho;
  std::function<void()> quit;                // the operator's Alt-X: the program asks to quit
  // A caller that sends nothing for this long is hung up (0: never).
  uint32_t idleLimitMs = 5 * 60 * 1000;
};
extern HostHooks HostEnv;

void HostMode();

// The caller is a stranger: a name it gives may only name a file of the
// transfer directory. True when name is a plain name (no directory, no
// drive, no "..", no control characters); wildcards are allowed.
bool HostNameAllowed(const std::string& name);

// The pieces of a session, for tests.
void HostSend(const std::string& text);
void HostReadLine(std::string& line);
void ShowHostMenu();
void ShowProtocolMenu();
void HostListFiles();
void HostDownload(const std::string& name, char digit);
void HostUpload(char digit);
void EndCall();
// Whether the caller's call is over: the carrier was lost, or (with
// countIdle) the caller sent nothing for the idle limit. A session the
// operator started at the keyboard has no call to lose.
bool CallerGone(bool countIdle = true);
// The call being served is a caller's (on answering) or the operator's own.
void StartCall(bool fromCaller);
// Serves one command character from the caller or the operator; false once host mode was left.
bool HostCommand(uint8_t c, bool fromKeyboard);
