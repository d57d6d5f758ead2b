// The receiving side of ZmodemProtocol: the ZRINIT handshake, the file
// information, the file-management and crash-recovery decisions, the data
// phase with repositioning, and the end of the session.
#include <algorithm>
#include <cstring>
#include <string>

#include "mordax/comm/port.h"
#include "mordax/comm/status.h"
#include "mordax/xfer/file_io.h"
#include "mordax/xfer/received_name.h"
#include "mordax/xfer/zmodem_protocol.h"
#include "platform/dosfs.h"

namespace {

constexpr uint8_t kReceiverFlags = CANFDX | CANOVIO | CANBRK | CANFC32;  // 0x27
constexpr int kErrorLimit = 20;
// Runs of stray characters (1400 each) taken while waiting for a header
// before they count as one error.
constexpr int kGarbageRuns = 64;
constexpr int32_t kEndSessionWait = 90;
// Bytes of the sender's own headers taken while waiting for its "OO".
constexpr int kEndSessionMaxBytes = 256;

uint32_t FreeBytes(const std::string& dir) {
  uint64_t bytes = 0;
  if (plat::dos::FreeSpace(dir, bytes) != plat::dos::kOk) return 0;
  return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
}

// The decimal size field: anything but digits gives 0.
int32_t ParseSize(const std::string& s) {
  if (s.empty() || s.size() > 10) return 0;
  long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v > 0x7FFFFFFF ? 0 : static_cast<int32_t>(v);
}

}  // namespace

void ZmodemProtocol::ReceiveFiles() {
  SetProtocolActive(true);
  cancelSent_ = false;
  ResetCounters();
  LastStatus = ecHandshake;
  BeginTransferStatus();
  AwaitSender(ZRINIT);
  while (LastStatus == 0) {
    ReceiveOneFile();
    if (LastStatus != 0 && StatusBase(LastStatus) != ecEndOfFile) break;
    if (rxType == ZEOF || rxType == ZSKIP) {
      AwaitSender(rxType == ZEOF ? ZRINIT : ZSKIP);
      if (LastStatus != 0) break;
      if (rxType == ZFILE) continue;
      if (rxType == ZFIN || rxType == ZCOMPL) {
        EndSession();
        LastStatus = 0;
      }
      break;
    }
    if (rxType == ZFIN) {
      EndSession();
      LastStatus = 0;
      break;
    }
    FlushInput();
    if (LastStatus == 0 || StatusBase(LastStatus) == ecEndOfFile) LastStatus = ecTooManyErrors;
    break;
  }
  CancelPeerOnFailure();
  EndTransferStatus();
  SetProtocolActive(false);
}

void ZmodemProtocol::AwaitSender(uint8_t first) {
  std::memset(dataBuffer.get(), 0, kZMaxSubpacket);
  uint8_t type = first;
  for (int tries = 0; tries < startRetries; ++tries, type = ZRINIT) {
    if (CheckUserAbort()) return;
    SetTxPosition(0);
    txHeader[ZF0] = kReceiverFlags;
    SendHexHeader(type);
    uint16_t savedWait = charWaitTicks;
    charWaitTicks = startWaitTicks;
    GetHeader();
    charWaitTicks = savedWait;
    if (StatusBase(LastStatus) == ecCancelRequested) return;
    if (LastStatus != 0) {
      ++totalErrors;
    } else {
      int count = 0;
      char reply = 0;
      switch (rxType) {
        case ZSINIT: {
          bool escapeAll = (rxHeader[ZF0] & TESCCTL) != 0;
          ReceiveBlock(dataBuffer.get(), count, reply);
          ShowStatus(false, false);
          if (StatusBase(LastStatus) == ecZCrcW) {
            std::memcpy(attention, dataBuffer.get(), sizeof attention);
            attention[sizeof attention - 1] = 0;
            encoder_.SetEscapeAll(escapeAll);
            SetTxPosition(0);
            SendHexHeader(ZACK);
          } else if (StatusBase(LastStatus) == ecCancelRequested) {
            return;
          } else {
            SetTxPosition(0);
            SendHexHeader(ZNAK);
          }
          break;
        }
        case ZCOMMAND:
          // Commands from the other side are never run.
          SetTxPosition(0);
          SendHexHeader(ZNAK);
          break;
        case ZFILE:
          conversionOption = rxHeader[ZF0];
          transportOption = rxHeader[ZF2];
          if (!overrideManagement) managementOption = rxHeader[ZF1] == 0 ? 7 : rxHeader[ZF1];
          ReceiveBlock(dataBuffer.get(), count, reply);
          if (StatusBase(LastStatus) == ecZCrcW) {
            dataLength = static_cast<uint16_t>(count);
            LastStatus = 0;
            return;
          }
          if (StatusBase(LastStatus) == ecCancelRequested) return;
          SetTxPosition(0);
          SendHexHeader(ZNAK);
          break;
        case ZFIN:
        case ZCOMPL:
          LastStatus = 0;
          ShowStatus(false, false);
          return;
        case ZFREECNT:
          SetTxPosition(static_cast<int32_t>(FreeBytes(receiveDir)));
          SendHexHeader(ZACK);
          break;
        default:
          break;
      }
    }
    ShowStatus(false, false);
  }
  Report(19934);
}

void ZmodemProtocol::ParseFileInfo() {
  const auto* info = reinterpret_cast<const char*>(dataBuffer.get());
  size_t length = std::min<size_t>(dataLength, kZMaxSubpacket);
  size_t pos = 0;
  auto field = [&](bool stopAtBlank, size_t limit) {
    std::string s;
    while (pos < length && info[pos] != '\0' && !(stopAtBlank && info[pos] == ' ')) {
      if (s.size() < limit) s.push_back(info[pos]);
      ++pos;
    }
    if (pos < length) ++pos;  // the zero byte or blank that ended it
    return s;
  };
  // Whole: shortened here, the name would lose its extension.
  std::string senderName = field(false, kZMaxSubpacket);
  // The sender's name is outside input: only a plain name (at most 79
  // characters), inside the receive directory. The joined path is not cut to
  // 79: cut inside a long directory name it would name a file outside it.
  currentPath = UpperCaseName(plat::dos::JoinPath(receiveDir, PlainReceivedName(senderName)));
  fileSize = ParseSize(field(true, 16));
  bytesLeft = fileSize;
  bytesDone = 0;
  fileTimestamp = OctalValue(field(true, 16));
}

void ZmodemProtocol::ReceiveOneFile() {
  ResetCounters();
  requestOffset = 0;
  bool skipped = false;
  LastStatus = 0;
  ParseFileInfo();
  ShowStatus(false, false);
  if (logHook) logHook(*this, kLogReceiveStart);
  if (acceptHook && !acceptHook(*this)) {
    rxType = ZSKIP;
    ShowStatus(false, false);
    LastStatus = 0;
    skipped = true;
  } else {
    OpenForWrite();
    StatusCode base = StatusBase(LastStatus);
    if (base == ecZNoSuchFile || base == ecZNoOverwrite) {
      rxType = ZSKIP;
      ShowStatus(false, false);  // the window shows why
      LastStatus = 0;
      skipped = true;
    } else if (LastStatus != 0) {
      StatusCode kept = LastStatus;
      SendCancel();
      LastStatus = kept;
    } else {
      NewTimer(transferTimer, 0);
      ReceiveFileData();
      StatusCode kept = LastStatus;
      CloseWrite();
      if (LastStatus == 0) LastStatus = kept;
    }
  }
  if (!logHook) return;
  if (StatusBase(LastStatus) == ecEndOfFile)
    logHook(*this, kLogReceiveOk);
  else if (skipped)
    logHook(*this, kLogReceiveSkip);
  else
    logHook(*this, kLogReceiveFail);
}

bool ZmodemProtocol::WriteData(int count) {
  if (WriteBlock(dataBuffer.get(), count)) {
    StatusCode kept = LastStatus;
    CloseWrite();
    SendCancel();
    LastStatus = kept;
    return false;
  }
  requestOffset += count;
  bytesLeft -= count;
  bytesDone += count;
  return true;
}

void ZmodemProtocol::ReceiveFileData() {
  int errorsLeft = kErrorLimit;
  // An error costs one of the twenty; the file ends when they are used up,
  // never with a result that reads as success.
  auto spend = [&](StatusCode code) {
    if (--errorsLeft > 0) return false;
    if (LastStatus == 0) LastStatus = code;
    return true;
  };
  bool sendPosition = true;
  int garbageRuns = 0;
  for (;;) {
    if (sendPosition) {
      SetTxPosition(requestOffset);
      SendHexHeader(ZRPOS);
      bytesLeft = fileSize - requestOffset;
      bytesDone = requestOffset;
    }
    sendPosition = true;
    GetHeader();
    if (StatusBase(LastStatus) == ecCancelRequested) return;
    if (LastStatus != 0) {
      // What the sender streamed before it saw our ZRPOS is still on its
      // way and reads as garbage: that is no new error, the header it then
      // sends is what counts.
      if (StatusBase(LastStatus) == ecZGarbage && ++garbageRuns < kGarbageRuns) {
        sendPosition = false;
        continue;
      }
      garbageRuns = 0;
      if (spend(LastStatus)) return;
      SendAttention();
      continue;
    }
    garbageRuns = 0;
    switch (rxType) {
      case ZDATA: {
        if (RxPosition() != requestOffset) {
          ++totalErrors;
          LastStatus = 0;
          if (spend(ecZBadPosition)) return;
          SendAttention();
          break;
        }
        bool headerNext = false;
        while (!headerNext) {
          int count = 0;
          char reply = 0;
          ReceiveBlock(dataBuffer.get(), count, reply);
          ShowProgress();
          StatusCode base = StatusBase(LastStatus);
          if (base == ecZCrcG || base == ecZCrcQ || base == ecZCrcW || base == ecZCrcE) {
            LastStatus = 0;
            if (!WriteData(count)) return;
            errorsLeft = kErrorLimit;
            if (base == ecZCrcQ || base == ecZCrcW) {
              SetTxPosition(requestOffset);
              SendHexHeader(ZACK);
            }
            // ZCRCW and ZCRCE end the frame: a header follows. The file stays
            // open; the sender may go on with another ZDATA.
            headerNext = base == ecZCrcW || base == ecZCrcE;
            continue;
          }
          if (base == ecCancelRequested) return;
          if (spend(LastStatus)) return;
          SendAttention();
          break;
        }
        if (headerNext) sendPosition = false;
        break;
      }
      case ZNAK:
        RefreshElapsed();
        ShowStatus(false, false);
        if (spend(ecTooManyErrors)) return;
        break;
      case ZFILE: {
        int count = 0;
        char reply = 0;
        ReceiveBlock(dataBuffer.get(), count, reply);  // the same file announced again
        LastStatus = 0;
        break;
      }
      case ZEOF:
        RefreshElapsed();
        ShowStatus(false, false);
        if (RxPosition() != requestOffset) {
          sendPosition = false;  // an old one: wait for the next header
          break;
        }
        LastStatus = ecEndOfFile;
        return;
      default:
        ++totalErrors;
        if (spend(ecTooManyErrors)) return;
        SendAttention();
        break;
    }
  }
}

bool ZmodemProtocol::OpenReceivedFile(int32_t start) {
  int e = start > 0 ? dataFile.OpenNoLink(currentPath, plat::dos::File::kReadWrite) : dataFile.CreateNoLink(currentPath);
  if (e != plat::dos::kOk) {
    windowBuffer.reset();
    Report(IoResult(e));
    return false;
  }
  requestOffset = windowStart = highWater = start;
  windowEnd = start + kWindowSize;
  fileIsOpen = true;
  return true;
}

void ZmodemProtocol::OpenForWrite() {
  LastStatus = 0;
  windowBuffer.reset(new (std::nothrow) uint8_t[kWindowSize]);
  if (!windowBuffer) {
    Report(ecOutOfMemory);
    ShowStatus(false, false);
    return;
  }
  plat::dos::FileInfo existing;
  uint16_t err = IoResult(plat::dos::Stat(currentPath, existing));
  if (err != 0 && err != ecFileNotFound) {
    windowBuffer.reset();
    Report(err);
    return;
  }
  bool exists = err == 0;
  auto length = static_cast<int64_t>(existing.size);
  auto existingTime = static_cast<int64_t>(existing.mtime);
  int64_t start = 0;
  // Crash recovery only when the sender asks for it: a shorter file of the
  // same name is as often an older, unrelated one, which must not become the
  // head of the new file.
  if (exists && length < fileSize && resumeAllowed && (conversionOption & ZCRESUM) == ZCRESUM) {
    start = length;  // the data go on after what is there
  } else {
    if ((managementOption & ZMSKNOLOC) && !exists) {
      windowBuffer.reset();
      Report(ecZNoSuchFile);
      return;
    }
    if (exists) {
      bool newer = static_cast<int64_t>(fileTimestamp) > existingTime;
      bool refuse = false;
      switch (managementOption & 7) {
        case 1: refuse = !(newer || fileSize > length); break;
        case 2:
        case 5: refuse = !newer; break;
        case 3: start = length; break;
        case 6: refuse = static_cast<int64_t>(fileTimestamp) == existingTime && fileSize == length; break;
        case 7: refuse = true; break;
        default: break;  // 0 and 4 overwrite
      }
      if (refuse) {
        windowBuffer.reset();
        Report(ecZNoOverwrite);
        return;
      }
    }
  }
  if (start > 0x7FFFFFFF - kWindowSize) start = 0;
  OpenReceivedFile(static_cast<int32_t>(start));
}

void ZmodemProtocol::CloseWrite() {
  if (!fileIsOpen) return;
  uint32_t received = fileTimestamp;
  Protocol::CloseWrite();
  // A file announced without a time keeps the time it was written.
  if (received != 0) {
    StatusCode kept = LastStatus;
    plat::dos::SetModTime(currentPath, static_cast<time_t>(received));
    LastStatus = kept;
  }
}

// The sender's ZFIN is answered once. By then the line may belong to the
// shell that ran the sender, so no header follows: the "OO" is taken, with
// what is left of the sender's headers before it (the end of its ZFIN, or
// its ZFIN again), and anything else stays unread for the terminal.
void ZmodemProtocol::EndSession() {
  SetTxPosition(requestOffset);
  FlushInput();  // the rest of the sender's ZFIN
  SendHexHeader(ZFIN);
  int oSeen = 0;
  bool inHeader = false;
  for (int taken = 0; oSeen < 2 && taken < kEndSessionMaxBytes; ++taken) {
    uint8_t c = 0;
    port.PeekCharTimeout(c, 1, kEndSessionWait);
    if (LastStatus != 0) break;
    bool lineEnd = (c & 0x7F) == '\r' || (c & 0x7F) == '\n' || (c & 0x7F) == 0x11;  // XON
    bool hexDigit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (c == 'O') {
      ++oSeen;
    } else if (oSeen > 0) {
      break;
    } else if (c == ZPAD || c == ZDLE) {
      inHeader = true;
    } else if (lineEnd) {
      inHeader = false;
    } else if (!(inHeader && (c == ZHEX || hexDigit))) {
      break;
    }
    port.GetChar(c);
  }
  LastStatus = 0;
}

bool ZmodemProtocol::ReadByte(uint8_t& c, uint16_t ticks) {
  if (inPos_ == inLen_ && !FillInput(ticks)) return false;
  c = inBuf_[inPos_++];
  return true;
}
