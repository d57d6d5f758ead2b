#include "mordax/xfer/protocol.h"


#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "mordax/comm/port.h"
#include "mordax/comm/status.h"
#include "mordax/comm/uart.h"
#include "mordax/xfer/file_io.h"
#include "platform/machine.h"

uint16_t ProtocolFixedOptions = 0;
uint16_t ProtocolDefaultOptions = 0;

namespace {

constexpr std::string_view kProtocolNames[12] = {"Xmodem",  "XmodemCRC", "Xmodem1K", "Xmodem1KG",
                                                  "Ymodem",  "YmodemG",   "Zmodem",   "Kermit",
                                                  "Ascii",   "UserProt1", "UserProt2", "UserProt3"};
constexpr std::string_view kCheckNames[6] = {"", "Checksum ", "Checksum2", "Crc16    ", "Crc32    ", "Crckermit"};

[[noreturn]] void ProgramError(const char* what) {
  // An abstract operation reached the base: a fault in the program, not in the transfer.
  std::fprintf(stderr, "protocol: %s called on a protocol that does not supply it\n", what);
  std::abort();
}

}  // namespace

void IdleStep() { plat::M().pump.Idle(2); }

std::string_view ProtocolName(uint8_t id) { return id < 12 ? kProtocolNames[id] : std::string_view(); }
std::string_view CheckKindName(uint8_t kind) { return kind < 6 ? kCheckNames[kind] : std::string_view(); }

Protocol::Protocol(ComPort& p, uint16_t options) : port(p) {
  LastStatus = 0;
  optionFlags = options;
  nextFileHook = &Protocol::FindNextMatch;
  uint32_t baud = 0;
  uint8_t parity = 0, dataBits = 8, stopBits = 1;
  port.GetLine(baud, parity, dataBits, stopBits, false);
  lineCps = static_cast<uint16_t>(baud / 10);
  LastStatus = 0;
}

Protocol::~Protocol() {
  if (watching_) port.SetAbortHook(savedAbortHook_);  // the watch refers to this object
  CloseFileAndWindow();
  if (ownsPort) delete &port;
}

// ---------------------------------------------------------------- configuration

void Protocol::SetSendMask(std::string_view mask) { sendMask = std::string(mask.substr(0, kMaxPathLen)); }

void Protocol::SetReceivePath(std::string_view name) {
  // Never cut: inside a long directory a cut path would name a file in a parent.
  currentPath = plat::dos::JoinPath(receiveDir, name);
}

void Protocol::SetStartWait(uint16_t ticks, uint8_t retries) {
  if (ticks != 0) startWaitTicks = ticks;
  if (retries != 0) startRetries = retries;
}

std::string Protocol::FileNameOnly() const {
  size_t cut = currentPath.find_last_of("/\\:");
  return cut == std::string::npos ? currentPath : currentPath.substr(cut + 1);
}

// ---------------------------------------------------------------- figures

int32_t Protocol::BytesTransferred() {
  int used = port.OutBuffUsed();
  if (used > blockSize) {
    int32_t r = bytesDone - (used - (used / blockSize) * blockOverhead);
    return r < 0 ? 0 : r;
  }
  return bytesDone;
}

int32_t Protocol::BytesRemaining() {
  int32_t r = fileSize - BytesTransferred();
  return r < 0 ? 0 : r;
}

int32_t Protocol::BlocksTransferred() { return blockSize ? BytesTransferred() / blockSize : 0; }

int32_t Protocol::EstimateSeconds(int32_t size) {
  if (size == 0) return 0;
  int32_t lost = static_cast<int32_t>(turnaroundMs) * lineCps / 1000;
  int32_t efficiency = (static_cast<int32_t>(blockSize) * 100) / (blockSize + blockOverhead + lost);
  int32_t effective = static_cast<int32_t>(lineCps) * efficiency / 100;
  return effective == 0 ? 0 : size / effective;
}

// ---------------------------------------------------------------- status

void Protocol::ShowStatus(bool starting, bool ending) {
  uint16_t saved = LastStatus;
  if (statusHook) statusHook(*this, starting, ending);
  LastStatus = saved;
}

void Protocol::ShowFirstStatus() {
  ShowStatus(statusDepth == 0, false);
  ++statusDepth;
}

void Protocol::ShowLastStatus() {
  if (statusDepth > statusFloor) {
    --statusDepth;
    if (statusDepth == 0) BlameGoneLine();
    ShowStatus(false, statusDepth == 0);
  } else if (statusDepth > 0) {
    ShowStatus(false, false);
  }
}

void Protocol::BeginTransferStatus() {
  ShowFirstStatus();
  statusFloor = statusDepth;
}

void Protocol::EndTransferStatus() {
  statusFloor = 0;
  if (statusDepth > 0) {
    statusDepth = 1;
    ShowLastStatus();
  }
}

void Protocol::ResetCounters() {
  if (statusDepth == 0) {
    fileSize = 0;
    bytesLeft = 0;
  }
  bytesDone = 0;
  elapsedTicks = 0;
  blockErrors = 0;
  totalErrors = 0;
  blockNumber = 0;
}

void Protocol::RefreshElapsed() { elapsedTicks = ElapsedTicks(transferTimer); }

void Protocol::Report(uint16_t code) { port.GotError(code); }

namespace {
// Our own stream moving this much counts as the peer taking it.
constexpr uint64_t kStreamMovingBytes = 8192;
}  // namespace

bool Protocol::PeerSilentTooLong() {
  LineTraffic t = PortTraffic(port.PortComIndex());
  uint64_t now = plat::M().clock->NowMs();
  if (t.received != receivedMark_ || t.sent >= sentMark_ + kStreamMovingBytes) {
    receivedMark_ = t.received;
    sentMark_ = t.sent;
    heardMs_ = now;
  }
  if (now - heardMs_ < silentPeerMs) return false;
  peerFellSilent = true;
  return true;
}

void Protocol::SetProtocolActive(bool on) {
  if (!on) BlameGoneLine();
  // ASCII text goes at the user's pace and ends when the user says: no watch.
  if (on && !watching_ && port.Record() && protocolId != kProtAscii) {
    watching_ = true;
    peerFellSilent = false;
    LineTraffic t = PortTraffic(port.PortComIndex());
    receivedMark_ = t.received;
    sentMark_ = t.sent;
    heardMs_ = plat::M().clock->NowMs();
    savedAbortHook_ = port.Record()->AbortHook;
    port.SetAbortHook([this] { return PeerSilentTooLong() || (savedAbortHook_ && savedAbortHook_()); });
  } else if (!on && watching_) {
    watching_ = false;
    port.SetAbortHook(savedAbortHook_);
    if (peerFellSilent && LastStatus != 0) LastStatus = 2923;
  }
  port.SetProtocolActive(on);
}

void Protocol::BlameGoneLine() {
  if (LastStatus == 0 || LastStatus % 10000 == 9908 || IsDeviceFault(LastStatus)) return;
  if (StatusCode gone = port.DeviceFault()) LastStatus = gone;
}

// ---------------------------------------------------------------- port helpers

bool Protocol::ReadChar(uint8_t& c, int ticks) {
  port.GetCharTimeout(c, ticks);
  return LastStatus % 10000 != 2923 && LastStatus % 10000 != 2926 && LastStatus % 10000 != 2922 &&
         !IsDeviceFault(LastStatus);
}

void Protocol::DiscardInput() { port.FlushInBuffer(); }

namespace {
// A transfer's bytes in flight arrive back to back; a pause this long ends them.
constexpr uint64_t kTailQuietMs = 60;
constexpr uint64_t kTailMostMs = 300;
}  // namespace

void Protocol::DrainCancel() {
  uint64_t start = plat::M().clock->NowMs();
  while (port.OutBuffUsed() > 0 && plat::M().clock->NowMs() - start < 500 && !port.DeviceFault()) {
    if (port.CharReady()) port.FlushInBuffer();
    IdleStep();
  }
  DiscardTransferTail();
}

void Protocol::DiscardTransferTail() {
  uint64_t start = plat::M().clock->NowMs(), heard = start;
  for (;;) {
    uint64_t now = plat::M().clock->NowMs();
    if (now - heard >= kTailQuietMs || now - start >= kTailMostMs || port.DeviceFault()) break;
    if (port.CharReady()) {
      port.FlushInBuffer();
      heard = now;
    } else {
      IdleStep();
    }
  }
  LastStatus = 0;
}

void Protocol::PutChar(uint8_t c) { port.PutChar(c); }

void Protocol::PutBlock(const uint8_t* data, int count) {
  uint16_t sent = 0;
  port.PutBlock(data, static_cast<uint16_t>(count), sent);
}

bool Protocol::CheckUserAbort() {
  if (!port.UserAbort()) return false;
  LastStatus = 2926;
  AbortByUser();
  return true;
}

void Protocol::AbortByUser() {
  uint16_t saved = LastStatus;
  SendCancel();
  Report(9902);
  ShowLastStatus();
  if (saved % 10000 != 2926) LastStatus = saved;
}

bool Protocol::WaitForDrain(int cancelCount) {
  int previous = port.OutBuffUsed();
  int cans = 0;
  while (port.OutBuffUsed() > 0) {
    int current = port.OutBuffUsed();
    if (previous - current > blockSize) {
      RefreshElapsed();
      ShowStatus(false, false);
      previous = current;
    }
    if (CheckUserAbort()) {
      bytesDone = BytesTransferred();
      return false;
    }
    while (port.CharReady()) {
      uint8_t c = 0;
      port.GetChar(c);
      cans = (c == CAN) ? cans + 1 : 0;
      if (cans >= cancelCount) {
        port.FlushOutBuffer();
        Report(9902);
        return false;
      }
    }
    IdleStep();
  }
  return true;
}

bool Protocol::WaitForRoom(int count, int ticks) {
  TickTimer timer;
  NewTimer(timer, ticks);
  LastStatus = 0;
  // The time-out check waits for the line itself (room shows as soon as it
  // takes more), so there is no second wait after it.
  while (port.OutBuffFree() < count)
    if (port.TimedOut(timer)) break;
  return LastStatus == 0;
}

// ---------------------------------------------------------------- operations a protocol supplies

void Protocol::UpdateCheck(uint8_t) { ProgramError("UpdateCheck"); }
void Protocol::SendCheck() { ProgramError("SendCheck"); }
bool Protocol::ReceiveCheckMatches() { ProgramError("ReceiveCheckMatches"); }
void Protocol::SendCancel() { ProgramError("SendCancel"); }
bool Protocol::FirstBlockNumber() { ProgramError("FirstBlockNumber"); }
char Protocol::StartChar() { ProgramError("StartChar"); }
bool Protocol::AwaitStartChar() { ProgramError("AwaitStartChar"); }
void Protocol::StartSender() { ProgramError("StartSender"); }
bool Protocol::AwaitBlockAck(int&, int&) { ProgramError("AwaitBlockAck"); }
void Protocol::SendBlock(const uint8_t*, int, char) { ProgramError("SendBlock"); }
void Protocol::FinishSending() { ProgramError("FinishSending"); }
void Protocol::SendReply(char) { ProgramError("SendReply"); }
void Protocol::ReceiveBlock(uint8_t*, int&, char&) { ProgramError("ReceiveBlock"); }

bool Protocol::NextFile(std::string& name) { return nextFileHook ? nextFileHook(*this, name) : false; }

// ---------------------------------------------------------------- reading a file

void Protocol::OpenForRead() {
  if (fileIsOpen) return;
  if (currentPath.empty()) {
    Report(2);
    return;
  }
  windowBuffer.reset(new (std::nothrow) uint8_t[kWindowSize]);
  if (!windowBuffer) {
    Report(8);
    return;
  }
  int e = regularFilesOnly ? dataFile.OpenNoLink(currentPath, plat::dos::File::kRead) : dataFile.Open(currentPath);
  if (e != plat::dos::kOk) {
    windowBuffer.reset();
    Report(IoResult(e));
    return;
  }
  int64_t size = 0;
  OpenFileFacts(dataFile, size, fileTimestamp, fileUnixTime, fileMode);
  fileSize = static_cast<int32_t>(size);
  bytesLeft = fileSize;
  ShowStatus(false, false);
  windowStart = windowEnd = highWater = 0;
  dataEndSeen = false;
  fileIsOpen = true;
  LastStatus = 0;
}

bool Protocol::RefillWindow(int count) {
  (void)count;
  uint8_t* w = windowBuffer.get();
  // Bytes of the old window from requestOffset on stay; a rewind or a fresh start keeps none.
  int keep = 0;
  bool valid = windowEnd > 0 && requestOffset >= highWater;
  int32_t validEnd = dataEndSeen ? std::min(windowEnd, dataEnd) : windowEnd;
  if (valid && requestOffset >= windowStart && requestOffset < validEnd) {
    keep = validEnd - requestOffset;
    std::memmove(w, w + (requestOffset - windowStart), keep);
  }
  int got = 0;
  uint16_t err = ReadFileAt(dataFile, requestOffset + keep, w + keep, kWindowSize - keep, got);
  if (err != 0) {
    Report(err);
    return false;
  }
  windowStart = requestOffset;
  windowEnd = requestOffset + kWindowSize;
  if (keep + got < kWindowSize) {
    std::memset(w + keep + got, kPadChar, kWindowSize - keep - got);
    dataEnd = requestOffset + keep + got;
    dataEndSeen = true;
  } else {
    dataEndSeen = false;
  }
  return true;
}

bool Protocol::ReadBlock(uint8_t* buffer, int& count) {
  LastStatus = 0;
  // A start part-way (the window never filled), a step back, or a block past the window.
  bool refill = requestOffset < highWater || requestOffset + count > windowEnd || requestOffset < windowStart;
  if (refill && !RefillWindow(count)) {
    count = 0;
    return true;
  }
  std::memcpy(buffer, windowBuffer.get() + (requestOffset - windowStart), count);
  highWater = requestOffset;
  if (dataEndSeen && requestOffset + count >= dataEnd) {
    count = std::max<int32_t>(0, dataEnd - requestOffset);
    return true;
  }
  return false;
}

void Protocol::CloseRead() {
  if (!fileIsOpen) return;
  CloseFileAndWindow();
}

void Protocol::CloseFileAndWindow() {
  dataFile.Close();
  windowBuffer.reset();
  fileIsOpen = false;
}

// ---------------------------------------------------------------- writing a file

void Protocol::OpenForWrite() {
  windowBuffer.reset(new (std::nothrow) uint8_t[kWindowSize]);
  if (!windowBuffer) {
    Report(8);
    return;
  }
  plat::dos::FileInfo existing;
  uint16_t err = IoResult(plat::dos::Stat(currentPath, existing));
  if (err == 2 && plat::dos::NameTaken(currentPath)) err = 0;  // a link that leads nowhere is there too
  if (err != 0 && err != 2) {
    windowBuffer.reset();
    Report(err);
    return;
  }
  if (err == 0 && existingFilePolicy == kExistingFail) {
    windowBuffer.reset();
    Report(19911);
    return;
  }
  if (err == 0 && existingFilePolicy == kExistingRename) {
    size_t cut = currentPath.find_last_of("/\\:");
    size_t first = cut == std::string::npos ? 0 : cut + 1;
    if (first < currentPath.size()) currentPath[first] = '$';
    Report(19910);
  }
  ShowStatus(false, false);
  LastStatus = 0;
  if (int e = dataFile.CreateNoLink(currentPath); e != plat::dos::kOk) {
    windowBuffer.reset();
    Report(IoResult(e));
    return;
  }
  windowStart = 0;
  highWater = 0;
  windowEnd = kWindowSize;
  fileIsOpen = true;
}

bool Protocol::FlushWindow(int32_t upTo) {
  int32_t n = upTo - windowStart;
  if (n <= 0) return true;
  bool dropRts = (optionFlags & kOptRtsDuringWrite) != 0;
  if (dropRts) port.SetRts(false);
  uint16_t err = WriteFileAt(dataFile, windowStart, windowBuffer.get(), n);
  if (dropRts) port.SetRts(true);
  if (err != 0) {
    Report(err);
    return false;
  }
  return true;
}

bool Protocol::WriteBlock(const uint8_t* buffer, int count) {
  LastStatus = 0;
  if (!fileIsOpen) {
    Report(103);
    return true;
  }
  if (count > kWindowSize) {
    // Longer than the window (a Kermit long packet): taken a window at a time.
    const int32_t start = requestOffset;
    bool failed = false;
    for (int done = 0; done < count && !failed; done += kWindowSize) {
      requestOffset = start + done;
      failed = WriteBlock(buffer + done, std::min(kWindowSize, count - done));
    }
    requestOffset = start;
    return failed;
  }
  if (requestOffset < highWater) {
    // The sender went back: what lies before the new offset is kept once, the rest comes again.
    if (requestOffset > windowStart) {
      if (!FlushWindow(requestOffset)) return true;
    }
    windowStart = requestOffset;
    windowEnd = requestOffset + kWindowSize;
    highWater = requestOffset;
  }
  if (requestOffset + count > windowEnd || requestOffset < windowStart) {
    if (!FlushWindow(requestOffset)) return true;
    windowStart = requestOffset;
    windowEnd = requestOffset + kWindowSize;
    highWater = requestOffset;
  }
  std::memcpy(windowBuffer.get() + (requestOffset - windowStart), buffer, count);
  highWater = requestOffset + count;
  return false;
}

void Protocol::CloseWrite() {
  if (!fileIsOpen) return;
  uint16_t saved = LastStatus;
  if (FlushWindow(requestOffset)) LastStatus = saved;
  int64_t size = 0;
  OpenFileFacts(dataFile, size, fileTimestamp, fileUnixTime, fileMode);
  fileSize = static_cast<int32_t>(size);
  CloseFileAndWindow();
}

// ---------------------------------------------------------------- the generic loops

void Protocol::SendOneFile() {
  ResetCounters();
  LastStatus = 9909;
  ShowFirstStatus();
  ResetForFile();
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kMaxBlock]);
  if (!buffer) {
    Report(8);
    ShowLastStatus();
    return;
  }
  if (logHook) logHook(*this, kLogSendStart);
  LastStatus = 0;
  OpenForRead();
  bool dataOk = LastStatus == 0;
  if (dataOk) {
    requestOffset = 0;
    int count = blockSize;
    bool last = false;
    do {
      last = ReadBlock(buffer.get(), count);
      if (count == 0) {
        last = true;
      } else if (LastStatus == 0) {
        SendBlock(buffer.get(), blockSize, ' ');
        if (LastStatus != 0) {
          port.FlushOutBuffer();
          dataOk = false;
          break;
        }
        requestOffset += count;
        count = blockSize;
      }
    } while (!last);
    // A read error ends the data phase without the end-of-file exchange: the file failed.
    if (dataOk && LastStatus != 0) dataOk = false;
  }
  if (dataOk && WaitForDrain(2) && LastStatus == 0) {
    FinishSending();
    if (LastStatus != 0) {
      uint16_t saved = LastStatus;
      SendCancel();
      LastStatus = saved;
    } else {
      LastStatus = 9908;
    }
  }
  CloseRead();
  ShowLastStatus();
  if (LastStatus % 10000 == 9908) {
    LastStatus = 0;
    if (logHook) logHook(*this, kLogSendOk);
  } else if (logHook) {
    logHook(*this, kLogSendFail);
  }
}

void Protocol::ReceiveOneFile() {
  ResetCounters();
  bool skipped = false;
  ResetForFile();
  LastStatus = 9909;
  ShowFirstStatus();
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kMaxBlock]);
  if (!buffer) {
    Report(8);
    ShowLastStatus();
    return;
  }
  if (currentPath.empty()) {
    Report(9917);
  } else {
    currentPath = UpperCaseName(currentPath);
    if (logHook) logHook(*this, kLogReceiveStart);
    if (acceptHook && !acceptHook(*this)) {
      skipped = true;
      SendCancel();
      Report(19919);
    } else {
      OpenForWrite();
      if (LastStatus != 0) {
        skipped = LastStatus % 10000 == 9911;
      } else {
        char reply = StartChar();
        requestOffset = 0;
        bool failed = false;
        do {
          int count = 0;
          ReceiveBlock(buffer.get(), count, reply);
          if (LastStatus != 0) break;
          failed = WriteBlock(buffer.get(), count);
          if (LastStatus == 0) {
            requestOffset += count;
          } else {
            ShowLastStatus();
            uint16_t saved = LastStatus;
            SendCancel();
            LastStatus = saved;
            break;
          }
        } while (!failed);
      }
    }
  }
  uint16_t outcome = LastStatus;
  CloseWrite();
  if (LastStatus == 0) LastStatus = outcome;
  if (LastStatus % 10000 == 9908) {
    LastStatus = 0;
    if (logHook) logHook(*this, kLogReceiveOk);
  } else if (skipped) {
    if (logHook) logHook(*this, kLogReceiveSkip);
  } else if (logHook) {
    logHook(*this, kLogReceiveFail);
  }
  ShowLastStatus();
}

// ---------------------------------------------------------------- batch search

bool Protocol::FindNextMatch(Protocol& p, std::string& name) {
  LastStatus = 0;
  if (p.sendMask.empty()) {
    p.Report(9916);
    name.clear();
    return false;
  }
  int err;
  if (p.findFirstPending || !p.searchState) {
    p.searchState = std::make_unique<SearchState>();
    p.findFirstPending = false;
    // Read-only, hidden, system, volume label and archive; never directories.
    err = p.searchState->search.First(p.sendMask, 0x2F);
    if (err == plat::dos::kFileNotFound) err = plat::dos::kNoMoreFiles;
  } else {
    err = p.searchState->search.Next();
  }
  while (err == plat::dos::kOk && p.regularFilesOnly && !p.searchState->search.Found().regular)
    err = p.searchState->search.Next();
  if (err != plat::dos::kOk) {
    if (err == plat::dos::kPathNotFound) p.Report(9905);
    else if (err == plat::dos::kNoMoreFiles) p.Report(9906);
    name.clear();
    return false;
  }
  name = plat::dos::JoinPath(p.searchState->search.Directory(), p.searchState->search.Found().name);
  return true;
}

// ---------------------------------------------------------------- header helpers

uint32_t Protocol::FileCrc32(std::string_view name, int32_t length) {
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[kWindowSize]);
  if (!buf) {
    Report(10008);
    return 0;
  }
  plat::dos::File f;
  if (int e = f.Open(name); e != plat::dos::kOk) {
    Report(static_cast<uint16_t>(10000 + IoResult(e)));
    return 0;
  }
  checkAccumulator = 0xFFFFFFFFu;
  int64_t left = length == 0 ? INT64_MAX : length;
  int64_t offset = 0;
  while (left > 0) {
    int got = 0;
    int want = static_cast<int>(std::min<int64_t>(left, kWindowSize));
    if (ReadFileAt(f, offset, buf.get(), want, got) != 0 || got == 0) break;
    for (int i = 0; i < got; ++i) UpdateCheck(buf[i]);
    offset += got;
    left -= got;
  }
  return checkAccumulator;
}

std::string TrimNumber(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  while (!s.empty() && (static_cast<unsigned char>(s.front()) <= ' ' || s.front() == '0')) s.remove_prefix(1);
  return std::string(s);
}

std::string ModeField(uint32_t mode) {
  if (mode == 0) return "";
  std::string digits;
  for (; mode != 0; mode >>= 3) digits.insert(digits.begin(), static_cast<char>('0' + (mode & 7)));
  return " " + digits;
}

std::string OctalString(uint32_t value) {
  std::string s(12, '0');
  for (int i = 11; i >= 0; --i) {
    s[i] = static_cast<char>('0' + (value & 7));
    value >>= 3;
  }
  return s;
}

uint32_t OctalValue(std::string_view s) {
  // Eleven digits: every Unix time since 2004 needs them; more than 32 bits is no time.
  std::string t = TrimNumber(s);
  if (t.size() > 11) return 0;
  uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '7') return 0;
    v = v * 8 + static_cast<uint64_t>(c - '0');
  }
  return v > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(v);
}

namespace {

// Days from 1 January 1970 to the given civil date (proleptic Gregorian).
int64_t DaysFromCivil(int y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<int64_t>(era) * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(yoe) + static_cast<int>(era) * 400 + (m <= 2);
}

constexpr int32_t kTimeZoneCorrectionHours = 0;

}  // namespace

uint32_t PackedToUnix(uint32_t packed) {
  unsigned date = packed >> 16, time = packed & 0xFFFF;
  int year = 1980 + static_cast<int>(date >> 9);
  unsigned month = (date >> 5) & 15, day = date & 31;
  unsigned hour = time >> 11, minute = (time >> 5) & 63, second = (time & 31) * 2;
  int64_t secs = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  secs -= static_cast<int64_t>(kTimeZoneCorrectionHours) * 3600;
  return static_cast<uint32_t>(secs);
}

uint32_t UnixToPacked(uint32_t seconds) {
  int64_t s = static_cast<int64_t>(seconds) + static_cast<int64_t>(kTimeZoneCorrectionHours) * 3600;
  int64_t days = s / 86400;
  int64_t rest = s % 86400;
  int y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  if (y < 1980) return (1u << 5 | 1u) << 16;  // DOS dates start on 1 January 1980
  unsigned date = static_cast<unsigned>(y - 1980) << 9 | m << 5 | d;
  unsigned hour = static_cast<unsigned>(rest / 3600), minute = static_cast<unsigned>(rest / 60 % 60),
           second = static_cast<unsigned>(rest % 60);
  unsigned time = hour << 11 | minute << 5 | second / 2;
  return date << 16 | time;
}
