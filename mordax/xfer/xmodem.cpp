#include "mordax/xfer/xmodem.h"

#include <algorithm>
#include <vector>

#include "mordax/comm/port.h"
#include "mordax/comm/status.h"
#include "mordax/comm/timer.h"
#include "platform/machine.h"

namespace {
bool IsAbort() { return LastStatus % 10000 == 2926; }
constexpr uint8_t kCancelSequence[6] = {CAN, CAN, CAN, BS, BS, BS};
// A damaged block's tail is thrown away until the line has been quiet this long.
constexpr int kPurgeQuietTicks = 5;
// How long after an answer the next block or EOT waits at least. Receivers
// (lrzsz's rx and rb among them) throw their input away right after each
// answer; what arrives before that is lost and costs their whole time-out.
// A little at first, more each time a block had to be sent again, and a
// millisecond less each time one went through at once: on a noisy line
// blocks are sent again for the damage, which no wait prevents.
constexpr uint64_t kFirstTurnaroundMs = 2;
constexpr uint64_t kMostTurnaroundMs = 64;
// A receiver throws its input away right after sending its start character
// too (rb before each header): the block that answers it waits this long.
constexpr uint64_t kStartAnswerGuardMs = 30;
// rb throws away its own last ACK as it exits, so the answer to the empty
// header that ends a batch is mostly silence; a receiver that lost the
// header asks again within this time.
constexpr int kEndOfBatchAnswerTicks = 55;
// Once a block has begun, each of its bytes follows within a second, as the
// published protocol has it; one lost on the way leaves the sender waiting
// for our answer, so longer waits only hold the transfer up.
constexpr int kInBlockWaitTicks = 18;
// Errors the receiver takes on one block before it cancels. The sender
// decides when a block is hopeless (it alone can make blocks smaller; lrzsz's
// sx and sb give up after ten tries), so the receiver outlasts it: garbage
// and time-outs count here too, where the sender may count nothing.
constexpr int kReceiveErrorLimit = 20;
// How long the line must stay quiet behind an EOT for it to be one.
constexpr int kEotQuietTicks = 2;
// How long a streaming sender has to answer the start character of the next
// header, once a file has come whole.
constexpr int kBatchEndWaitTicks = 91;
}  // namespace

void XmodemProtocol::AnswerReceived() { answerMs_ = plat::M().clock->NowMs(); }

void XmodemProtocol::AwaitTurnaround() {
  if (turnaroundGuardMs_ == 0) return;
  uint64_t now = plat::M().clock->NowMs();
  if (now < answerMs_ + turnaroundGuardMs_)
    plat::DelayMs(static_cast<unsigned>(answerMs_ + turnaroundGuardMs_ - now));
}

void XmodemProtocol::BlockRepeated() {
  if (turnaroundGuardMs_ < kMostTurnaroundMs) turnaroundGuardMs_ = turnaroundGuardMs_ * 2 + 1;
}

void XmodemProtocol::BlockWentThrough() {
  if (turnaroundGuardMs_ > kFirstTurnaroundMs) --turnaroundGuardMs_;
}

XmodemProtocol::XmodemProtocol(ComPort& port, bool oneK, bool streaming)
    : XmodemProtocol(port, oneK, streaming, ProtocolDefaultOptions) {}

XmodemProtocol::XmodemProtocol(ComPort& p, bool k, bool s, uint16_t options) : Protocol(p, options) {
  oneK = k;
  turnaroundGuardMs_ = kFirstTurnaroundMs;
  sendStartPending = receiveStartPending = true;
  blockWaitTicks = 91;
  maxBlockErrors = 5;
  blockOverhead = 5;
  turnaroundMs = 1000;
  streaming = s;
  if (streaming) {
    oneK = true;
    maxBlockErrors = 0;
    turnaroundMs = 0;
  }
  checkKind = kCheckCrc16;
  protocolId = kProtXmodem;
  SetOneK(oneK);
}

void XmodemProtocol::UseBlockSize(uint16_t size) {
  oneK = size == 1024;
  blockSize = size;
  startOfBlock = oneK ? STX : SOH;
}

void XmodemProtocol::SetOneK(bool on) {
  UseBlockSize(on ? 1024 : 128);
  if (yFamily_)
    protocolId = (on && streaming) ? kProtYmodemG : kProtYmodem;
  else
    protocolId = !on ? kProtXmodem : (streaming ? kProtXmodem1KG : kProtXmodem1K);
}

// ---------------------------------------------------------------- whole transfers

void XmodemProtocol::SendFiles() {
  findFirstPending = true;
  SetProtocolActive(true);
  ResetCounters();
  BeginTransferStatus();
  std::string name;
  if (NextFile(name)) {
    currentPath = name;
    SendOneFile();
  }
  EndTransferStatus();
  SetProtocolActive(false);
}

void XmodemProtocol::ReceiveFiles() {
  SetProtocolActive(true);
  BeginTransferStatus();
  ReceiveOneFile();
  EndTransferStatus();
  SetProtocolActive(false);
}

// ---------------------------------------------------------------- block checks

void XmodemProtocol::UpdateCheck(uint8_t c) {
  if (checkKind == kCheckCrc16)
    checkAccumulator = UpdateCrc16(c, static_cast<uint16_t>(checkAccumulator));
  else
    checkAccumulator = (checkAccumulator + c) & 0xFF;
}

void XmodemProtocol::UpdateCheckBlock(const uint8_t* data, int count) {
  if (checkKind == kCheckCrc16) {
    checkAccumulator = UpdateCrc16Block(data, static_cast<size_t>(count), static_cast<uint16_t>(checkAccumulator));
  } else {
    uint32_t sum = checkAccumulator;
    for (int i = 0; i < count; ++i) sum += data[i];
    checkAccumulator = sum & 0xFF;
  }
}

void XmodemProtocol::SendCheck() {
  if (checkKind == kCheckCrc16) {
    UpdateCheck(0);
    UpdateCheck(0);
    uint8_t two[2] = {static_cast<uint8_t>(checkAccumulator >> 8), static_cast<uint8_t>(checkAccumulator)};
    PutBlock(two, 2);
  } else {
    PutChar(static_cast<uint8_t>(checkAccumulator));
  }
}

bool XmodemProtocol::ReceiveCheckMatches() {
  uint8_t hi = 0, lo = 0;
  if (checkKind == kCheckCrc16) {
    UpdateCheck(0);
    UpdateCheck(0);
    if (!ReadChar(hi, InBlockWaitTicks()) || !ReadChar(lo, InBlockWaitTicks())) {
      if (IsAbort()) AbortByUser();
      return false;
    }
    return hi == static_cast<uint8_t>(checkAccumulator >> 8) && lo == static_cast<uint8_t>(checkAccumulator);
  }
  if (!ReadChar(lo, InBlockWaitTicks())) {
    if (IsAbort()) AbortByUser();
    return false;
  }
  return lo == static_cast<uint8_t>(checkAccumulator);
}

void XmodemProtocol::SendCancel() {
  // A block cut short leaves the receiver reading its tail: the cut part goes
  // out as CANs, so that the cancel itself comes where a block would begin
  // (rb otherwise waits out its time-outs before it sees it).
  int cut = port.OutBuffUsed();
  port.FlushOutBuffer();
  if (cut > 0) {
    int frame = blockSize + 3 + (checkKind == kCheckChecksum ? 1 : 2);
    std::vector<uint8_t> tail(static_cast<size_t>((cut - 1) % frame + 1), CAN);
    PutBlock(tail.data(), static_cast<int>(tail.size()));
  }
  PutBlock(kCancelSequence, sizeof kCancelSequence);
  LastStatus = 0;
  TickTimer timer;
  NewTimer(timer, 36);
  while (LastStatus == 0 && port.OutBuffUsed() > 0) {
    if (port.UserAbort() || port.TimedOut(timer)) break;
    IdleStep();
  }
  DiscardTransferTail();
  // Receivers throw their input away right after each answer (rb does): a
  // cancel that came in that instant is lost, so it goes once more.
  PutBlock(kCancelSequence, sizeof kCancelSequence);
  LastStatus = 9902;
}

char XmodemProtocol::StartChar() {
  if (streaming) return 'G';
  return checkKind == kCheckCrc16 ? 'C' : static_cast<char>(NAK);
}

void XmodemProtocol::ResetForFile() { sendStartPending = receiveStartPending = true; }

void XmodemProtocol::SendReply(char c) {
  if (streaming && static_cast<uint8_t>(c) == ACK) return;
  PutChar(static_cast<uint8_t>(c));
}

void XmodemProtocol::FlushReply() {
  // The last answer of a transfer must reach the line before the caller moves on.
  StatusCode saved = LastStatus;
  port.DrainOutBuffer(36);
  plat::DelayMs(10);  // the UART's own holding register and the line take the last bytes
  LastStatus = saved;
}

void XmodemProtocol::Purge() {
  port.FlushInBuffer();
  TickTimer quiet;
  NewTimer(quiet, kPurgeQuietTicks);
  TickTimer limit;
  NewTimer(limit, blockWaitTicks);
  while (!TimerExpired(quiet) && !TimerExpired(limit)) {
    if (port.UserAbort()) break;
    if (port.CharReady()) {
      port.FlushInBuffer();
      NewTimer(quiet, kPurgeQuietTicks);
    } else {
      IdleStep();
    }
  }
  LastStatus = 0;
}

// ---------------------------------------------------------------- sender

bool XmodemProtocol::DropStaleAnswers() {
  // Nothing can answer what has not been sent yet: a second ACK (a doubled
  // byte on the line) read as this block's answer would skip the block.
  // A receiver's cancel among it still counts.
  uint16_t waiting = port.InBuffUsed();
  if (waiting == 0) return false;
  int cans = 0;
  for (uint16_t i = 1; i <= waiting; ++i) {
    uint8_t c = 0;
    port.PeekChar(c, i);
    if (c == CAN) ++cans;
  }
  port.FlushInBuffer();
  LastStatus = 0;
  if (cans < 2) return false;
  sendStartPending = true;
  Report(9902);
  ShowLastStatus();
  return true;
}

void XmodemProtocol::DiscardAllButAStartChar() {
  // Old answers and noise go; a receiver that asked already (its "C" right
  // behind the ACK of our EOT, say) has given the answer we wait for.
  uint16_t waiting = port.InBuffUsed();
  if (waiting <= 1) return;
  uint8_t last = 0;
  port.PeekChar(last, waiting);
  LastStatus = 0;
  bool asks = last == 'C' || last == 'G' || last == NAK;
  if (asks) {
    for (uint16_t i = 1; i < waiting; ++i) {
      uint8_t c;
      port.GetChar(c);
    }
  } else {
    DiscardInput();
  }
  LastStatus = 0;
}

// One character of the receiver's answer. Silence counts as an error of the
// block; a user abort has sent the cancel sequence by the time this returns.
XmodemProtocol::Answer XmodemProtocol::ReadAnswer(uint8_t& c, int ticks) {
  if (ReadChar(c, ticks)) {
    AnswerReceived();
    return Answer::Got;
  }
  if (IsAbort()) {
    AbortByUser();
    return Answer::Aborted;
  }
  ++blockErrors;
  ++totalErrors;
  ShowStatus(false, false);
  return Answer::Silent;
}

bool XmodemProtocol::AwaitStartChar() {
  uint8_t c = 0;
  switch (ReadAnswer(c, startWaitTicks)) {
    case Answer::Aborted: return true;
    case Answer::Silent: return false;
    case Answer::Got: break;
  }
  switch (c) {
    case CAN:
      Report(9901);
      ShowLastStatus();
      return true;
    case NAK:
      checkKind = kCheckChecksum;
      return true;
    case 'C':
      checkKind = kCheckCrc16;
      if (protocolId == kProtXmodem) protocolId = kProtXmodemCrc;
      return true;
    case 'G':
      streaming = true;
      checkKind = kCheckCrc16;
      return true;
    default:
      ++blockErrors;
      ++totalErrors;
      LastStatus = 9914;
      ShowStatus(false, false);
      return false;
  }
}

void XmodemProtocol::StartSender() {
  ResetCounters();
  blockNumber = FirstBlockNumber() ? 1 : 0;
  LastStatus = 9909;
  ShowFirstStatus();
  DiscardAllButAStartChar();
  for (int i = 0; i < startRetries; ++i) {
    if (CheckUserAbort()) return;
    if (AwaitStartChar()) {
      if (LastStatus == 0) NewTimer(transferTimer, 1);
      return;
    }
  }
}

void XmodemProtocol::SendBlock(const uint8_t* buffer, int count, char kind) {
  (void)count;
  (void)kind;
  if (sendStartPending) {
    LastStatus = 9909;
    StartSender();
    if (LastStatus != 0) {
      ShowLastStatus();
      return;
    }
    sendStartPending = false;
    uint64_t now = plat::M().clock->NowMs();
    if (!streaming && now < answerMs_ + kStartAnswerGuardMs)
      plat::DelayMs(static_cast<unsigned>(answerMs_ + kStartAnswerGuardMs - now));
  }
  blockErrors = 0;
  int offset = 0;
  int remaining = blockSize;
  for (;;) {
    if (blockErrors > maxBlockErrors) {
      if (oneK && blockSize == 1024) {
        // The line does not carry 1K blocks: the rest goes in 128-byte pieces.
        UseBlockSize(128);
        blockErrors = 0;
      } else {
        SendCancel();
        Report(9920);
        ShowLastStatus();
        return;
      }
    }
    if (CheckUserAbort()) return;
    if (port.OutBuffFree() < blockSize + 5 && !WaitForRoom(blockSize + 5, roomWaitTicks)) {
      if (IsAbort())
        AbortByUser();
      else
        Report(2921);
      return;
    }
    if (!streaming) {
      AwaitTurnaround();
      if (DropStaleAnswers()) return;
    }
    uint8_t head[3] = {startOfBlock, static_cast<uint8_t>(blockNumber), static_cast<uint8_t>(~blockNumber)};
    PutBlock(head, 3);
    checkAccumulator = 0;
    LastStatus = 0;
    PutBlock(buffer + offset, blockSize);
    if (LastStatus != 0) {
      Report(2921);
      ShowLastStatus();
      return;
    }
    UpdateCheckBlock(buffer + offset, blockSize);
    SendCheck();
    if (AwaitBlockAck(remaining, offset)) {
      if (blockErrors == 0) BlockWentThrough();
      return;
    }
    if (blockErrors > 0) BlockRepeated();
    ShowStatus(false, false);
  }
}

bool XmodemProtocol::AwaitBlockAck(int& remaining, int& offset) {
  auto delivered = [&] {
    bytesDone += blockSize;
    bytesLeft = bytesLeft > blockSize ? bytesLeft - blockSize : 0;
    RefreshElapsed();
    ShowStatus(false, false);
    ++blockNumber;
  };
  if (streaming) {
    delivered();
    LastStatus = 0;
    if (port.InBuffUsed() >= 2) {
      uint8_t a = 0, b = 0;
      port.PeekChar(a, 1);
      port.PeekChar(b, 2);
      LastStatus = 0;
      if (a == CAN && b == CAN) {
        port.GetChar(a);
        Report(9902);
        ShowLastStatus();
      }
    }
    return true;
  }
  port.DrainOutBuffer(1092);
  if (IsAbort()) {
    AbortByUser();
    return true;
  }
  uint8_t c = 0;
  int wait = silenceEndsBatch_ ? std::min<int>(blockWaitTicks, kEndOfBatchAnswerTicks) : blockWaitTicks;
  switch (ReadAnswer(c, wait)) {
    case Answer::Aborted: return true;
    case Answer::Silent:
      if (!silenceEndsBatch_) return false;
      // Every file has been acknowledged: a receiver that throws its last
      // ACK away as it exits leaves nothing to send again.
      LastStatus = 0;
      return true;
    case Answer::Got: break;
  }
  if (c == ACK) {
    remaining -= blockSize;
    offset += blockSize;
    delivered();
    if (remaining <= 0) return true;
    ShowStatus(false, false);
    return false;
  }
  if (c == CAN) {
    sendStartPending = true;
    Report(9902);
    ShowLastStatus();
    return true;
  }
  ++blockErrors;
  ++totalErrors;
  ShowStatus(false, false);
  return false;
}

void XmodemProtocol::FinishSending() {
  if (sendStartPending) {
    // No block went out (an empty file): the receiver still asks first, and its
    // start character must not be taken for an answer to the EOT.
    StartSender();
    if (LastStatus != 0) {
      ShowLastStatus();
      return;
    }
    sendStartPending = false;
  }
  LastStatus = 0;
  blockErrors = 0;
  int naks = 0;
  --blockNumber;
  for (;;) {
    if (blockErrors > maxBlockErrors) {
      Report(2923);
      ShowStatus(false, false);
      return;
    }
    AwaitTurnaround();
    if (DropStaleAnswers()) return;
    PutChar(EOT);
    if (LastStatus != 0) {
      ShowLastStatus();
      return;
    }
    uint8_t c = 0;
    Answer a = ReadAnswer(c, startWaitTicks);
    // Every block was acknowledged. A receiver that lost our EOT asks again
    // (NAK) within its own time-out, so silence is first listened to once
    // more, sending nothing; one that stays silent that long has taken the
    // EOT and gone, its ACK thrown away as it exited (lrzsz's rx and rb
    // flush their terminal then). Another EOT would only reach whatever
    // reads the line after it: a shell logs out.
    if (a == Answer::Silent && naks == 0) a = ReadAnswer(c, startWaitTicks);
    if (a == Answer::Aborted) return;
    if (a == Answer::Silent) {
      if (naks == 0) {
        sendStartPending = true;
        ShowLastStatus();
        LastStatus = 0;
        return;
      }
      continue;
    }
    if (c == ACK) {
      sendStartPending = true;
      ShowLastStatus();
      LastStatus = 0;
      return;
    }
    if (c == CAN) {
      Report(9902);
      sendStartPending = true;
      ShowLastStatus();
      return;
    }
    if (c == NAK) {
      // Receivers NAK the first EOT on purpose; only a third one is an error.
      if (++naks >= 3) {
        ++blockErrors;
        ++totalErrors;
        ShowStatus(false, false);
      }
      continue;
    }
    ++blockErrors;
    ++totalErrors;
    ShowStatus(false, false);
  }
}

// ---------------------------------------------------------------- receiver

int XmodemProtocol::InBlockWaitTicks() const {
  return blockWaitTicks < kInBlockWaitTicks ? blockWaitTicks : kInBlockWaitTicks;
}

int XmodemProtocol::ReceiveErrorLimit() const {
  // Streaming has no way to ask again: its limit stays as it is.
  if (streaming || maxBlockErrors >= kReceiveErrorLimit) return maxBlockErrors;
  return kReceiveErrorLimit;
}

bool XmodemProtocol::LineStaysQuiet(int ticks) {
  TickTimer quiet;
  NewTimer(quiet, ticks);
  while (!TimerExpired(quiet)) {
    if (port.CharReady()) return false;
    if (port.UserAbort()) return true;
    IdleStep();
  }
  return true;
}

bool XmodemProtocol::EndOfFileIsReal() {
  // Less than the header announced: the end cannot have come yet.
  if (expectedBytes_ > 0 && bytesDone < expectedBytes_) return false;
  // A sender waits for the answer to its EOT; more right behind it is noise
  // (a block whose start was lost, numbered 4, begins with the same byte).
  return LineStaysQuiet(kEotQuietTicks);
}

XmodemProtocol::NextHeader XmodemProtocol::AwaitNextHeader() {
  uint8_t c = 0;
  port.PeekCharTimeout(c, 1, kBatchEndWaitTicks);
  if (IsAbort()) return NextHeader::kAborted;
  if (LastStatus % 10000 == 0 && (c == SOH || c == STX || c == EOT || c == CAN)) return NextHeader::kComing;
  // Silence, the line gone, or text such as a shell's prompt (left unread).
  LastStatus = 0;
  return NextHeader::kBatchOver;
}

void XmodemProtocol::ReceiveBlock(uint8_t* buffer, int& count, char& reply) {
  LastStatus = 0;
  count = 0;
  bool timerPending = false;
  if (receiveStartPending) {
    ResetCounters();
    ShowFirstStatus();
    LastStatus = 9909;
    blockNumber = FirstBlockNumber() ? 1 : 0;
    ShowStatus(false, false);
    DiscardInput();
    receiveStartPending = false;
    timerPending = true;
  }
  const int errorLimit = ReceiveErrorLimit();
  int tries = 0;
  blockErrors = 0;
  // The block did not come whole: after a time-out or noise the previous
  // block's ACK is never repeated (a sender that had it would take it for
  // this block's and go on), the block is asked for again.
  auto askAgain = [&] {
    if (!streaming && reply == static_cast<char>(ACK)) reply = static_cast<char>(NAK);
  };
  for (;;) {  // a new attempt at the block
    if (blockErrors > errorLimit) {
      SendCancel();
      Report(9920);
      ShowLastStatus();
      return;
    }
    int eots = 0, cans = 0;
    bool haveBlock = false;
    while (!haveBlock) {  // answer, then wait for the block to start
      if (CheckUserAbort()) return;
      // The sender waits for this answer: anything already here (a doubled
      // last byte) is stale and would pass for the start of the next block.
      if (!streaming && reply == static_cast<char>(ACK)) {
        port.FlushInBuffer();
        LastStatus = 0;
      }
      SendReply(reply);
      ShowStatus(false, false);
      if (batchMayEnd_ && timerPending) {
        NextHeader next = AwaitNextHeader();
        if (next == NextHeader::kAborted) {
          AbortByUser();
          return;
        }
        if (next == NextHeader::kBatchOver) {
          batchEnded_ = true;
          receiveStartPending = true;
          ShowLastStatus();
          LastStatus = 0;
          return;
        }
      }
      bool answerAgain = false;
      while (!answerAgain && !haveBlock) {
        uint8_t c = 0;
        if (ReadChar(c, startWaitTicks)) {
          if (c == SOH || c == STX) {
            blockSize = c == SOH ? 128 : 1024;
            haveBlock = true;
            continue;
          }
          if (c == EOT && EndOfFileIsReal()) {
            cans = 0;
            if (++eots > eotNakCount) {
              PutChar(ACK);
              FlushReply();
              receiveStartPending = true;
              LastStatus = 9908;
              ShowLastStatus();
              return;
            }
            reply = static_cast<char>(NAK);
            answerAgain = true;
            continue;
          }
          if (c == CAN) {
            eots = 0;
            if (++cans >= 3) {
              reply = static_cast<char>(CAN);
              receiveStartPending = true;
              Report(9902);
              ShowLastStatus();
              return;
            }
            reply = static_cast<char>(NAK);
            answerAgain = true;
            continue;
          }
          // Noise, or a block whose first byte was lost: once the line is
          // quiet the sender waits for an answer, and gets one at once.
          eots = cans = 0;
          Purge();
          Report(19914);
          if (timerPending) {
            ++tries;
          } else {
            ++blockErrors;
            ++totalErrors;
            askAgain();
          }
          ShowStatus(false, false);
          LastStatus = 0;
          answerAgain = true;
          continue;
        }
        if (IsAbort()) {
          AbortByUser();
          return;
        }
        // A time-out. Every one counts toward the limit, so a sender that went
        // silent after its first EOT cannot keep the receiver waiting forever.
        ++tries;
        askAgain();
        if (eots > 0) {
          ++eots;
        } else if (cans > 0) {
          ++cans;
        } else if (tries >= 3 && checkKind == kCheckCrc16 && !streaming && timerPending) {
          // No answer to "C": the sender may know only checksums.
          checkKind = kCheckChecksum;
          reply = static_cast<char>(NAK);
          blockErrors = 0;
          tries = 0;
        } else {
          ++blockErrors;
          ++totalErrors;
        }
        ShowStatus(false, false);
        answerAgain = true;
      }
      const uint16_t giveUp = haveBlock                  ? 0
                              : tries >= startRetries    ? 2923
                              : blockErrors > errorLimit ? 9920
                                                         : 0;
      if (giveUp) {
        SendCancel();
        reply = static_cast<char>(CAN);
        Report(giveUp);
        ShowLastStatus();
        receiveStartPending = true;
        return;
      }
    }

    if (timerPending) {
      NewTimer(transferTimer, 1);
      timerPending = false;
    }
    reply = static_cast<char>(NAK);
    const int wait = InBlockWaitTicks();
    uint8_t num = 0, cnum = 0;
    if (!ReadChar(num, wait) || !ReadChar(cnum, wait) || num != static_cast<uint8_t>(~cnum)) {
      if (IsAbort()) {
        AbortByUser();
        return;
      }
      ++blockErrors;
      ++totalErrors;
      Purge();
      ShowStatus(false, false);
      continue;
    }
    checkAccumulator = 0;
    bool complete = true;
    for (int i = 0; i < blockSize; ++i) {
      uint8_t c = 0;
      if (!ReadChar(c, wait)) {
        if (IsAbort()) {
          AbortByUser();
          return;
        }
        complete = false;  // the rest of the block will not come: no use waiting for each byte
        break;
      }
      buffer[i] = c;
      UpdateCheck(c);
    }
    if (!complete || !ReceiveCheckMatches()) {
      if (IsAbort()) return;
      ++blockErrors;
      ++totalErrors;
      Purge();
      Report(19915);
      ShowStatus(false, false);
      continue;
    }
    uint8_t expected = static_cast<uint8_t>(blockNumber);
    if (num == static_cast<uint8_t>(blockNumber - 1)) {
      // The sender missed our ACK and sent the block again: acknowledge, keep nothing.
      reply = static_cast<char>(ACK);
      if (num == 0 && blockNumber == 1) {
        // A repeated YMODEM header: after its ACK the sender waits for a new start character.
        PutChar(ACK);
        reply = StartChar();
      }
      blockErrors = 0;
      Report(19903);
      ShowStatus(false, false);
      LastStatus = 0;
      count = 0;
      return;
    }
    if (num != expected) {
      SendCancel();
      Report(9904);
      ShowLastStatus();
      return;
    }
    reply = static_cast<char>(ACK);
    LastStatus = 0;
    ++blockNumber;
    bytesDone += blockSize;
    bytesLeft = bytesLeft > blockSize ? bytesLeft - blockSize : 0;
    RefreshElapsed();
    blockErrors = 0;
    count = blockSize;
    return;
  }
}
