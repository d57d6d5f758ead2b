#include "mordax/host/host_mode.h"

#include <cctype>
#include <memory>
#include <string>

#include "mordax/comm/modem.h"
#include "mordax/comm/port.h"
#include "mordax/comm/status.h"
#include "mordax/comm/timer.h"
#include "mordax/config/config.h"
#include "mordax/ui/eight_bit_line.h"
#include "mordax/ui/input.h"
#include "mordax/ui/message_line.h"
#include "mordax/ui/support.h"
#include "mordax/ui/text_window.h"
#include "mordax/xfer/protocol.h"
#include "mordax/xfer/transfer.h"
#include "platform/dosfs.h"
#include "platform/machine.h"

bool HostModeActive = false;
HostHooks HostEnv;

namespace {

constexpr const char* kHostMenu[] = {
    "[]----------------------------------[]\n\r",
    "|                                    |\n\r",
    "|  MOrdax Host Commands:             |\n\r",
    "|                                    |\n\r",
    "|    L = List files.                 |\n\r",
    "|    U = Upload files to Host.       |\n\r",
    "|    D = Download files from Host.   |\n\r",
    "|    P = Page the Sysop.             |\n\r",
    "|    G = Goodbye                     |\n\r",
    "|                                    |\n\r",
    "[]----------------------------------[]\n\r",
};

constexpr const char* kProtocolMenu[] = {
    "[]-------------------[]\n\r",
    "|                     |\n\r",
    "|    1 = Xmodem       |\n\r",
    "|    2 = Xmodem 1K    |\n\r",
    "|    3 = Ymodem       |\n\r",
    "|    4 = YmodemG      |\n\r",
    "|    5 = Zmodem       |\n\r",
    "|    6 = Kermit       |\n\r",
    "|    7 = Ascii        |\n\r",
    "|                     |\n\r",
    "[]-------------------[]\n\r",
};

// A caller that holds the line (XOFF, hardware flow) must not hang host mode:
// the transmit ring gets this long to drain before what is queued is dropped.
constexpr int32_t kDrainLimitTicks = 546;  // 30 s
// The longest line a caller can type; more draws a BEL.
constexpr size_t kMaxLine = 79;

ComPort* Port() { return HostEnv.port ? HostEnv.port() : nullptr; }
Modem* TheModem() { return HostEnv.modem ? HostEnv.modem() : nullptr; }

uint64_t NowMs() { return plat::M().clock->NowMs(); }

// The call being served. Once a caller's carrier is gone, the modem is back
// in command mode and echoes whatever is sent: nothing more goes out, and
// nothing that comes back is taken as a command.
struct Call {
  bool fromCaller = false;
  bool ended = false;
  bool idle = false;  // ended because the caller said nothing
  bool operatorLeft = false;  // the operator's key ended host mode in the middle of it
  uint64_t lastHeardMs = 0;
};
Call g_call;

void Heard() { g_call.lastHeardMs = NowMs(); }

// Waits until the transmit ring is empty, within the limit. A key from the
// operator ends the wait (what is queued still goes): the operator is never
// kept waiting on a caller that does not read.
void WaitForDrain(ComPort& port) {
  plat::M().pump.Pump();  // usually enough: the byte is on its way at once
  if (port.OutBuffUsed() == 0) return;
  TickTimer timer;
  NewTimer(timer, kDrainLimitTicks);
  while (port.OutBuffUsed() > 0) {
    if (TimerExpired(timer) || CallerGone(false)) {
      port.FlushOutBuffer();
      return;
    }
    if (KeyWaiting()) return;
    plat::M().pump.Idle(2);
  }
}

// What the operator's extended key does while a call is served: Alt-L leaves
// host mode, Alt-C leaves it for chat, Alt-X leaves it to quit. True when host
// mode is to end.
bool g_chatAfter = false;
bool OperatorLeaves(const plat::KeyEvent& k) {
  if (!k.Extended()) return false;
  switch (k.Scan()) {
    case 0x26:  // Alt-L
      break;
    case 0x2E:  // Alt-C
      g_chatAfter = true;  // after the screen is cleared, or the chat windows would be wiped
      break;
    case 0x2D:  // Alt-X
      if (HostEnv.quit) HostEnv.quit();
      break;
    default:
      return false;
  }
  HostModeActive = false;
  g_call.operatorLeft = true;
  return true;
}

// The session's read or command is over: the caller went, or the operator left host mode.
bool Interrupted() { return g_call.operatorLeft || CallerGone(); }

// While a caller's transfer runs, a lost carrier stops it as the operator's Esc would.
class CarrierWatch {
 public:
  explicit CarrierWatch(ComPort& port) : port_(port) {
    if (port.Record()) saved_ = port.Record()->AbortHook;
    port.SetAbortHook([this] { return CallerGone(false) || (saved_ && saved_()); });
  }
  ~CarrierWatch() { port_.SetAbortHook(saved_); }
  CarrierWatch(const CarrierWatch&) = delete;
  CarrierWatch& operator=(const CarrierWatch&) = delete;

 private:
  ComPort& port_;
  ComPort::AbortHook saved_;
};

void WriteLocal(uint8_t c) { WriteChar(c); }

// A character from the operator (always taken before the caller's), else
// from the caller; false when there is none, or the operator left host mode.
bool TakeChar(uint8_t& c) {
  ComPort* port = Port();
  if (KeyWaiting()) {
    plat::KeyEvent k = ReadKeyEvent();
    if (OperatorLeaves(k) || k.Extended()) return false;
    c = k.Char();
    return true;
  }
  if (port && port->CharReady()) {
    port->GetChar(c);
    return true;
  }
  return false;
}

}  // namespace

bool CallerGone(bool countIdle) {
  if (g_call.ended) return true;
  if (!g_call.fromCaller) return false;
  ComPort* port = Port();
  if (port && !port->CarrierDetect()) {
    g_call.ended = true;
  } else if (countIdle && HostEnv.idleLimitMs != 0 && NowMs() - g_call.lastHeardMs >= HostEnv.idleLimitMs) {
    g_call.ended = g_call.idle = true;
  }
  return g_call.ended;
}

void StartCall(bool fromCaller) {
  g_call = Call{};
  g_call.fromCaller = fromCaller;
  Heard();
}

bool HostNameAllowed(const std::string& name) {
  if (name.empty() || name.size() > kMaxLine) return false;
  for (unsigned char c : name)
    if (c < 32 || c == 127 || c == '/' || c == '\\' || c == ':') return false;
  return name != "." && name != ".." && name.find("..") == std::string::npos;
}

void HostSend(const std::string& text) {
  ComPort* port = Port();
  for (char ch : text) {
    if (CallerGone(false) || g_call.operatorLeft) return;
    uint8_t c = static_cast<uint8_t>(ch);
    if (port) {
      // A caller that does not read loses what finds no room, rather than
      // holding host mode on every character.
      if (port->TransReady()) port->PutString(std::string(1, ch));
      WaitForDrain(*port);
    }
    WriteLocal(c);
  }
}

void HostReadLine(std::string& line) {
  ComPort* port = Port();
  if (port) WaitForDrain(*port);
  line.clear();
  for (;;) {
    uint8_t c = 0;
    for (;;) {
      if (Interrupted()) return;
      if (TakeChar(c)) break;
      if (Interrupted()) return;
      plat::M().pump.Idle(20);
    }
    Heard();
    if (c == '\r' || c == '\n') return;
    if (c == '\\' || c == '/' || (c >= 32 && line.size() >= kMaxLine)) {
      HostSend("\a");  // refused: no directories, no overlong lines
    } else if (c == 8) {
      if (!line.empty()) {
        line.pop_back();
        HostSend("\b \b");
      }
    } else if (c >= 32 && c != 127) {
      line.push_back(static_cast<char>(c));
      HostSend(std::string(1, static_cast<char>(c)));
    }
  }
}

void ShowHostMenu() {
  HostSend("\r\n\r\n");
  for (const char* line : kHostMenu) HostSend(line);
}

void ShowProtocolMenu() {
  HostSend("\r\n");
  for (const char* line : kProtocolMenu) HostSend(line);
  HostSend("\r\nTransfer using which protocol? ");
}

void HostListFiles() {
  int count = 0;
  HostSend("\r\n");
  plat::dos::Search search;
  std::string mask = plat::dos::JoinPath(plat::dos::ToNative(TransferDir), "*.*");
  for (int err = search.First(mask, 0x20); err == plat::dos::kOk; err = search.Next()) {
    const plat::dos::FileInfo& f = search.Found();
    if (!f.regular) continue;  // a link leads outside the directory
    std::string entry = f.name + " - " + std::to_string(f.size);
    if (entry.size() < 26) entry.append(26 - entry.size(), ' ');
    HostSend(entry);
    if (++count % 3 == 0) HostSend("\r\n");
  }
  if (count == 0) HostSend("\r\n\r\nNo files to display.\r\n\r\n");
  HostSend("\r\n\r\nPress Enter.");
  std::string discard;
  HostReadLine(discard);
}

namespace {
void HostError(std::unique_ptr<Protocol>& p, const std::string& text) {
  p.reset();
  HostSend(text + "\r\n");
}
}  // namespace

namespace {
// Whether the name matches a file the caller may take: a regular file of the transfer directory.
bool OfferedToCaller(const std::string& name) {
  plat::dos::Search search;
  for (int err = search.First(name, 0x2F); err == plat::dos::kOk; err = search.Next())
    if (search.Found().regular) return true;
  return false;
}
}  // namespace

void HostDownload(const std::string& name, char digit) {
  TransferDirScope dir;
  std::unique_ptr<Protocol> p = CreateProtocol(true, digit);
  if (!p) return;
  if (name.empty()) return;
  p->regularFilesOnly = true;
  if (HasWildcards(name) && !p->supportsBatch) {
    HostError(p, "The protocol you selected does not support batch transfers");
    return;
  }
  // A name that would reach outside the transfer directory does not exist for the caller.
  if (!HostNameAllowed(name) || !OfferedToCaller(name)) {
    HostError(p, name + " does not exist");
    return;
  }
  TransferDirection = 0;
  {
    CarrierWatch watch(p->port);
    EightBitLine line(p->port);
    p->SetSendMask(name);
    if (p->supportsBatch) p->ClearOption(kOptSendFullPath);
    Modem* modem = TheModem();
    if (modem && modem->ConnectSpeed() != 0) p->SetLineSpeed(static_cast<int32_t>(modem->ConnectSpeed()));
    p->SendFiles();
    if (StatusBase(LastStatus) == 0)
      HostSend("Download complete\r\n");
    else
      HostSend("Download failed: " + StatusText(LastStatus) + "\r\n");
    p.reset();
  }
  Heard();  // a transfer is the caller's doing, however long it took
}

void HostUpload(char digit) {
  TransferDirScope dir;
  std::unique_ptr<Protocol> p = CreateProtocol(false, digit);
  if (!p) return;
  std::string name;
  if (!p->supportsBatch) {
    HostSend("\r\nWhat should the filename be on the host? ");
    HostReadLine(name);
    if (Interrupted()) return;
    if (!HostNameAllowed(name)) {
      HostSend("\r\n" + name + " does not exist\r\n");
      return;
    }
    if (FileExists(name)) {
      HostSend("\r\n" + name + " already exists, overwrite? ");
      std::string answer;
      HostReadLine(answer);
      if (Interrupted() || answer.empty() || std::toupper(static_cast<unsigned char>(answer[0])) != 'Y') return;
    }
  }
  TransferDirection = 1;
  {
    CarrierWatch watch(p->port);
    EightBitLine line(p->port);
    p->SetReceivePath(name);
    p->SetExistingFilePolicy(kExistingOverwrite);
    p->ReceiveFiles();
    if (StatusBase(LastStatus) == 0)
      HostSend("Download complete");
    else
      HostSend("Download failed: " + StatusText(LastStatus));
    p.reset();
  }
  Heard();
}

namespace {

// Drops DTR for a moment and, if the carrier stays, hangs the modem up.
void HangUp() {
  ComPort* port = Port();
  if (!port) return;
  bool dtr = false, rts = false;
  port->GetModemLines(dtr, rts);
  port->SetDtr(false);
  DelayMs(500);
  port->SetModemLines(dtr, rts);
  if (port->CarrierDetect()) {
    ShowMessage("Hanging up...", false, false);
    if (Modem* modem = TheModem()) {
      modem->EscapeToCommand();
      DelayMs(1500);
      modem->Hangup(0, false);
    }
    DrawStatusLine();
  }
  port->SetModemLines(dtr, rts);
}

// A call that ended without a goodbye: the carrier went, or the caller said
// nothing for too long. Whatever came in meanwhile (the modem's echo of our
// own text, its NO CARRIER) is thrown away, never read as a command.
void EndLostCall() {
  bool idle = g_call.idle;
  g_call.ended = false;  // the last words still reach a caller who is there
  if (idle) {
    HostSend("\r\nNo activity: the call is ended.\r\n");
    EndCall();
  } else {
    g_call.ended = true;
    WriteText("\r\nCarrier lost.\r\n");
    HangUp();
  }
  if (ComPort* port = Port()) port->FlushInBuffer();
}

}  // namespace

void EndCall() {
  HostSend("\r\nMORDAX host session has ended ...\r\n");
  HangUp();
}

namespace {

// Waits for one character from the operator or the caller (the operator's first).
uint8_t WaitAnyChar() {
  for (;;) {
    uint8_t c = 0;
    if (Interrupted()) return 0;
    if (TakeChar(c)) {
      Heard();
      return c;
    }
    plat::M().pump.Idle(20);
  }
}

// Throws away what the caller sent after its answer (an LF behind the CR):
// the transfer must neither start on it nor wait for it.
void DiscardPendingInput() {
  ComPort* port = Port();
  if (!port) return;
  DelayMs(100);
  port->FlushInBuffer();
}

void WaitForCaller() {
  if (HostEnv.setLocalEcho) HostEnv.setLocalEcho(true);
  TextAttr = kTerminalColor;
  FullScreenWindow();
  ClrScr();
  WriteText("Waiting for next caller ...\r\n");
  plat::M().keyboard.Clear();
  ComPort* port = Port();
  bool toldGone = false;
  for (;;) {
    // No call can come on a line whose device has gone; the operator can still leave.
    if (StatusCode gone = port && !toldGone ? port->DeviceFault() : 0) {
      WriteText(StatusText(gone) + ": the line's device is gone, no caller can come.\r\n");
      toldGone = true;
    }
    if (KeyWaiting()) {
      plat::KeyEvent k = plat::M().keyboard.Peek().value_or(plat::KeyEvent{});
      if ((k.word & 0xFF) != 0xFF) {  // the operator takes the session locally
        StartCall(false);
        return;
      }
      ReadKeyEvent();
    }
    if (port && port->RingDetected()) {
      if (Modem* modem = TheModem()) {
        modem->Answer();
        if (StatusBase(LastStatus) == 9941) {
          port->FlushInBuffer();  // the modem's RING and CONNECT are no commands
          StartCall(true);
          ShowHostMenu();
          return;
        }
      }
    }
    plat::M().pump.Idle(50);
  }
}

}  // namespace

bool HostCommand(uint8_t c, bool fromKeyboard) {
  ComPort* port = Port();
  switch (std::toupper(c)) {
    case 'L':
      HostListFiles();
      if (!Interrupted()) ShowHostMenu();
      break;
    case 'U': {
      HostSend("\r\n");
      ShowProtocolMenu();
      std::string answer;
      HostReadLine(answer);
      if (Interrupted()) break;
      HostSend("\r\nStart your PC upload procedure.\r\n");
      if (port) WaitForDrain(*port);
      HostUpload(answer.empty() ? '\0' : answer[0]);
      ShowHostMenu();
      break;
    }
    case 'D': {
      HostSend("\r\nWhich file do you want to download? ");
      std::string name;
      HostReadLine(name);
      if (Interrupted()) break;
      HostSend("\r\n");
      ShowProtocolMenu();
      std::string answer;
      HostReadLine(answer);
      if (Interrupted()) break;
      if (answer.empty() || answer[0] < '1' || answer[0] > '7') {
        HostSend("\r\nInvalid protocol entered.");
      } else {
        HostSend("\r\nReady to download " + name + "\r\n");
        HostSend("Start your PC download procedure.\r\n");
        if (port) WaitForDrain(*port);
        DiscardPendingInput();
        DelayMs(2000);
        HostDownload(name, answer[0]);
      }
      ShowHostMenu();
      break;
    }
    case 'P':
      HostSend("\r\nPaging...\r\n");
      if (HostEnv.alert) HostEnv.alert();
      ShowHostMenu();
      break;
    case 'G': {
      HostSend("\r\nAre you sure you want to quit? ");
      uint8_t a = WaitAnyChar();
      if (Interrupted()) break;
      if (a == 'Y' || a == 'y') {
        EndCall();
        WaitForCaller();
      } else {
        ShowHostMenu();
      }
      break;
    }
    case '\r':
      ShowHostMenu();
      break;
    default:
      break;
  }
  (void)fromKeyboard;
  return HostModeActive;
}

void HostMode() {
  g_chatAfter = false;
  // Host mode echoes the operator's keys; the terminal gets its own echo back.
  const bool echoBefore = HostEnv.localEcho ? HostEnv.localEcho() : false;
  HostModeActive = true;
  FlashMessage("Entering Host mode ...  ", 1000);
  WaitForCaller();
  while (HostModeActive) {
    if (CallerGone()) {
      EndLostCall();
      WaitForCaller();
      continue;
    }
    const bool fromKeyboard = KeyWaiting();
    uint8_t c = 0;
    if (!TakeChar(c)) {
      if (HostModeActive) plat::M().pump.Idle(50);
      continue;
    }
    Heard();
    HostCommand(c, fromKeyboard);
  }
  g_call.operatorLeft = false;
  FlashMessage("Leaving Host mode ... ", 1000);
  FullScreenWindow();
  ClrScr();
  DrawStatusLine();  // the terminal takes over again with its status line
  if (HostEnv.setLocalEcho) HostEnv.setLocalEcho(echoBefore);
  if (g_chatAfter && HostEnv.toggleChat) HostEnv.toggleChat();
}
