// The sending side of ZmodemProtocol: start-up, the file header, the data
// frames with repositioning, the end of each file and of the session.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "mordax/comm/port.h"
#include "mordax/comm/status.h"
#include "mordax/xfer/file_io.h"
#include "mordax/xfer/zmodem_protocol.h"

namespace {
constexpr uint8_t kLogSendSkipped = 7;
constexpr int kNoiseForWait = 4;
constexpr uint16_t kCrossedAnswerWait = 36;  // two seconds
// A receiver that has let this many header waits in a row pass in silence
// has gone: its own time-out would have made it speak up by then.
constexpr int kSilentWaits = 2;
bool Silent(StatusCode code) { return StatusBase(code) == ecTimeout; }
}  // namespace

void ZmodemProtocol::SendFiles() {
  findFirstPending = true;
  SetProtocolActive(true);
  cancelSent_ = false;
  ResetCounters();
  LastStatus = ecHandshake;
  BeginTransferStatus();
  std::string name;
  if (NextFile(name)) {
    currentPath = name;
    std::memcpy(attention, "rz\r", 4);
    SendAttention();
    std::memset(attention, 0, sizeof attention);
    SetTxPosition(0);
    SendHexHeader(ZRQINIT);
    AwaitReceiver();
    if (LastStatus == 0) {
      for (;;) {
        SendOneFile();
        if (LastStatus != 0) break;
        if (!NextFile(name)) {
          LastStatus = 0;
          break;
        }
        currentPath = name;
      }
    }
    if (LastStatus == 0 || rxType == ZSKIP) {
      StatusCode kept = LastStatus;
      FinishSession();
      LastStatus = kept;
    }
    CancelPeerOnFailure();
  }
  EndTransferStatus();
  SetProtocolActive(false);
}

void ZmodemProtocol::AwaitReceiver() {
  for (int tries = 0; tries < startRetries; ++tries) {
    if (CheckUserAbort()) return;
    uint16_t savedWait = charWaitTicks;
    charWaitTicks = startWaitTicks;
    GetHeader();
    charWaitTicks = savedWait;
    if (StatusBase(LastStatus) == ecCancelRequested) return;
    if (LastStatus == 0) {
      switch (rxType) {
        case ZRINIT:
          peerBufferSize = static_cast<uint16_t>(rxHeader[ZP0] | rxHeader[ZP1] << 8);
          peerCrc32 = (rxHeader[ZF0] & CANFC32) != 0;
          checkKind = peerCrc32 ? kCheckCrc32 : kCheckCrc16;
          encoder_.SetEscapeAll((rxHeader[ZF0] & ESCCTL) != 0);
          LastStatus = 0;
          return;
        case ZCHALLENGE:
          // The challenge is answered by echoing its number.
          std::memcpy(txHeader, rxHeader, 4);
          SendHexHeader(ZACK);
          break;
        case ZRQINIT:
          break;
        default:
          SetTxPosition(0);
          SendHexHeader(ZNAK);
          break;
      }
    }
    SetTxPosition(0);
    SendHexHeader(ZRQINIT);
    ++totalErrors;
    ShowStatus(false, false);
  }
  Report(ecZNoHandshake);
}

bool ZmodemProtocol::BuildFileInfo() {
  SetTxPosition(0);
  txHeader[ZF1] = managementOption;
  // No request to resume (ZCRESUM): a receiver that honours it treats any
  // file of the name as a partial copy, keeps what it has and takes only the
  // rest, and rz does so even when its file is as long or longer, leaving a
  // mix of both files. Crash recovery stays the receiver's decision.
  std::memset(dataBuffer.get(), 0, kZSendSubpacket);
  std::string name = currentPath;
  if (!(optionFlags & kOptSendFullPath)) {
    size_t cut = name.find_last_of("/\\:");
    if (cut != std::string::npos) name.erase(0, cut + 1);
  }
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '\\') c = '/';
  }
  name.resize(std::min(name.size(), kMaxPathLen));
  std::string info = name;
  info.push_back('\0');
  info += std::to_string(fileSize);
  if (fileUnixTime > 0) {
    info.push_back(' ');
    info += OctalString(static_cast<uint32_t>(fileUnixTime));
    // The receiver gives the file these permissions (rz does; without them 0600).
    info += ModeField(fileMode);
  }
  // The size (and time) end with a zero byte so that no receiver reads past them.
  info.push_back('\0');
  std::memcpy(dataBuffer.get(), info.data(), info.size());
  dataLength = static_cast<uint16_t>(info.size());
  return true;
}

void ZmodemProtocol::AnswerCrcRequest() {
  // The receiver names how many bytes to check (0: the whole file); the
  // answer is the standard CRC-32 of them, as the other side computes it.
  int32_t length = std::max<int32_t>(0, RxPosition());
  bool saved = frameCrc32;
  frameCrc32 = true;
  uint32_t crc = FileCrc32(currentPath, length);
  frameCrc32 = saved;
  if (LastStatus != 0) return;
  SetTxPosition(static_cast<int32_t>(~crc));
  SendHexHeader(ZCRC);
}

void ZmodemProtocol::SendOneFile() {
  ResetCounters();
  int tries = 0;
  if (logHook) logHook(*this, kLogSendStart);
  LastStatus = 0;
  OpenForRead();
  if (LastStatus == 0) {
    NewTimer(transferTimer, 0);
    bool rebuild = true;
    int silences = 0;
    for (;;) {
      if (rebuild) BuildFileInfo();
      rebuild = false;
      if (++tries > startRetries) {
        AbortByUser();
        Report(ecZNoHandshake);
        break;
      }
      SendBinaryHeader(ZFILE);
      if (LastStatus != 0) break;
      SendBlock(dataBuffer.get(), dataLength, ZCRCW);
      if (LastStatus != 0) break;
      ShowStatus(false, false);
      if (CheckUserAbort()) break;
      GetHeader();
      if (LastStatus == 0 && rxType == ZRINIT) {
        // A receiver answers its own start and our ZRQINIT with a ZRINIT
        // each; the second crosses the file header, whose real answer
        // follows at once. Only when none comes is the header sent again:
        // a second offer would be answered twice (two ZSKIPs, say), and the
        // extra answer taken for the next file's.
        uint16_t savedWait = charWaitTicks;
        charWaitTicks = std::min(charWaitTicks, kCrossedAnswerWait);
        GetHeader();
        charWaitTicks = savedWait;
        if (StatusBase(LastStatus) == ecTimeout) continue;
      }
      if (LastStatus != 0) {
        if (StatusBase(LastStatus) == ecCancelRequested) break;
        if (Silent(LastStatus) && ++silences >= kSilentWaits) break;
        continue;
      }
      silences = 0;
      if (rxType == ZRINIT) continue;
      if (rxType == ZCRC) {
        AnswerCrcRequest();
        if (LastStatus != 0) break;
        rebuild = true;
        continue;
      }
      if (rxType == ZSKIP) {
        LastStatus = ecZSkipFile;
        ShowStatus(false, false);
        LastStatus = 0;
        break;
      }
      if (rxType == ZRPOS) {
        requestOffset = std::clamp(RxPosition(), 0, fileSize);
        bytesDone = requestOffset;
        bytesLeft = fileSize - bytesDone;
        ShowStatus(false, false);
        SendFileData();
        break;
      }
      rebuild = true;
    }
  }
  StatusCode kept = LastStatus;
  CloseRead();
  LastStatus = kept;
  if (!logHook) return;
  if (LastStatus == 0 && rxType != ZSKIP)
    logHook(*this, kLogSendOk);
  else if (rxType == ZSKIP)
    logHook(*this, kLogSendSkipped);
  else
    logHook(*this, kLogSendFail);
}

void ZmodemProtocol::SendFileData() {
  for (;;) {
    // A frame: its header, then subpackets until the file ends, the
    // receiver must answer, or it interrupts.
    noise_ = 0;
    sentSinceWait_ = 0;
    SetTxPosition(requestOffset);
    SendBinaryHeader(ZDATA);
    if (LastStatus != 0) return;
    ShowProgress();
    bool atEnd = false;
    for (;;) {
      if (CheckUserAbort()) return;
      int count = kZSendSubpacket;
      bool last = ReadBlock(dataBuffer.get(), count);
      if (LastStatus != 0) return;
      if (peerBufferSize != 0) sentSinceWait_ += count;
      uint8_t end = ZCRCG;
      if (last)
        end = ZCRCE;
      else if (noise_ >= kNoiseForWait || (peerBufferSize != 0 && sentSinceWait_ >= peerBufferSize))
        end = ZCRCW;
      SendBlock(dataBuffer.get(), count, static_cast<char>(end));
      if (LastStatus != 0) return;
      requestOffset += count;
      bytesDone += count;
      bytesLeft -= count;
      ShowProgress();
      if (last) {
        atEnd = true;
        break;
      }
      if (end == ZCRCW) {
        port.DrainOutBuffer(roomWaitTicks);
        if (StatusBase(LastStatus) == ecUserAbort) {
          AbortByUser();
          return;
        }
        if (AwaitReply() == Reply::kStop) return;
        break;
      }
      // Anything the receiver says while the frame streams is looked at now:
      // a header (or a cancel) interrupts it, anything else is line noise.
      bool interrupted = false;
      while (InputWaiting()) {
        if (CheckUserAbort()) return;
        if (inPos_ == inLen_ && !FillInput(0)) break;
        uint8_t c = inBuf_[inPos_];
        if (c == ZDLE || (c & 0x7F) == ZPAD) {
          port.FlushOutBuffer();
          if (AwaitReply() == Reply::kStop) return;
          interrupted = true;
          break;
        }
        ++inPos_;
        // The tail of a hex header (CR, LF, XON) is not noise.
        uint8_t c7 = c & 0x7F;
        if (c7 != kXon && c7 != kXoff && c7 != '\r' && c7 != '\n') ++noise_;
      }
      if (interrupted) break;
    }
    if (!atEnd) continue;
    // The end of the file, answered until the receiver has it all.
    for (;;) {
      SetTxPosition(requestOffset);
      SendBinaryHeader(ZEOF);
      if (LastStatus != 0) return;
      // The receiver may answer while our last bytes still leave: its answer
      // stays in the ring for AwaitReply, which also sees a cancel.
      port.DrainOutBuffer(roomWaitTicks);
      if (StatusBase(LastStatus) == ecUserAbort) {
        AbortByUser();
        return;
      }
      rxType = 0;
      Reply r = AwaitReply();
      if (r == Reply::kStop) return;
      if (rxType == ZACK) continue;
      break;  // a ZRPOS: the data go on from its position
    }
  }
}

ZmodemProtocol::Reply ZmodemProtocol::AwaitReply() {
  int failures = 0, silences = 0;
  for (;;) {
    if (CheckUserAbort()) return Reply::kStop;
    GetHeader();
    if (LastStatus != 0) {
      if (StatusBase(LastStatus) == ecCancelRequested) return Reply::kStop;
      if (++failures > startRetries) return Reply::kStop;
      if (Silent(LastStatus) && ++silences >= kSilentWaits) return Reply::kStop;
      // A lost or garbled answer: the receiver repeats it when its own wait
      // runs out. A ZNAK here would not help: rz reads a subpacket after a
      // ZNAK, and ZNAKs sent at each of our time-outs keep it reading.
      continue;
    }
    switch (rxType) {
      case ZRINIT:
      case ZSKIP:
      case ZFIN:
        return Reply::kStop;
      case ZACK:
        return Reply::kContinue;
      case ZABORT:
      case ZCAN:
        port.FlushOutBuffer();
        Report(ecCancelRequested);
        return Reply::kStop;
      case ZRPOS:
        requestOffset = std::clamp(RxPosition(), 0, fileSize);
        bytesDone = requestOffset;
        bytesLeft = fileSize - bytesDone;
        noise_ = 0;
        sentSinceWait_ = 0;
        port.FlushOutBuffer();
        return Reply::kContinue;
      default:
        SetTxPosition(requestOffset);
        SendBinaryHeader(ZNAK);
        break;
    }
  }
}

void ZmodemProtocol::FinishSession() {
  // A garbled answer gets the ZFIN again; silence or a cancel ends it.
  for (int tries = 0; tries < 4; ++tries) {
    SetTxPosition(0);
    SendHexHeader(ZFIN);
    GetHeader();
    if (LastStatus == 0 && rxType == ZFIN) {
      port.PutString("OO");
      port.DrainOutBuffer(roomWaitTicks);
      return;
    }
    StatusCode base = StatusBase(LastStatus);
    if (base == ecTimeout || base == ecCancelRequested || base == ecUserAbort) return;
  }
}

void ZmodemProtocol::CancelPeerOnFailure() {
  // A side that gives up tells the other, which would otherwise wait out
  // its own time-outs.
  if (LastStatus == 0 || StatusBase(LastStatus) == ecCancelRequested || cancelSent_) return;
  StatusCode kept = LastStatus;
  SendCancel();
  LastStatus = kept;
}
