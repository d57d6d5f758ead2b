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

KermitParams kermitDefaults = {80, 5, 0, 0, 13, '#', 'Y', '3', '~', 0, 0, 0, 0, 0, 0, 0};
bool cancelWithError = false;
KermitOffer kermitOffer;

namespace {
constexpr int kPacketBufferSize = 1024;
constexpr int kMaxRunLength = 94;
constexpr int kGarbageLimit = 1024;
constexpr int kLongestShortPacket = 94;   // the largest LEN a plain header can carry
constexpr int kDefaultLongPacket = 500;   // a peer's extended length when it names none
constexpr int kInputChunk = 16384;
constexpr int kStreamBurst = 16;          // packets streamed between two looks at the status window
constexpr int kFirstDataLimit = 90;       // where long data packets start: a plain packet's field
constexpr int kLeastDataLimit = 90;       // as short as they get after errors: a plain packet
constexpr int kCleanRunToGrow = 4;        // clean answers in a row before they grow again
constexpr int kDamagedPerTry = 8;         // damaged packets in a window that count as one try
constexpr int kLaterAnswersToResend = 3;  // answers past an unanswered packet before it goes again
constexpr uint16_t kLeastAnswerWait = 5;  // ticks: a quarter of a second
constexpr uint16_t Base(uint16_t code) { return code % 10000; }

// The type 1 check of an extended header: LEN, SEQ, TYPE, LENX1 and LENX2.
uint8_t HeaderCheck(const uint8_t* header) {
  unsigned s = 0;
  for (int i = 0; i < 5; ++i) s += header[i];
  return ToChar(static_cast<uint8_t>((s + ((s & 192) >> 6)) & 63));
}
}  // namespace

KermitParams KermitParamsFor(const KermitOffer& offer) {
  KermitParams p = kermitDefaults;
  if (offer.packetLength > kLongestShortPacket) {
    int n = std::min<int>(offer.packetLength, kKermitLongestPacket);
    p[kParCapas] |= kCapasLongPackets;
    p[kParMaxlx1] = static_cast<uint8_t>(n / 95);
    p[kParMaxlx2] = static_cast<uint8_t>(n % 95);
  }
  if (offer.window > 1) {
    p[kParCapas] |= kCapasWindows;
    p[kParWindo] = static_cast<uint8_t>(std::min<int>(offer.window, kKermitLargestWindow));
  }
  return p;
}

KermitProtocol::KermitProtocol(ComPort& port)
    : KermitProtocol(port, KermitParamsFor(kermitOffer), ProtocolDefaultOptions) {
  offerStreaming = kermitOffer.streaming;
}

KermitProtocol::KermitProtocol(ComPort& port, const KermitParams& params, uint16_t options)
    : Protocol(port, options), packetData(kPacketBufferSize), readBuffer(kPacketBufferSize),
      outData_(kKermitLongestPacket), inBuf_(kInputChunk) {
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
  if (!NextChar(c)) return false;
  value = static_cast<uint8_t>(c - 32);
  return true;
}

bool KermitProtocol::ReadFolded(uint8_t& c) {
  if (!NextChar(c)) return false;
  FoldChar(c);
  return true;
}

// Each character is waited for with the packet's wait, as GetCharTimeout
// would; whatever else the port holds by then is taken in one piece. The
// character just taken can always be put back (--inPos_).
bool KermitProtocol::NextChar(uint8_t& c) {
  if (inPos_ < inLen_) {
    c = inBuf_[inPos_++];
    return true;
  }
  inPos_ = inLen_ = 0;
  if (!ReadChar(c, charWait_)) return false;
  inBuf_[0] = c;
  inLen_ = inPos_ = 1;
  uint16_t waiting = port.InBuffUsed();
  if (waiting > 0) {
    uint16_t got = 0;
    port.GetBlock(inBuf_.data() + 1, static_cast<uint16_t>(std::min<size_t>(waiting, inBuf_.size() - 1)), got,
                  CharSet());
    inLen_ += got;
  }
  // A line error spoils the packet it falls in, which its check then finds.
  LastStatus = 0;
  return true;
}

bool KermitProtocol::ReadRaw(uint8_t* out, int count) {
  while (count > 0) {
    if (inPos_ == inLen_) {
      if (!NextChar(*out)) return false;
      ++out;
      --count;
      continue;
    }
    size_t n = std::min<size_t>(static_cast<size_t>(count), inLen_ - inPos_);
    std::copy_n(inBuf_.begin() + static_cast<long>(inPos_), n, out);
    inPos_ += n;
    out += n;
    count -= static_cast<int>(n);
  }
  return true;
}

// The same as UpdateCheck over each byte, in one pass.
void KermitProtocol::FoldSpan(const uint8_t* data, size_t count) {
  uint32_t sum = checkAccumulator;
  for (size_t i = 0; i < count; ++i) sum += data[i];
  checkAccumulator = sum & 0xFFFF;
  crcAccumulator = kermit::CrcBlock(crcAccumulator, data, count);
}

void KermitProtocol::DropInput() {
  port.FlushInBuffer();
  inPos_ = inLen_ = 0;
}

// Looks for an error packet in what has come, taking nothing from it.
bool KermitProtocol::PeerErrorWaiting() {
  uint16_t waiting = port.InBuffUsed();
  if (waiting > 0) {
    if (inPos_ > 0) {
      std::copy(inBuf_.begin() + static_cast<long>(inPos_), inBuf_.begin() + static_cast<long>(inLen_), inBuf_.begin());
      inLen_ -= inPos_;
      inPos_ = 0;
    }
    size_t room = inBuf_.size() - inLen_;
    if (room > 0) {
      uint16_t got = 0;
      port.GetBlock(inBuf_.data() + inLen_, static_cast<uint16_t>(std::min<size_t>(waiting, room)), got, CharSet());
      inLen_ += got;
      LastStatus = 0;
    }
  }
  for (size_t i = inPos_; i + 3 < inLen_; ++i)
    if (inBuf_[i] == SOH && inBuf_[i + 3] == 'E') return true;
  return false;
}

// Queues a whole packet, waiting for room in the transmit buffer as it
// drains. The wait goes by the millisecond clock in short idle steps, so the
// next piece follows as soon as the line has taken the last.
bool KermitProtocol::PutAll(const uint8_t* data, size_t count) {
  size_t done = 0;
  uint64_t deadline = 0, nextAbortCheck = 0;
  while (done < count) {
    size_t room = port.OutBuffFree();
    if (room == 0 && port.TransReady()) room = port.OutBuffFree();  // the line took some without a wait
    if (room == 0) {
      uint64_t now = plat::M().clock->NowMs();
      if (deadline == 0) {
        deadline = now + static_cast<uint64_t>(roomWaitTicks) * 1000 / 18;
        nextAbortCheck = now + 50;
      }
      if (now >= deadline) {
        Report(2921);
        return false;
      }
      if (now >= nextAbortCheck) {
        if (CheckUserAbort()) return false;
        nextAbortCheck = now + 50;
        // A line whose device went takes nothing more.
        if (StatusCode gone = port.DeviceFault()) {
          LastStatus = gone;
          return false;
        }
        // A peer that has ended the session reads no more: its error packet ends the wait.
        if (PeerErrorWaiting()) {
          LastStatus = 9902;
          kermitState = Abort;
          return false;
        }
      }
      IdleStep();
      continue;
    }
    deadline = 0;
    auto n = static_cast<uint16_t>(std::min(count - done, room));
    uint16_t sent = 0;
    port.PutBlock(data + done, n, sent);
    if (LastStatus != 0) return false;
    done += sent;
  }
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

void KermitProtocol::SendNakFor(uint16_t seq) {
  uint16_t expected = blockNumber;
  blockNumber = seq;
  SendNak();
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
  SendPacketFrom(type, static_cast<uint16_t>(blockNumber % 64), outData_.data(), outLength_);
}

// A packet is built whole and queued in one piece; one whose LEN would pass
// 94 goes out with the extended header (only once long packets are agreed,
// since SendLimit keeps it short otherwise).
void KermitProtocol::SendPacketFrom(uint8_t type, uint16_t seq, const uint8_t* data, uint16_t length) {
  txBuf_.clear();
  for (int i = 0; i < localParams[kParNpad]; ++i) txBuf_.push_back(localParams[kParPadc]);
  txBuf_.push_back(SOH);
  const size_t covered = txBuf_.size();
  const int checkLength = CheckLength(CheckType());
  if (length + 2 + checkLength <= kLongestShortPacket) {
    txBuf_.push_back(ToChar(static_cast<uint8_t>(length + 2 + checkLength)));
    txBuf_.push_back(ToChar(static_cast<uint8_t>(seq)));
    txBuf_.push_back(type);
  } else {
    int n = length + checkLength;
    txBuf_.push_back(ToChar(0));
    txBuf_.push_back(ToChar(static_cast<uint8_t>(seq)));
    txBuf_.push_back(type);
    txBuf_.push_back(ToChar(static_cast<uint8_t>(n / 95)));
    txBuf_.push_back(ToChar(static_cast<uint8_t>(n % 95)));
    txBuf_.push_back(HeaderCheck(txBuf_.data() + covered));
  }
  txBuf_.insert(txBuf_.end(), data, data + length);
  checkAccumulator = 0;
  crcAccumulator = 0;
  FoldSpan(txBuf_.data() + covered, txBuf_.size() - covered);
  uint8_t tail[3];
  int n = CheckChars(CheckType(), checkAccumulator, crcAccumulator, tail);
  txBuf_.insert(txBuf_.end(), tail, tail + n);
  txBuf_.push_back(localParams[kParEol]);
  sentSeq = seq;
  // A packet cut short would swallow the cancel that follows it: the abort
  // waits for this one's check and end of line.
  bool abort = !cancelGuard_ && port.UserAbort();
  if (!PutAll(txBuf_.data(), txBuf_.size())) return;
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
// packet always carries a type 1 check, whatever was agreed. An offer of long
// packets adds MAXLX2; an offer to stream adds the checkpoint fields (none)
// and WHATAMI behind it, where the standard puts them.
void KermitProtocol::SendParamsPacket(uint8_t type, int last) {
  if (localParams[kParCapas] & kCapasLongPackets) last = kParMaxlx2;
  if (offerStreaming) last = kParMaxlx2;
  std::vector<uint8_t> fields;
  for (int i = kParMaxl; i <= last; ++i) fields.push_back(EncodeParam(i, localParams[i]));
  if (offerStreaming) {
    for (char c : std::string("0___")) fields.push_back(static_cast<uint8_t>(c));
    fields.push_back(ToChar(kWhatAmIValid | kWhatAmIStreaming | kWhatAmIBinary));
  }
  bool wasNegotiated = negotiated;
  negotiated = false;
  SendPacketHeader(static_cast<uint8_t>(2 + fields.size() + 1), type);
  for (uint8_t c : fields) {
    PutChar(c);
    FoldChar(c);
  }
  SendCheck();
  SendEol();
  negotiated = wasNegotiated;
}

void KermitProtocol::SendInitPacket() {
  SendParamsPacket('S', kParWindo);
  DropInput();  // only what arrives after it counts as the reply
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
  AcceptExtensions();
}

// Long packets, windows and streaming are used when both sides offer them:
// the shorter of the two packet lengths, the smaller window. The fields
// behind CAPAS move when a peer sends more than one CAPAS byte.
void KermitProtocol::AcceptExtensions() {
  const int n = receivedCount;
  auto field = [&](int i) { return i < n && packetData[i] >= 32 ? packetData[i] - 32 : 0; };
  int capas = field(kParCapas);
  int last = kParCapas;
  while (last < n && (field(last) & 1)) ++last;
  const int windo = field(last + 1), maxlx1 = field(last + 2), maxlx2 = field(last + 3);
  const int whatAmI = field(last + 8);
  const uint8_t ours = localParams[kParCapas];
  longPackets_ = (ours & kCapasLongPackets) && (capas & kCapasLongPackets);
  if (longPackets_) {
    int theirs = maxlx1 * 95 + maxlx2;
    if (theirs == 0) theirs = kDefaultLongPacket;
    sendLength_ = std::min(theirs, localParams[kParMaxlx1] * 95 + localParams[kParMaxlx2]);
    longPackets_ = sendLength_ > kLongestShortPacket;
  }
  windowSize_ = 1;
  if ((ours & kCapasWindows) && (capas & kCapasWindows))
    windowSize_ = std::clamp(std::min<int>(windo, localParams[kParWindo]), 1, kKermitLargestWindow);
  streaming_ = offerStreaming && (whatAmI & kWhatAmIValid) && (whatAmI & kWhatAmIStreaming);
  if (longPackets_) blockSize = static_cast<uint16_t>(sendLength_);
  dataLimit_ = kFirstDataLimit;
  cleanRun_ = 0;
  roundTripMs_ = 0;
  sentCount_ = changedAt_ = shrunkAt_ = 0;
}

// Data characters a packet may carry: within our own MAXL and, once known,
// within what the peer said it can take, whatever the check's length. With
// long packets, within the agreed extended length, less its longer header.
int KermitProtocol::SendLimit() const {
  if (longPackets_) return sendLength_ - 5 - CheckLength(CheckType());
  int limit = localParams[kParMaxl];
  int peerMaxl = peerParams[kParMaxl] - 32;
  if (peerMaxl >= 10 && peerMaxl < limit) limit = peerMaxl;
  return limit - 2 - CheckLength(CheckType());
}

uint16_t KermitProtocol::PacketLengthFor(int dataLength) const {
  int length = dataLength + 2 + CheckLength(CheckType());
  return static_cast<uint16_t>(length > kLongestShortPacket ? length + 3 : length);
}

// What a data packet may carry now: see dataLimit_.
int KermitProtocol::DataLimit() const {
  return longPackets_ ? std::min(SendLimit(), dataLimit_) : SendLimit();
}

void KermitProtocol::PacketWentThrough(uint32_t order) {
  if (order < changedAt_ || ++cleanRun_ < kCleanRunToGrow) return;
  cleanRun_ = 0;
  changedAt_ = sentCount_;
  dataLimit_ = std::min(SendLimit(), dataLimit_ * 2);
}

void KermitProtocol::PacketFailed(uint32_t order) {
  if (order < shrunkAt_) return;
  cleanRun_ = 0;
  changedAt_ = shrunkAt_ = sentCount_;
  dataLimit_ = std::max(kLeastDataLimit, dataLimit_ / 2);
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
    if (!NextChar(c)) return false;
    if (c == SOH) break;
    // The rest of a long packet whose header was damaged is skipped here too.
    if (++skipped >= kGarbageLimit + (longPackets_ ? kKermitLongestPacket : 0)) {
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
  if (!NextChar(type)) return false;
  packetType = static_cast<char>(type);
  checkingInit_ = type == 'S';
  decodePrefixes = type != 'S' && type != 'Y';
  FoldChar(type);
  int dataLength = static_cast<int>(len) - 2 - CheckLength(CheckType());
  bool sound = len <= kLongestShortPacket && seq <= 63;
  if (len == 0 && seq <= 63) {  // the extended header: LENX1, LENX2 and their own check
    uint8_t header[6] = {ToChar(0), ToChar(seq), type, 0, 0, 0};
    for (int i = 3; i < 6; ++i) {
      if (!NextChar(header[i])) return false;
      FoldChar(header[i]);
    }
    int x1 = header[3] - 32, x2 = header[4] - 32;
    dataLength = x1 * 95 + x2 - CheckLength(CheckType());
    // C-Kermit fills a 9024 offer with 9025 characters (LENX1 95): taken.
    sound = header[5] == HeaderCheck(header) && x1 >= 0 && x1 <= 95 && x2 >= 0 && x2 < 95;
  }
  if (!sound || dataLength < 0) {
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
      // The peer's end-of-line character; a peer that sends none is not
      // robbed of the next packet's start.
      uint8_t eol;
      if (NextChar(eol) && eol == SOH) --inPos_;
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

// The field is read whole and folded into the check, then decoded; a field
// that ends inside a prefix was damaged on the line.
bool KermitProtocol::ReceiveDataField() {
  const int length = packetDataLength;
  if (rawBuf_.size() < static_cast<size_t>(length)) rawBuf_.resize(static_cast<size_t>(length));
  if (!ReadRaw(rawBuf_.data(), length)) return false;
  FoldSpan(rawBuf_.data(), static_cast<size_t>(length));
  const uint8_t* in = rawBuf_.data();
  const uint8_t* end = in + length;
  int out = 0;
  while (in < end) {
    uint8_t c;
    int count = 1;
    if (decodePrefixes) {
      if (!DecodeChar(in, end, c, count)) {
        Report(19915);
        return false;
      }
    } else {
      c = *in++;
    }
    // Repeat groups make the decoded data longer than the field: the buffer
    // grows to whatever a packet within the agreed length can carry.
    if (out + count > static_cast<int>(packetData.size()))
      packetData.resize(std::max<size_t>(packetData.size() * 2, static_cast<size_t>(out + count)));
    std::fill_n(packetData.begin() + out, count, c);
    out += count;
  }
  receivedCount = static_cast<uint16_t>(out);
  return true;
}

bool KermitProtocol::DecodeChar(const uint8_t*& in, const uint8_t* end, uint8_t& c, int& count) {
  const uint8_t qctl = DecodeQctl();
  const uint8_t rept = localParams[kParRept];
  const uint8_t qbin = EightBitPrefix();
  count = 1;
  bool control = false, eightBit = false, repeat = false;
  for (;;) {
    if (in == end) return false;
    c = *in++;
    if (c == qctl && !control) {
      control = true;
      continue;
    }
    if (qbin != 0 && c == qbin && eightBitActive && !control && !eightBit) {
      eightBit = true;
      continue;
    }
    if (c == rept && repeatActive && !repeat && !control && !eightBit) {
      repeat = true;
      if (in == end) return false;
      count = *in++ - 32;
      if (count < 1) count = 1;
      continue;
    }
    if (control) {  // a quoted prefix stands for itself
      bool literal = (c & 0x7F) == qctl || c == rept || (repeatActive && c == static_cast<uint8_t>(rept | 0x80)) ||
                     (qbin != 0 && (c & 0x7F) == qbin);
      if (!literal) c ^= 0x40;
    }
    if (eightBit) c |= 0x80;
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
  const int limit = DataLimit();
  blockSize = PacketLengthFor(limit);  // the status window shows the length in use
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
    // G-Kermit passes over an error packet of any number but the one it
    // waits for: the one after our last packet, or, while that last one is
    // still on its way to it, that one's. Both go; the other is ignored.
    const uint16_t last = sentSeq;
    blockNumber = last;
    SendErrorPacket("Canceled");
    blockNumber = (last + 63) % 64;
    SendErrorPacket("Canceled");
    cancelGuard_ = false;
    // A streaming sender reads nothing else: the packet must go out before
    // the line is the terminal's again, and what it sent meanwhile goes.
    DrainCancel();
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

// The retry limit counts the tries of one packet, so the next packet starts afresh.
void KermitProtocol::TakeNextNumber() {
  blockNumber = (blockNumber + 1) % 64;
  blockErrors = 0;
  retryCount = 0;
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
      case SendData: windowSize_ > 1 || streaming_ ? StepSendWindow() : StepSendData(); break;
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
        ClearWindow();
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

// A received data packet goes to the file, counted in the figures; a failure
// to write ends the session with the discard request.
bool KermitProtocol::WriteReceived(const uint8_t* data, int count) {
  if (WriteBlock(data, count)) {
    uint16_t saved = LastStatus;
    CloseWrite();
    SendCancel();
    LastStatus = saved;
    kermitState = Abort;
    return false;
  }
  requestOffset += count;
  bytesDone += count;
  bytesLeft = std::max<int32_t>(0, bytesLeft - count);
  RefreshElapsed();
  return true;
}

void KermitProtocol::ClearWindow() {
  for (WindowSlot& slot : slots_) {
    slot.used = slot.acked = slot.nakked = false;
    slot.tries = 0;
  }
  windowLow_ = blockNumber;
  inFlight_ = 0;
  damagedRun_ = 0;
}

void KermitProtocol::StepRecvData() {
  ReceivePacket();
  if (packetType == 'D') blockSize = PacketLengthFor(packetDataLength);  // the length in use, shown
  const bool windowed = windowSize_ > 1 || streaming_;
  if (windowed && packetType == 'D') {
    StepRecvWindow();
    return;
  }
  // Streaming has no way back: a lost or damaged packet ends the transfer.
  if (streaming_ && (packetType == 0 || damaged_)) {
    uint16_t saved = LastStatus;
    SendErrorPacket("Transmission error on reliable link");
    LastStatus = saved != 0 ? saved : 2923;
    kermitState = Abort;
    return;
  }
  // A data packet or file header that came again because our acknowledgement
  // was lost is acknowledged again and not written twice.
  if ((packetType == 'D' || packetType == 'F') && IsPreviousSeq()) {
    SendAckFor(receivedSeq);
    RetryOrAbort("Failed to syncronize protocol");
    return;
  }
  switch (packetType) {
    case 'D': {
      if (!WriteReceived(packetData.data(), receivedCount)) return;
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
      } else if (windowed && damaged_) {
        // A window holds many packets, all of which one bad stretch of line
        // may hit: the first damaged one since a sound packet asks for the
        // one awaited, and a window's worth (up to kDamagedPerTry) counts as
        // one try of it.
        if (damagedRun_++ % std::min(windowSize_, kDamagedPerTry) == 0 && RetryOrAbort("Blockcheck or other error"))
          SendNak();
      } else if (RetryOrAbort("Blockcheck or other error")) SendNak();
  }
}

// A data packet within the window: the next one in order is written with any
// held behind it; one ahead of a gap is held and the missing ones asked for
// once each; one from the window before was written already and only needs
// its acknowledgement again. While streaming nothing is acknowledged and
// only the next packet in order is right.
void KermitProtocol::StepRecvWindow() {
  const uint16_t seq = receivedSeq;
  const int ahead = (seq + 64 - blockNumber) % 64;
  damagedRun_ = 0;
  if (streaming_) {
    if (ahead != 0) {
      SendErrorPacket("Transmission error on reliable link");
      LastStatus = 19915;
      kermitState = Abort;
      return;
    }
    if (WriteReceived(packetData.data(), receivedCount)) TakeNextNumber();
    return;
  }
  if (ahead == 0) {
    if (!WriteReceived(packetData.data(), receivedCount)) return;
    slots_[seq].used = slots_[seq].nakked = false;
    SendAckFor(seq);
    retrying = false;
    TakeNextNumber();
    while (slots_[blockNumber].used) {
      WindowSlot& held = slots_[blockNumber];
      held.used = held.nakked = false;
      if (!WriteReceived(held.data.data(), static_cast<int>(held.data.size()))) return;
      TakeNextNumber();
    }
  } else if (ahead < windowSize_) {
    WindowSlot& slot = slots_[seq];
    if (!slot.used) {
      slot.data.assign(packetData.begin(), packetData.begin() + receivedCount);
      slot.used = true;
      // A new packet is progress: the errors counted are those since the last one.
      retryCount = 0;
    }
    SendAckFor(seq);
    for (uint16_t k = blockNumber; k != seq; k = (k + 1) % 64) {
      if (slots_[k].used || slots_[k].nakked) continue;
      slots_[k].nakked = true;
      SendNakFor(k);
    }
  } else if (ahead >= 64 - windowSize_) {
    SendAckFor(seq);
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
      ClearWindow();
      encodedWaiting_ = true;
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
  const uint32_t order = sentCount_++;
  SendPacket('D');
  if (LastStatus != 0) {
    kermitState = Abort;
    return;
  }
  ReceivePacket();
  if (packetType == 'Y' && receivedSeq != sentSeq) {
    // The answer to the packet before, again: how G-Kermit refuses a damaged one.
    if (receivedSeq == (sentSeq + 63) % 64) PacketFailed(order);
    return;
  }
  if (AcksOurs(packetType, receivedSeq, sentSeq)) {
    PacketWentThrough(order);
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
    PacketFailed(order);
    if (RetryLimitReached()) {
      kermitState = Abort;
    } else {
      retrying = true;
    }
  } else {
    kermitState = Abort;
  }
}

// Data packets while a window or streaming is agreed: the window is kept
// full; each acknowledgement frees its packet and the window moves past the
// oldest ones acknowledged; a NAK sends that packet again, a time-out the
// oldest one not acknowledged. Every packet has its own tries. Streaming sends
// on without waiting and only looks for the receiver's error packet.
void KermitProtocol::StepSendWindow() {
  int burst = 0;
  while (streaming_ ? burst < kStreamBurst : inFlight_ < windowSize_) {
    if (!encodedWaiting_) {
      if (sendDone) break;
      EncodeDataPacket();
      if (LastStatus == 9908) {
        LastStatus = 0;
        sendDone = true;
        break;
      }
      if (LastStatus != 0) {
        kermitState = Abort;
        return;
      }
    }
    encodedWaiting_ = false;
    if (!streaming_) {
      WindowSlot& slot = slots_[blockNumber];
      slot.data.assign(outData_.begin(), outData_.begin() + outLength_);
      slot.used = true;
      slot.acked = false;
      slot.tries = 0;
      slot.order = slot.sentAt = sentCount_++;
      slot.laterAnswers = 0;
      slot.sentMs = plat::M().clock->NowMs();
      ++inFlight_;
    }
    SendPacket('D');
    if (LastStatus != 0) {
      kermitState = Abort;
      return;
    }
    blockNumber = (blockNumber + 1) % 64;
    ++burst;
    // Answers that have come meanwhile are taken before more goes out.
    while (inPos_ < inLen_ || port.CharReady()) {
      ReceivePacket();
      if (!AnswerOnWindow()) return;
    }
  }
  if (sendDone && !encodedWaiting_ && inFlight_ == 0) {
    kermitState = SendEof;
    return;
  }
  if (streaming_) return;
  ReceivePacket(AnswerWait());
  AnswerOnWindow();
}

// How long a full window waits for the next answer: four times the smoothed
// round trip, within a quarter of a second and the Send-Init's time-out, so
// that a packet lost on a fast line costs a moment, not the whole time-out.
uint16_t KermitProtocol::AnswerWait() const {
  if (roundTripMs_ == 0) return charTimeoutTicks;
  uint64_t ticks = (4 * roundTripMs_ * 18 + 999) / 1000;
  const uint16_t most = std::max(charTimeoutTicks, kLeastAnswerWait);
  return static_cast<uint16_t>(std::clamp<uint64_t>(ticks, kLeastAnswerWait, most));
}

// Takes the answer ReceivePacket has just read. False when the session ends.
bool KermitProtocol::AnswerOnWindow() {
  const uint16_t seq = receivedSeq;
  const int ahead = (seq + 64 - windowLow_) % 64;
  switch (packetType) {
    case 'Y':
      if (streaming_ || ahead >= inFlight_) return true;
      if (!slots_[seq].acked && slots_[seq].sentAt == slots_[seq].order) {
        // Only a packet sent once times the round trip.
        uint64_t rtt = plat::M().clock->NowMs() - slots_[seq].sentMs;
        roundTripMs_ = roundTripMs_ == 0 ? rtt : (7 * roundTripMs_ + rtt) / 8;
      }
      slots_[seq].acked = true;
      // Clean means in order: an answer past a packet still unanswered is no evidence yet.
      while (inFlight_ > 0 && slots_[windowLow_].acked) {
        PacketWentThrough(slots_[windowLow_].order);
        slots_[windowLow_].used = false;
        windowLow_ = (windowLow_ + 1) % 64;
        --inFlight_;
        blockErrors = 0;
      }
      // Answers to packets sent after the oldest one went out, and none to
      // it: it was lost without a trace (a receiver asks only for what it saw
      // damaged), so it goes again now rather than after a time-out.
      if (inFlight_ > 0 && !slots_[windowLow_].acked && slots_[seq].order > slots_[windowLow_].sentAt &&
          ++slots_[windowLow_].laterAnswers == kLaterAnswersToResend) {
        PacketFailed(slots_[windowLow_].order);
        ResendSlot(windowLow_);
        return kermitState != Abort;
      }
      return true;
    case 'N':
      if (streaming_) break;
      if (ahead < inFlight_ && !slots_[seq].acked) {
        PacketFailed(slots_[seq].order);
        ResendSlot(seq);
      }
      return kermitState != Abort;
    case 0:
      if (streaming_) return true;
      for (int i = 0; i < inFlight_; ++i) {
        uint16_t oldest = (windowLow_ + i) % 64;
        if (slots_[oldest].acked) continue;
        PacketFailed(slots_[oldest].order);
        ResendSlot(oldest);
        break;
      }
      return kermitState != Abort;
    case 'E':
      if (damaged_) {  // a damaged answer is no answer
        blockErrors += 1;
        totalErrors += 1;
        if (sentCount_ > 0) PacketFailed(sentCount_ - 1);  // once for what went out since the last change
        return true;
      }
      kermitState = Abort;
      return false;
    default:
      return true;
  }
  uint16_t saved = LastStatus;
  SendErrorPacket("Transmission error on reliable link");
  LastStatus = saved != 0 ? saved : 19915;
  kermitState = Abort;
  return false;
}

void KermitProtocol::ResendSlot(uint16_t seq) {
  WindowSlot& slot = slots_[seq];
  retryCount = slot.tries;
  bool over = RetryLimitReached();
  slot.tries = retryCount;
  if (over) {
    kermitState = Abort;
    return;
  }
  slot.sentAt = sentCount_++;
  slot.laterAnswers = 0;
  SendPacketFrom('D', seq, slot.data.data(), static_cast<uint16_t>(slot.data.size()));
  if (LastStatus != 0) kermitState = Abort;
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
