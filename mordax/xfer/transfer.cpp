#include "mordax/xfer/transfer.h"

#include <algorithm>


#include "mordax/comm/port.h"
#include "mordax/comm/status.h"
#include "mordax/comm/timer.h"
#include "mordax/comm/uart.h"
#include "mordax/config/config.h"
#include "mordax/ui/eight_bit_line.h"
#include "mordax/ui/message_line.h"
#include "mordax/ui/prompts.h"
#include "mordax/ui/support.h"
#include "mordax/ui/text_window.h"
#include "mordax/ui/window_stack.h"
#include "mordax/xfer/ascii.h"
#include "mordax/xfer/file_io.h"
#include "mordax/xfer/kermit.h"
#include "mordax/xfer/received_name.h"
#include "mordax/xfer/xmodem.h"
#include "mordax/xfer/ymodem.h"
#include "mordax/xfer/zmodem_protocol.h"
#include "platform/machine.h"

TransferHooks TransferEnv;
uint8_t TransferDirection = 0;
bool TransferRunning = false;

namespace {

// The name buffers of the two commands (up to 255 characters, a 50-character field).
std::string UploadName;
std::string DownloadName;
constexpr size_t kNameField = 50;
// A file name in the status window ends before the labels of its row.
constexpr size_t kNameWidth = 14;

// ---------------------------------------------------------------- the status window

constexpr int kWinLeft = 10, kWinTop = 4, kWinRight = 69, kWinBottom = 22;
constexpr uint8_t kWinColor = 0x1F;    // white on blue
constexpr uint8_t kFrameColor = 0x1E;  // yellow on blue
// Drawing costs time the link could use: between state changes the window is
// redrawn at most this often.
constexpr uint64_t kRedrawMs = 100;

struct StatusWindowState {
  WindowRecord* window = nullptr;
  uint64_t lastDrawMs = 0;
  StatusCode lastStatus = 0xFFFF;
  bool drawn = false;
  LineTraffic startTraffic;  // what the line had carried when the window opened
};
StatusWindowState Status;

void Put(int row, int col, std::string_view text) {
  FastWrite(text, kWinTop + row, kWinLeft + col, kWinColor);
}

std::string RightJustified(const std::string& s, size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

// A figure in a field of width columns: as it is when it fits, else in
// thousands or millions ("12345K"), so that it never runs into what follows.
std::string Fitted(int64_t n, size_t width) {
  std::string text = std::to_string(n);
  for (const char* unit : {"K", "M", "G"}) {
    if (text.size() <= width) return text;
    n /= 1000;
    text = std::to_string(n) + unit;
  }
  return text.size() <= width ? text : std::string(width, '*');
}

constexpr size_t kNumberField = 8;
constexpr int32_t kLongestTime = 99999 * 60 + 59;  // "99999:59" fills the time field

std::string Number(int32_t n) { return RightJustified(Fitted(n, kNumberField), kNumberField); }
std::string NumberBlank(int32_t n) { return n == 0 ? std::string(kNumberField, ' ') : Number(n); }
// A time not known yet (negative) is blank.
std::string Time(int32_t seconds) {
  if (seconds < 0) return std::string(kNumberField, ' ');
  return PadRight(DurationText(std::min(seconds, kLongestTime)), kNumberField);
}

int32_t LineCharsPerSecond(ComPort& port) {
  int32_t speed = TransferEnv.connectSpeed ? TransferEnv.connectSpeed() : 0;
  if (speed == 0) {
    uint32_t baud = 0;
    uint8_t parity, dataBits, stopBits;
    StatusCode saved = LastStatus;
    port.GetLine(baud, parity, dataBits, stopBits, false);
    LastStatus = saved;
    speed = static_cast<int32_t>(baud);
  }
  return speed / 10;
}

// The line's own rate in characters a second. Where the port's speed is the
// line's (a serial device) it is that speed, as a modem's connect speed
// overrides it; elsewhere (a pty, TCP, the built-in modem) the speed means
// nothing and the rate is what the line has carried in the transfer's
// direction so far, 0 until that is known.
int32_t LineRate(Protocol& p, bool& measured) {
  const LineTraffic now = PortTraffic(p.port.PortComIndex());
  measured = !now.speed_is_real;
  if (!measured) return LineCharsPerSecond(p.port);
  if (p.elapsedTicks <= 0) return 0;
  const uint64_t moved = TransferDirection == 0 ? now.sent - Status.startTraffic.sent
                                                 : now.received - Status.startTraffic.received;
  const double rate = static_cast<double>(moved) / (p.elapsedTicks / 18.2);
  return static_cast<int32_t>(std::min(rate, 2e9));
}

void DrawLabels(Protocol& p) {
  const char* done = TransferDirection == 0 ? "sent:" : "received:";
  Put(1, 2, "Protocol:");
  Put(1, 33, std::string("Bytes ") + done);
  Put(2, 2, "Block check:");
  Put(2, 33, "Bytes remaining:");
  Put(3, 2, "File name:");
  Put(3, 33, std::string("Blocks ") + done);
  Put(4, 2, "File size:");
  Put(4, 33, "Blocks remaining:");
  Put(5, 2, "Block size:");
  Put(5, 33, "Block errors:");
  Put(6, 2, "Total blocks:");
  Put(6, 33, "Total errors:");
  // Kermit's packets and window are agreed with the peer: the figures say what is in use.
  if (p.protocolId == kProtKermit) Put(7, 2, "Window:");
  Put(8, 2, "Est. time:");
  Put(8, 33, "Throughput:");
  Put(9, 2, "Elapsed time:");
  Put(9, 33, "Efficiency:");
  Put(10, 2, "Remaining time:");
  Put(12, 2, "Progress:");
  Put(13, 2, "Status:");
  Put(14, 1, std::string(kWinRight - kWinLeft - 1, '\xC4'));

  uint32_t baud = 0;
  uint8_t parity = 0, dataBits = 8, stopBits = 1;
  StatusCode saved = LastStatus;
  p.port.GetLine(baud, parity, dataBits, stopBits, false);
  LastStatus = saved;
  PortRecord* r = p.port.Record();
  bool sw = r && r->SwFlowOn;
  bool hw = r && (r->HwRecvMask != 0 || r->HwXmitMask != 0);
  Put(15, 2, "Baud:");
  Put(15, 18, Number(static_cast<int32_t>(baud)));
  Put(15, 33, "StopBits:");
  Put(15, 50, Number(stopBits));
  Put(16, 2, "DataBits:");
  Put(16, 18, Number(dataBits));
  Put(16, 33, "Parity:");
  Put(16, 50, PadRight(parity < 5 ? ParityName[parity] : "", 8));
  Put(17, 2, "Sfw Flow:");
  Put(17, 23, sw ? " On" : "Off");
  Put(17, 33, "Hdw Flow:");
  Put(17, 55, hw ? " On" : "Off");
}

void DrawFigures(Protocol& p) {
  int32_t done = p.BytesTransferred();
  int32_t remaining = p.BytesRemaining();
  int32_t blockSize = p.blockSize ? p.blockSize : 1;
  Put(1, 18, PadRight(ProtocolName(p.protocolId), 10));
  Put(1, 50, Number(done));
  Put(2, 18, PadRight(CheckKindName(p.checkKind), 9));
  Put(2, 50, NumberBlank(remaining));
  Put(3, 18, PadRight(UpperCase(p.FileNameOnly()).substr(0, kNameWidth), 12));
  Put(3, 50, Number(p.BlocksTransferred()));
  Put(4, 18, NumberBlank(p.fileSize));
  Put(4, 50, NumberBlank((remaining + blockSize - 1) / blockSize));
  Put(5, 18, Number(p.blockSize));
  Put(5, 50, Number(p.blockErrors));
  Put(6, 18, p.fileSize == 0 ? std::string(8, ' ') : Number(p.fileSize / blockSize + 1));
  Put(6, 50, Number(p.totalErrors));
  if (p.protocolId == kProtKermit) {
    const auto& k = static_cast<const KermitProtocol&>(p);
    Put(7, 18, k.Streaming() ? std::string("  Stream") : Number(k.WindowInUse()));
  }
  int32_t cps = p.elapsedTicks > 0 ? static_cast<int32_t>(done / (p.elapsedTicks / 18.2)) : 0;
  bool measured = false;
  const int32_t line = LineRate(p, measured);
  // On a measured line the estimates follow the throughput seen, once there is one.
  auto estimate = [&](int32_t size) {
    if (!measured) return p.EstimateSeconds(size);
    return cps > 0 ? size / cps : (size == 0 ? 0 : -1);
  };
  Put(8, 18, Time(estimate(p.fileSize)));
  Put(9, 18, Time(TicksToSecs(p.elapsedTicks)));
  Put(10, 18, Time(estimate(remaining)) + " ");

  Put(8, 49, RightJustified(Fitted(cps, 5) + " CPS", 9));
  double efficiency = line > 0 ? static_cast<double>(cps) / line * 100 : 0;
  // What a line carried holds all the data: more would be counting's rounding.
  if (measured) efficiency = std::min(efficiency, 100.0);
  Put(9, 50, RightJustified(Fitted(static_cast<int64_t>(efficiency), 7), 7) + "%");

  if (done == 0) Put(12, 18, std::string(40, '\xB0'));
  double fraction = p.fileSize > 0 ? 1.0 - static_cast<double>(remaining) / p.fileSize : 0.0;
  int n = static_cast<int>(fraction * 40);
  if (n > 40) n = 40;
  if (n > 0) Put(12, 18, std::string(static_cast<size_t>(n), '\xB2'));

  Put(13, 18, PadRight(StatusText(LastStatus).substr(0, 40), 40));
}

}  // namespace

void TransferStatusWindow(Protocol& p, bool starting, bool ending) {
  HiddenCursor();
  if (starting) {
    TransferRunning = true;
    Status.window = OpenWindow(kWinLeft, kWinTop, kWinRight, kWinBottom, kWinColor, kFrameColor, true,
                               TransferDirection == 0 ? " Protocol Upload " : " Protocol Download ");
    if (!Status.window) FatalError("Insufficient memory");
    DrawFrame(Status.window->rect, kFrameColor,
              TransferDirection == 0 ? " Protocol Upload " : " Protocol Download ", " Press ESC to abort ");
    DrawLabels(p);
    Status.drawn = false;
    Status.startTraffic = PortTraffic(p.port.PortComIndex());
  }
  uint64_t now = plat::M().clock->NowMs();
  bool due = starting || ending || !Status.drawn || LastStatus != Status.lastStatus ||
             now - Status.lastDrawMs >= kRedrawMs;
  if (Status.window && due) {
    DrawFigures(p);
    Status.lastDrawMs = now;
    Status.lastStatus = LastStatus;
    Status.drawn = true;
  }
  if (ending) {
    if (Status.window) CloseWindow(Status.window);
    Status.window = nullptr;
    // The alert calls a user who is away; one who pressed Esc is here, and
    // the tones would hold up the terminal and the remote's text.
    bool hostMode = TransferEnv.hostModeActive && TransferEnv.hostModeActive();
    if (!hostMode && (!p.port.AbortTaken() || p.peerFellSilent) && TransferEnv.alert) TransferEnv.alert();
    NormalCursor();
    TransferRunning = false;
  }
}

// ---------------------------------------------------------------- protocol objects

std::unique_ptr<Protocol> CreateProtocol(ComPort& port, bool forUpload, char digit) {
  std::unique_ptr<Protocol> p;
  switch (digit) {
    case '1':
    case '2':
    case '3':
    case '4': {
      std::unique_ptr<XmodemProtocol> x;
      if (digit <= '2')
        x = std::make_unique<XmodemProtocol>(port, digit == '2', false);
      else
        x = std::make_unique<YmodemProtocol>(port, true, digit == '4');
      x->SetBlockWait(182);
      x->SetStartWait(182, 0);
      p = std::move(x);
      break;
    }
    case '5':
      p = CreateTransferZmodem(port);
      break;
    case '6':
      p = std::make_unique<KermitProtocol>(port);
      break;
    case '7': {
      auto a = std::make_unique<AsciiProtocol>(port);
      a->SetDelays(20, 100);
      a->SetOption(kOptAsciiTransfer);
      p = std::move(a);
      break;
    }
    default:
      break;
  }
  if (p) p->SetStatusHook(&TransferStatusWindow);
  return p;
}

std::unique_ptr<Protocol> CreateProtocol(bool forUpload, char digit) {
  ComPort* port = TransferEnv.port ? TransferEnv.port() : nullptr;
  if (!port) return nullptr;
  return CreateProtocol(*port, forUpload, digit);
}

// ---------------------------------------------------------------- line settings

// ---------------------------------------------------------------- the commands

TransferDirScope::TransferDirScope() : saved_(plat::dos::CurrentDir()) {
  // A failed change leaves the current directory, which the transfer then uses.
  if (!TransferDir.empty() && plat::dos::IsDirectory(TransferDir)) plat::dos::ChangeDir(TransferDir);
}

TransferDirScope::~TransferDirScope() {
  if (!saved_.empty()) plat::dos::ChangeDir(saved_);
}

bool AnyFileMatches(const std::string& name) {
  if (!HasWildcards(name)) return plat::dos::Exists(name) && !plat::dos::IsDirectory(name);
  plat::dos::Search search;
  return search.First(name, 0x2F) == plat::dos::kOk;
}

void UploadCommand(char digit) {
  TransferDirScope dir;
  std::unique_ptr<Protocol> p = CreateProtocol(true, digit);
  if (!p) return;
  if (!PromptLine("Enter file to upload: ", kNameField, UploadName)) return;
  std::string name = Trim(UploadName);
  if (name.empty()) return;
  if (HasWildcards(name) && !p->supportsBatch) {
    ShowMessage("The protocol you selected does not support batch transfers", true, true);
    DrawStatusLine();
    return;
  }
  if (!AnyFileMatches(name)) {
    ShowMessage(name + " does not exist", true, true);
    DrawStatusLine();
    return;
  }
  TransferDirection = 0;
  {
    EightBitLine line(p->port);
    p->SetSendMask(name);
    if (p->supportsBatch) p->ClearOption(kOptSendFullPath);
    int32_t speed = TransferEnv.connectSpeed ? TransferEnv.connectSpeed() : 0;
    if (speed != 0) p->SetLineSpeed(speed);
    p->SendFiles();
    if (StatusBase(LastStatus) == 0)
      FlashMessage("Upload complete", 1000);
    else
      FlashMessage("Upload failed: " + StatusText(LastStatus), 1000);
    p.reset();
  }
  DrawStatusLine();
}

void DownloadCommand(char digit) {
  TransferDirScope dir;
  std::unique_ptr<Protocol> p = CreateProtocol(false, digit);
  if (!p) return;
  std::string name;
  if (!p->supportsBatch) {
    DownloadName = GuessDownloadName();
    if (!PromptLine("Enter name for file: ", kNameField, DownloadName)) return;
    name = Trim(DownloadName);
    if (name.empty()) return;
    if (FileExists(name) && !AskYesNo(name + " already exists, overwrite? ", 'N')) return;
  }
  TransferDirection = 1;
  {
    EightBitLine line(p->port);
    p->SetReceivePath(name);
    p->SetExistingFilePolicy(kExistingOverwrite);
    p->ReceiveFiles();
    if (StatusBase(LastStatus) == 0)
      FlashMessage("Download complete", 1000);
    else
      ShowMessage("Download failed: " + StatusText(LastStatus), true, true);
    p.reset();
  }
  DrawStatusLine();
}

void UploadWithDefaultProtocol() { UploadCommand(DefaultProtocol); }
void DownloadWithDefaultProtocol() { DownloadCommand(DefaultProtocol); }

std::string GuessDownloadName() {
  for (int row = plat::kScreenRows; row >= 1; --row) {
    std::string text = FastRead(plat::kScreenCols, row, 1);
    size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() && text[i] == ' ') ++i;
      size_t start = i;
      while (i < text.size() && text[i] != ' ') ++i;
      std::string word = text.substr(start, i - start);
      if (word.size() > 12 || word.find('.') == std::string::npos) continue;
      // Whatever the remote showed, only the name itself is offered, never its directories.
      std::string name(plat::dos::FileNamePart(word));
      size_t dot = name.find('.');
      if (dot != std::string::npos && dot >= 1 && dot <= 8 && !plat::dos::SafeFileName(name).empty()) return name;
    }
  }
  return "";
}
