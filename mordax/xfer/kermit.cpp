#include "mordax/xfer/kermit.h"

#include <algorithm>
#include <cstdio>

#include "mordax/comm/port.h"
#include "mordax/comm/status.h"
#include "mordax/xfer/file_io.h"
#include "mordax/xfer/kermit_check.h"
#include "mordax/xfer/received_name.h"
#include "platform/dosfs.h"
#include "platform/machine.h"

using kermit::CheckChars;
using kermit::CheckLength;
using kermit::CrcStep;
using kermit::IsPrefixChar;
using kermit::ToChar;

KermitParams kermitDefaults = {80, 5, 0, 0, 13, '#', 'Y', '1', '~', 0, 0, 0, 0, 0, 0, 0};
bool cancelWithError = false;

namespace {
constexpr int kPacketBufferSize = 1024;
constexpr int kMaxRunLength = 94;
constexpr int kGarbageLimit = 1024;
constexpr uint16_t Base(uint16_t code) { return code % 10000; }
}  // namespace

KermitProtocol::KermitProtocol(ComPort& port) : KermitProtocol(port, kermitDefaults, ProtocolDefaultOptions) {}

KermitProtocol::KermitProtocol(ComPort& port, const KermitParams& params, uint16_t options)
    : Protocol(port, options), packetData(kPacketBufferSize), readBuffer(kPacketBufferSize),
      outData_(kPacketBufferSize) {
  protocolId = kProtKermit;
  supportsBatch = true;
  checkKind = kCheckChecksum;
  blockOverhead = 20;
  turnaroundMs = 1000;
  requestOffset = 0;
  fileIsOpen = false;
  localParams = params;
  blockSize = localParams[kParMaxl];
  charTimeoutTicks = static_cast<uint16_t>(localParams[kParTime] * 18);
  charWait_ = charTimeoutTicks;
}

// ---------------------------------------------------------------- checks

// Both the sum and the CRC are kept for every packet, so that a Send-Init that
// comes again after the exchange can still be checked with type 1.
void KermitProtocol::UpdateCheck(uint8_t c) {
  checkAccumulator = (checkAccumulator + c) & 0xFFFF;
  crcAccumulator = CrcStep(crcAccumulator, c);
}

void KermitProtocol::SendCheck() {
  uint8_t chars[3];
  int n = CheckChars(CheckType(), checkAccumulator, crcAccumulator, chars);
  for (int i = 0; i < n; ++i) PutChar(chars[i]);
}

bool KermitProtocol::ReceiveCheckMatches() {
  uint8_t expected[3];
  int n = CheckChars(CheckType(), checkAccumulator, crcAccumulator, expected);
  if (n == 0) return true;
  for (int i = 0; i < n; ++i) {
    uint8_t v;
    if (!ReadUnchar(v)) return false;
    if (ToChar(v) != expected[i]) return false;
  }
  return true;
}

// ---------------------------------------------------------------- characters and packets out

bool KermitProtocol::ReadUnchar(uint8_t& value) {
  uint8_t c;
  if (!ReadChar(c, charWait_)) return false;
  value = static_cast<uint8_t>(c - 32);
  return true;
}

bool KermitProtocol::ReadFolded(uint8_t& c) {
  if (!ReadChar(c, charWait_)) return false;
  FoldChar(c);
  return true;
}

void KermitProtocol::SendPacketHeader(uint8_t length, uint8_t type) {
  checkAccumulator = 0;
  crcAccumulator = 0;
  uint8_t seq = static_cast<uint8_t>(blockNumber % 64);
  PutChar(SOH);
  SendTochar(length);
  SendTochar(seq);
  PutChar(type);
  FoldChar(ToChar(length));
  FoldChar(ToChar(seq));
  FoldChar(type);
  sentSeq = seq;
}

void KermitProtocol::SendAck() {
  SendPacketHeader(static_cast<uint8_t>(2 + CheckLength(CheckType())), 'Y');
  SendCheck();
  SendEol();
  retrying = false;
}

void KermitProtocol::SendNak() {
  SendPacketHeader(static_cast<uint8_t>(2 + CheckLength(CheckType())), 'N');
  SendCheck();
  SendEol();
}

// Acknowledges a packet that came again because our answer to it was lost:
// the answer carries that packet's number, not the one we now expect.
void KermitProtocol::SendAckFor(uint16_t seq) {
  uint16_t expected = blockNumber;
  blockNumber = seq;
  if (packetType == 'S') {
    SendInitAck();
  } else {
    bool wasRetrying = retrying;
    SendAck();
    retrying = wasRetrying;
  }
  blockNumber = expected;
}

// The session's failure code survives telling the peer about it.
void KermitProtocol::SendErrorPacket(const std::string& text) {
  uint16_t saved = LastStatus;
  blockNumber = (blockNumber + 1) % 64;
  size_t n = std::min<size_t>(text.size(), static_cast<size_t>(SendLimit()));
  std::copy(text.begin(), text.begin() + static_cast<long>(n), outData_.begin());
  outLength_ = static_cast<uint16_t>(n);
  SendPacket('E');
  if (saved != 0) LastStatus = saved;
}

void KermitProtocol::SendPacket(uint8_t type) {
  for (int i = 0; i < localParams[kParNpad]; ++i) PutChar(localParams[kParPadc]);
  SendPacketHeader(static_cast<uint8_t>(outLength_ + 2 + CheckLength(CheckType())), type);
  SendBlock(outData_.data(), outLength_, ' ');
  // A packet cut short would swallow the cancel that follows it: the abort
  // waits for this one's check and end of line.
  bool abort = !cancelGuard_ && port.UserAbort();
  SendCheck();
  SendEol();
  if (abort) {
    LastStatus = 2926;
    AbortByUser();
  }
}

void KermitProtocol::SendBlock(const uint8_t* buffer, int count, char) {
  if (count > 0) {
    uint16_t sent = 0;
    port.PutBlock(buffer, static_cast<uint16_t>(count), sent);
    if (sent < count) Report(2921);
  }
  for (int i = 0; i < count; ++i) FoldChar(buffer[i]);
}

namespace {
// How a Send-Init field travels: numbers as tochar, PADC as ctl, the prefix and check characters as they are.
uint8_t EncodeParam(int index, uint8_t value) {
  switch (index) {
    case kParPadc: return kermit::Ctl(value);
    case kParQctl: case kParQbin: case kParChkt: case kParRept: return value;
    default: return ToChar(value);
  }
}
}  // namespace

// Our Send-Init fields MAXL up to last as a packet of the given type; such a
// packet always carries a type 1 check, whatever was agreed.
void KermitProtocol::SendParamsPacket(uint8_t type, int last) {
  bool wasNegotiated = negotiated;
  negotiated = false;
  SendPacketHeader(static_cast<uint8_t>(2 + (last - kParMaxl + 1) + 1), type);
  for (int i = kParMaxl; i <= last; ++i) {
    uint8_t c = EncodeParam(i, localParams[i]);
    PutChar(c);
    FoldChar(c);
  }
  SendCheck();
  SendEol();
  negotiated = wasNegotiated;
}

void KermitProtocol::SendInitPacket() {
  SendParamsPacket('S', kParWindo);
  port.FlushInBuffer();  // only what arrives after it counts as the reply
}

void KermitProtocol::SendInitAck() {
  SendParamsPacket('Y', kParMaxlx1);
  negotiated = true;
}

void KermitProtocol::AcceptParams() {
  peerParams = kermitDefaults;
  int n = std::min<int>(receivedCount, 16);
  for (int i = 0; i < n; ++i) peerParams[i] = packetData[i];
  // Fields the peer left out are not offers: a missing REPT or QBIN agrees to nothing.
  peerSentRept_ = n > kParRept;
  peerSentQbin_ = n > kParQbin;
  if (peerSentRept_ && peerParams[kParRept] == localParams[kParRept]) repeatActive = true;
  if ((peerSentQbin_ && IsPrefixChar(peerParams[kParQbin])) || IsPrefixChar(localParams[kParQbin]))
    eightBitActive = true;
  char chkt = n > kParChkt ? static_cast<char>(peerParams[kParChkt]) : '1';
  // A check type we do not know is answered with type 1, which every Kermit has.
  localParams[kParChkt] = (chkt == '1' || chkt == '2' || chkt == '3') ? static_cast<uint8_t>(chkt) : '1';
  blockSize = localParams[kParMaxl];
  charTimeoutTicks = static_cast<uint16_t>(localParams[kParTime] * 18);
}

// Data characters a packet may carry: within our own MAXL and, once known,
// within what the peer said it can take, whatever the check's length.
int KermitProtocol::SendLimit() const {
  int limit = localParams[kParMaxl];
  int peerMaxl = peerParams[kParMaxl] - 32;
  if (peerMaxl >= 10 && peerMaxl < limit) limit = peerMaxl;
  return limit - 2 - CheckLength(CheckType());
}

// The control prefix of the peer's packets is the one its Send-Init named.
uint8_t KermitProtocol::DecodeQctl() const {
  uint8_t q = peerParams[kParQctl];
  return (q > 32 && q < 127) ? q : localParams[kParQctl];
}

// The valid 8-bit prefix proposed by either side is the prefix.
uint8_t KermitProtocol::EightBitPrefix() const {
  if (IsPrefixChar(localParams[kParQbin])) return localParams[kParQbin];
  if (peerSentQbin_ && IsPrefixChar(peerParams[kParQbin])) return peerParams[kParQbin];
  return 0;
}

// ---------------------------------------------------------------- packets in

bool KermitProtocol::ReceivePacketHeader() {
  if (CheckUserAbort()) return false;
  uint8_t c = 0;
  int skipped = 0;
  for (;;) {
    if (!ReadChar(c, charWait_)) return false;
    if (c == SOH) break;
    if (++skipped >= kGarbageLimit) {
      Report(9929);
      return false;
    }
  }
  checkAccumulator = 0;
  crcAccumulator = 0;
  uint8_t len, seq, type;
  if (!ReadUnchar(len)) return false;
  FoldChar(ToChar(len));
  if (!ReadUnchar(seq)) return false;
  receivedSeq = seq;
  FoldChar(ToChar(seq));
  if (!ReadChar(type, charWait_)) return false;
  packetType = static_cast<char>(type);
  checkingInit_ = type == 'S';
  int dataLength = static_cast<int>(len) - 2 - CheckLength(CheckType());
  decodePrefixes = type != 'S' && type != 'Y';
  FoldChar(type);
  if (len > 94 || seq > 63 || dataLength < 0) {
    Report(19915);  // a length or number no packet can have: damaged on the line
    return false;
  }
  packetDataLength = static_cast<uint16_t>(dataLength);
  return true;
}

void KermitProtocol::ReceivePacket(uint16_t charWait) {
  charWait_ = charWait;
  LastStatus = 0;
  receivedCount = 0;
  if (ReceivePacketHeader() && ReceiveDataField()) {
    if (!ReceiveCheckMatches()) {
      if (Base(LastStatus) != 2926 && Base(LastStatus) != 2923) Report(19915);
    } else {
      if (packetType == 'Y' && !negotiated) {
        negotiated = true;
        if (receivedCount > kParChkt) {
          char chkt = static_cast<char>(packetData[kParChkt]);
          localParams[kParChkt] = (chkt == '1' || chkt == '2' || chkt == '3') ? static_cast<uint8_t>(chkt) : '1';
        }
      }
      if (packetType == 'D') {
        bytesDone += receivedCount;
        bytesLeft = std::max<int32_t>(0, bytesLeft - receivedCount);
        RefreshElapsed();
      }
      uint8_t eol;
      ReadChar(eol, charWait_);
    }
  }
  charWait_ = charTimeoutTicks;
  checkingInit_ = false;
  damaged_ = false;
  uint16_t base = Base(LastStatus);
  if (base == 0) return;
  if (base == 2923) {
    packetType = 0;
  } else if (base == 2926) {
    AbortByUser();
    packetType = 'E';
  } else {
    packetType = 'E';
    damaged_ = base == 9915 || base == 9950 || (base >= 2901 && base <= 2903);
  }
}

void KermitProtocol::ReceiveBlock(uint8_t* buffer, int& count, char&) {
  if (ReceiveDataField()) {
    if (buffer != packetData.data()) std::copy_n(packetData.begin(), receivedCount, buffer);
    count = receivedCount;
  }
}

bool KermitProtocol::ReceiveDataField() {
  int raw = 1, out = 0;
  while (raw <= packetDataLength) {
    uint8_t c;
    int count = 1;
    if (decodePrefixes) {
      if (!DecodeChar(c, raw, count)) return false;
    } else {
      if (!ReadFolded(c)) return false;
      raw += 1;
    }
    if (out + count > kPacketBufferSize) {
      Report(9950);
      return false;
    }
    std::fill_n(packetData.begin() + out, count, c);
    out += count;
  }
  receivedCount = static_cast<uint16_t>(out);
  return true;
}

bool KermitProtocol::DecodeChar(uint8_t& c, int& raw, int& count) {
  const uint8_t qctl = DecodeQctl();
  const uint8_t rept = localParams[kParRept];
  const uint8_t qbin = EightBitPrefix();
  count = 1;
  bool control = false, eightBit = false, repeat = false;
  for (;;) {
    if (!ReadFolded(c)) return false;
    raw += 1;
    if (c == qctl) {
      if (control) return true;  // a quoted prefix
      control = true;
      continue;
    }
    if (qbin != 0 && c == qbin && eightBitActive && !control) {
      eightBit = true;
      continue;
    }
    if (c == rept && repeatActive && !repeat && !control) {
      repeat = true;
      uint8_t n;
      if (!ReadFolded(n)) return false;
      raw += 1;
      count = n - 32;
      if (count < 1) count = 1;
      continue;
    }
    if (control) {
      bool literal = c == static_cast<uint8_t>(qctl | 0x80) || c == rept ||
                     (repeatActive && c == static_cast<uint8_t>(rept | 0x80)) ||
                     (qbin != 0 && (c & 0x7F) == qbin);
      if (!literal) c ^= 0x40;
    }
    if (eightBit && eightBitActive) c |= 0x80;
    return true;
  }
}

// ---------------------------------------------------------------- sending data

void KermitProtocol::AppendEncoded(uint8_t c, int& out) {
  const uint8_t qctl = localParams[kParQctl];
  const uint8_t rept = localParams[kParRept];
  uint8_t low = c & 0x7F;
  if (low < 32 || low == 127) {
    outData_[out++] = qctl;
    outData_[out++] = c ^ 0x40;
  } else if (c == qctl || c == static_cast<uint8_t>(qctl | 0x80) ||
             (repeatActive && (c == rept || c == static_cast<uint8_t>(rept | 0x80)))) {
    outData_[out++] = qctl;
    outData_[out++] = c;
  } else {
    outData_[out++] = c;
  }
}

// Moves past the byte just encoded; false when the file's data is exhausted.
bool KermitProtocol::AdvanceReadIndex(int& i) {
  for (;;) {
    if (readLast && i > readCount) return false;
    if (i <= kPacketBufferSize) return true;
    readCount = kPacketBufferSize;
    requestOffset += kPacketBufferSize;
    int count = readCount;
    readLast = ReadBlock(readBuffer.data(), count);
    readCount = static_cast<uint16_t>(count);
    if (LastStatus != 0) return false;
    i = 1;
    // An empty refill (a file that ends on the buffer's edge) ends the data
    // here rather than sending a pad byte from behind the end.
  }
}

void KermitProtocol::EncodeDataPacket() {
  if (sendDone || requestOffset + readIndex - 1 >= fileSize) {
    LastStatus = 9908;
    return;
  }
  const int limit = SendLimit();
  int out = 0, raw = 0, i = readIndex;
  bool exhausted = false;
  while (out + 4 <= limit) {  // the longest item is four characters
    uint8_t c = readBuffer[i - 1];
    i += 1;
    raw += 1;
    if (repeatActive) {
      int n = 1;
      while (n < kMaxRunLength && i - 1 + n - 1 < readCount && readBuffer[i - 1 + n - 1] == c) ++n;
      if (n > repeatThreshold) {
        outData_[out++] = localParams[kParRept];
        outData_[out++] = ToChar(static_cast<uint8_t>(n));
        i += n - 1;
        raw += n - 1;
      }
    }
    AppendEncoded(c, out);
    if (!AdvanceReadIndex(i)) {
      exhausted = true;
      break;
    }
  }
  if (exhausted) sendDone = true;
  outLength_ = static_cast<uint16_t>(out);
  bytesLeft = std::max<int32_t>(0, bytesLeft - raw);
  bytesDone += raw;
  RefreshElapsed();
  readIndex = static_cast<uint16_t>(i);
  if (LastStatus == 0 || !exhausted) LastStatus = 0;
}

// The header names the file and extension only, as the other batch
// protocols do, unless the full path was asked for: local directories are
// nobody else's business.
void KermitProtocol::SendFileHeaderPacket() {
  std::string name = (optionFlags & kOptSendFullPath) ? currentPath : FileNameOnly();
  size_t n = std::min<size_t>(name.size(), static_cast<size_t>(SendLimit()));
  std::copy_n(name.begin(), n, outData_.begin());
  outLength_ = static_cast<uint16_t>(n);
  SendPacket('F');
}

// ---------------------------------------------------------------- the rest of the engine

void KermitProtocol::IncomingFileName() {
  // The name is shortened by PlainReceivedName, which keeps its extension; the joined path never is.
  std::string name(packetData.begin(), packetData.begin() + receivedCount);
  currentPath = UpperCaseName(plat::dos::JoinPath(receiveDir, PlainReceivedName(name)));
}

void KermitProtocol::SendCancel() {
  if (cancelGuard_) return;
  cancelGuard_ = true;
  if (cancelWithError) {
    SendErrorPacket("Canceled");
  } else {
    blockNumber = (blockNumber + 1) % 64;
    outData_[0] = 'D';
    outLength_ = 1;
    SendPacket('Z');
  }
  cancelGuard_ = false;
}

void KermitProtocol::AbortByUser() {
  uint16_t saved = LastStatus;
  // The user ends the whole session, in either direction: an error packet,
  // which every Kermit takes as the end at once (a discard request means
  // nothing coming from a receiver).
  if (!cancelGuard_) {
    cancelGuard_ = true;
    SendErrorPacket("Canceled");
    cancelGuard_ = false;
  }
  Report(9902);
  ShowStatus(false, false);
  if (Base(saved) != 2926) LastStatus = saved;
}

void KermitProtocol::CloseWrite() {
  bool discard = fileIsOpen && packetType == 'Z' && receivedCount > 0 && packetData[0] == 'D';
  std::string path = currentPath;
  Protocol::CloseWrite();
  if (discard) std::remove(path.c_str());
}

void KermitProtocol::ShowTextPacket() {
  plat::TextScreen& screen = plat::M().screen;
  int row = screen.CursorRow(), col = screen.CursorCol();
  for (int i = 0; i < receivedCount; ++i) {
    uint8_t c = packetData[i];
    if (c == '\r') {
      col = 0;
    } else if (c == '\n') {
      if (++row >= plat::kScreenRows) {
        screen.Scroll(0, 0, plat::kScreenRows - 1, plat::kScreenCols - 1, 1, 0x07);
        row = plat::kScreenRows - 1;
      }
    } else {
      screen.Put(row, col, c, screen.Get(row, col).attr);
      if (++col >= plat::kScreenCols) col = plat::kScreenCols - 1;
    }
  }
  screen.SetCursor(row, col);
}

// Counts an error; past the limit the peer is told why and the session ends.
// True when the session goes on (retrying).
bool KermitProtocol::RetryOrAbort(const char* text) {
  if (RetryLimitReached()) {
    SendErrorPacket(text);
    kermitState = Abort;
    return false;
  }
  retrying = true;
  return true;
}

bool KermitProtocol::RetryLimitReached() {
  if (Base(LastStatus) == 9902) return true;
  retryCount += 1;
  if (retryCount > startRetries) return true;
  blockErrors += 1;
  totalErrors += 1;
  return false;
}

void KermitProtocol::ResetKermitCounters() {
  if (statusDepth == 0) {
    bytesLeft = 0;
    blockNumber = 0;
  }
  fileSize = 0;
  bytesDone = 0;
  elapsedTicks = 0;
  blockErrors = 0;
  totalErrors = 0;
}

void KermitProtocol::TakeNextNumber() {
  blockNumber = (blockNumber + 1) % 64;
  blockErrors = 0;
}

// ---------------------------------------------------------------- sessions

void KermitProtocol::SendFiles() {
  findFirstPending = true;
  RunSession(SendInit);
}

void KermitProtocol::ReceiveFiles() { RunSession(RecvInit); }

void KermitProtocol::RunSession(uint8_t firstState) {
  SetProtocolActive(true);
  ResetKermitCounters();
  LastStatus = 9909;
  ShowFirstStatus();
  negotiated = false;
  kermitState = firstState;
  RunStateMachine();
  ShowLastStatus();
  SetProtocolActive(false);
}

void KermitProtocol::RunStateMachine() {
  blockNumber = 0;
  retryCount = 0;
  retrying = false;
  receiving_ = false;
  sending_ = false;
  for (;;) {
    ShowStatus(false, false);
    switch (kermitState) {
      case RecvInit: StepRecvInit(); break;
      case RecvFile: StepRecvFile(); break;
      case RecvData: StepRecvData(); break;
      case SendInit: StepSendInit(); break;
      case SendOpen: StepSendOpen(); break;
      case SendHeader: StepSendHeader(); break;
      case SendData: StepSendData(); break;
      case SendEof: StepSendEof(); break;
      case SendBatchEnd: StepSendBatchEnd(); break;
      case Complete: FlushReplies(); return;
      default: StepAbort(); FlushReplies(); return;
    }
  }
}

void KermitProtocol::StepRecvInit() {
  blockNumber = 0;
  if (!retrying) retryCount = 0;
  ReceivePacket(startWaitTicks);
  if (packetType == 'S') {
    AcceptParams();
    SendInitAck();
    TakeNextNumber();
    kermitState = RecvFile;
  } else if (packetType == 0 || damaged_) {
    if (RetryOrAbort("Timeout waiting for RecInit packet")) SendNak();
  } else if (packetType == 'E') {
    kermitState = Abort;
  } else {
    SendErrorPacket("Failed to syncronize protocol");
    kermitState = Abort;
  }
}

void KermitProtocol::StepRecvFile() {
  ResetKermitCounters();
  ReceivePacket();
  // A packet we already answered came again: our answer was lost, so repeat it.
  if ((packetType == 'S' || packetType == 'Z') && IsPreviousSeq()) {
    SendAckFor(receivedSeq);
    RetryOrAbort("Failed to syncronize protocol");
    return;
  }
  switch (packetType) {
    case 'F': {
      IncomingFileName();
      if (logHook) logHook(*this, kLogReceiveStart);
      receiving_ = true;
      if (acceptHook && !acceptHook(*this)) {
        SendCancel();
        if (logHook) logHook(*this, kLogReceiveSkip);
        receiving_ = false;
        kermitState = Abort;
        return;
      }
      OpenForWrite();
      uint16_t base = Base(LastStatus);
      if (base == 0 || base == 9910) {
        LastStatus = 0;
        requestOffset = 0;
        SendAck();
        TakeNextNumber();
        NewTimer(transferTimer, 0);
        bytesLeft = 0;
        bytesDone = 0;
        totalErrors = 0;
        kermitState = RecvData;
      } else if (base == 9911) {
        if (logHook) logHook(*this, kLogReceiveSkip);
        SendErrorPacket("Not allowed to overwrite existing file");
        LastStatus = 9911;
        receiving_ = false;
        kermitState = Abort;
      } else {
        uint16_t saved = LastStatus;
        SendErrorPacket("Error opening or writing file");
        LastStatus = saved;
        kermitState = Abort;
      }
      return;
    }
    case 'X':
      ShowTextPacket();
      return;
    case 'B':
      SendAck();
      kermitState = Complete;
      return;
    case 'Z':
      SendAck();
      RetryOrAbort("Failed to syncronize protocol");
      return;
    case 0:
      SendAck();
      RetryOrAbort("Timeout waiting for File packet");
      return;
    case 'E':
      if (damaged_) {
        if (RetryOrAbort("Blockcheck or other error")) SendNak();
        return;
      }
      kermitState = Abort;
      return;
    default:
      SendErrorPacket("Blockcheck or other error");
      kermitState = Abort;
  }
}

void KermitProtocol::StepRecvData() {
  ReceivePacket();
  // A data packet or file header that came again because our acknowledgement
  // was lost is acknowledged again and not written twice.
  if ((packetType == 'D' || packetType == 'F') && IsPreviousSeq()) {
    SendAckFor(receivedSeq);
    RetryOrAbort("Failed to syncronize protocol");
    return;
  }
  switch (packetType) {
    case 'D': {
      if (WriteBlock(packetData.data(), receivedCount)) {
        uint16_t saved = LastStatus;
        CloseWrite();
        SendCancel();
        LastStatus = saved;
        kermitState = Abort;
        return;
      }
      requestOffset += receivedCount;
      SendAck();
      TakeNextNumber();
      return;
    }
    case 'Z':
      if (receivedCount > 0 && packetData[0] == 'D') {
        LastStatus = 9902;
        kermitState = Abort;
        return;
      }
      CloseWrite();
      LastStatus = 0;
      if (logHook) logHook(*this, kLogReceiveOk);
      receiving_ = false;
      SendAck();
      TakeNextNumber();
      kermitState = RecvFile;
      return;
    case 'F':
      SendAck();
      RetryOrAbort("Failed to syncronize protocol");
      return;
    case 0:
      if (RetryOrAbort("Timeout waiting for Data packet")) SendNak();
      return;
    default:
      // The sender's error packet ends the session, as in every other state.
      if (Base(LastStatus) == 9902 || (packetType == 'E' && !damaged_)) {
        kermitState = Abort;
      } else if (RetryOrAbort("Blockcheck or other error")) SendNak();
  }
}

void KermitProtocol::StepSendInit() {
  blockNumber = 0;
  if (!retrying) retryCount = 0;
  SendInitPacket();
  ReceivePacket(startWaitTicks);
  if (packetType == 'Y') {
    AcceptParams();
    TakeNextNumber();
    negotiated = true;
    kermitState = SendOpen;
  } else if (packetType == 'E' && !damaged_) {
    kermitState = Abort;
  } else if (RetryLimitReached()) {
    kermitState = Abort;
  } else {
    retrying = true;
  }
}

void KermitProtocol::StepSendOpen() {
  std::string name;
  if (!NextFile(name)) {
    kermitState = Abort;
    return;
  }
  currentPath = UpperCaseName(name);
  OpenForRead();
  if (LastStatus != 0) {
    kermitState = Abort;
    return;
  }
  sendDone = false;
  sending_ = true;
  if (logHook) logHook(*this, kLogSendStart);
  kermitState = SendHeader;
}

// A NAK for the packet after ours means the receiver has ours.
static bool AcksOurs(char type, uint16_t receivedSeq, uint16_t sentSeq) {
  return (type == 'Y' && receivedSeq == sentSeq) || (type == 'N' && receivedSeq == (sentSeq + 1) % 64);
}

void KermitProtocol::StepSendHeader() {
  SendFileHeaderPacket();
  ReceivePacket();
  if (packetType == 'Y' && receivedSeq != sentSeq) return;
  if (AcksOurs(packetType, receivedSeq, sentSeq)) {
    TakeNextNumber();
    requestOffset = 0;
    readCount = kPacketBufferSize;
    int count = readCount;
    readLast = ReadBlock(readBuffer.data(), count);
    readCount = static_cast<uint16_t>(count);
    if (LastStatus != 0) {
      uint16_t saved = LastStatus;
      CloseRead();
      SendCancel();
      LastStatus = saved;
      kermitState = Abort;
      return;
    }
    totalErrors = 0;
    NewTimer(transferTimer, 0);
    readIndex = 1;
    EncodeDataPacket();
    if (LastStatus == 9908) {
      kermitState = SendEof;
    } else if (LastStatus != 0) {
      kermitState = Abort;
    } else {
      kermitState = SendData;
    }
    return;
  }
  if (packetType == 'E' && !damaged_) {
    kermitState = Abort;
  } else if (RetryLimitReached()) {
    kermitState = Abort;
  } else {
    retrying = true;
  }
}

void KermitProtocol::StepSendData() {
  SendPacket('D');
  if (LastStatus != 0) {
    kermitState = Abort;
    return;
  }
  ReceivePacket();
  if (packetType == 'Y' && receivedSeq != sentSeq) return;
  if (AcksOurs(packetType, receivedSeq, sentSeq)) {
    TakeNextNumber();
    EncodeDataPacket();
    if (LastStatus == 9908) {
      kermitState = SendEof;
    } else if (LastStatus != 0) {
      kermitState = Abort;
    }
    return;
  }
  if (packetType == 'E' && !damaged_) {
    kermitState = Abort;
  } else if (packetType == 0 || packetType == 'N' || damaged_) {
    if (RetryLimitReached()) {
      kermitState = Abort;
    } else {
      retrying = true;
    }
  } else {
    kermitState = Abort;
  }
}

void KermitProtocol::StepSendEof() {
  if (!eofSent_) {
    CloseRead();
    LastStatus = 0;
    if (logHook) logHook(*this, kLogSendOk);
    sending_ = false;
    eofSent_ = true;
  }
  outLength_ = 0;
  SendPacket('Z');
  ReceivePacket();
  if (!AcksOurs(packetType, receivedSeq, sentSeq)) {
    // Our end of file or its answer was lost: say it again within the retry limit.
    if ((packetType == 'Y' || packetType == 0 || packetType == 'N' || damaged_) && !RetryLimitReached()) {
      retrying = true;
      return;
    }
    kermitState = Abort;
    return;
  }
  eofSent_ = false;
  TakeNextNumber();
  std::string name;
  if (!NextFile(name)) {
    LastStatus = 0;
    kermitState = SendBatchEnd;
    return;
  }
  ResetKermitCounters();
  currentPath = UpperCaseName(name);
  OpenForRead();
  if (LastStatus != 0) {
    kermitState = Abort;
    return;
  }
  sendDone = false;
  if (logHook) logHook(*this, kLogSendStart);
  sending_ = true;
  kermitState = SendHeader;
}

void KermitProtocol::StepSendBatchEnd() {
  outLength_ = 0;
  SendPacket('B');
  ReceivePacket();
  if (AcksOurs(packetType, receivedSeq, sentSeq)) {
    kermitState = Complete;
  } else if ((packetType == 0 || packetType == 'N' || packetType == 'Y' || damaged_) && !RetryLimitReached()) {
    retrying = true;
  } else {
    kermitState = Abort;
  }
}

// The last answer (the acknowledgement of the end of batch, an error packet)
// must reach the peer before the port is left to anyone else.
void KermitProtocol::FlushReplies() {
  uint16_t saved = LastStatus;
  port.DrainOutBuffer(36);
  LastStatus = saved;
}

void KermitProtocol::StepAbort() {
  if (LastStatus == 0) LastStatus = 9902;
  if (receiving_) {
    CloseWrite();
    if (logHook) logHook(*this, kLogReceiveFail);
  } else if (sending_) {
    CloseRead();
    if (logHook) logHook(*this, kLogSendFail);
  }
  kermitState = Abort;
}
