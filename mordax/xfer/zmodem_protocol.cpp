#include "mordax/xfer/zmodem_protocol.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "mordax/comm/port.h"
#include "mordax/comm/status.h"
#include "mordax/comm/timer.h"
#include "mordax/comm/crc.h"

namespace {
constexpr size_t kEscapeBufferSize = ZEncodedRoom(kZSendSubpacket);
// Room waited for before each piece of a frame that does not fit at once.
constexpr size_t kRoomStep = 512;
}  // namespace

std::unique_ptr<ZmodemProtocol> ZmodemProtocol::Create(ComPort& port, uint16_t options) {
  auto p = std::make_unique<ZmodemProtocol>(port, options);
  if (!p->dataBuffer || !p->escapeBuffer) {
    LastStatus = ecOutOfMemory;
    return nullptr;
  }
  return p;
}

std::unique_ptr<Protocol> CreateTransferZmodem(ComPort& port) {
  auto p = ZmodemProtocol::Create(port);
  if (!p) return nullptr;
  p->SetFileManagement(true, false, 4);
  p->SetResume(true);
  return p;
}

ZmodemProtocol::ZmodemProtocol(ComPort& p, uint16_t options) : Protocol(p, options) {
  dataBuffer.reset(new (std::nothrow) uint8_t[kZMaxSubpacket]);
  escapeBuffer.reset(new (std::nothrow) uint8_t[kEscapeBufferSize]);
  if (!dataBuffer || !escapeBuffer) {
    LastStatus = ecOutOfMemory;
    return;
  }
  protocolId = kProtZmodem;
  supportsBatch = true;
  checkKind = kCheckCrc32;
  blockSize = 1024;
  requestOffset = 0;
  fileTimestamp = 0;
  fileIsOpen = false;
  blockOverhead = 20;
  turnaroundMs = 0;
  startWaitTicks = 1092;
}

ZmodemProtocol::~ZmodemProtocol() = default;

void ZmodemProtocol::SetFileManagement(bool override, bool skipIfAbsent, uint8_t option) {
  overrideManagement = override;
  managementOption = static_cast<uint8_t>((option & 7) | (skipIfAbsent ? ZMSKNOLOC : 0));
}

void ZmodemProtocol::SetTxPosition(int32_t position) { ZSetHeaderPosition(txHeader, position); }

int32_t ZmodemProtocol::RxPosition() const { return ZHeaderPosition(rxHeader); }

// ---------------------------------------------------------------- check values

void ZmodemProtocol::UpdateCheck(uint8_t c) {
  checkAccumulator = frameCrc32 ? UpdateCrc32(c, checkAccumulator)
                                : UpdateCrc16(c, static_cast<uint16_t>(checkAccumulator));
}

void ZmodemProtocol::SendCheck() {
  uint8_t check[4];
  int n;
  if (frameCrc32) {
    uint32_t v = ~checkAccumulator;
    for (int i = 0; i < 4; ++i) check[i] = static_cast<uint8_t>(v >> (8 * i));
    n = 4;
  } else {
    uint16_t v = ZCrc16Finish(static_cast<uint16_t>(checkAccumulator));
    check[0] = static_cast<uint8_t>(v >> 8);
    check[1] = static_cast<uint8_t>(v);
    n = 2;
  }
  uint8_t out[8];
  Put(out, encoder_.EscapeBytes(check, static_cast<size_t>(n), out));
}

bool ZmodemProtocol::ReceiveCheckMatches() {
  return frameCrc32 ? checkAccumulator == kZCrc32Residue
                    : ZCrc16Finish(static_cast<uint16_t>(checkAccumulator)) == 0;
}

// ---------------------------------------------------------------- port plumbing

bool ZmodemProtocol::InputWaiting() { return inPos_ < inLen_ || port.CharReady(); }

void ZmodemProtocol::FlushInput() {
  port.FlushInBuffer();
  inPos_ = inLen_ = 0;
}

bool ZmodemProtocol::FillInput(uint16_t ticks) {
  inPos_ = inLen_ = 0;
  if (!port.CharReady()) {
    uint8_t c = 0;
    port.GetCharTimeout(c, ticks);
    StatusCode base = StatusBase(LastStatus);
    if (base == ecTimeout || base == ecUserAbort || IsDeviceFault(base)) return false;
    inBuf_[inLen_++] = c;
  }
  uint16_t waiting = port.InBuffUsed();
  if (waiting > 0) {
    uint16_t got = 0;
    auto want = static_cast<uint16_t>(std::min<size_t>(waiting, sizeof inBuf_ - inLen_));
    port.GetBlock(inBuf_ + inLen_, want, got, CharSet());
    inLen_ += got;
  }
  // A line error or an overflow spoils a frame, which its check then finds.
  LastStatus = 0;
  return inLen_ > 0;
}

void ZmodemProtocol::ReadFrame(ZReadResult& result, uint16_t ticks) {
  for (;;) {
    if (inPos_ == inLen_) {
      if (reader_.HoldingHeader() && !port.CharReady()) {
        result = reader_.Flush();
        return;
      }
      if (!FillInput(ticks)) {
        result = ZReadResult::kMore;
        return;
      }
    }
    inPos_ += reader_.Feed(inBuf_ + inPos_, inLen_ - inPos_, result);
    if (result != ZReadResult::kMore) return;
  }
}

bool ZmodemProtocol::Put(const uint8_t* data, size_t count) {
  size_t done = 0;
  while (done < count) {
    size_t rest = count - done;
    size_t room = port.OutBuffFree();
    if (room < rest) {
      size_t need = std::min(rest, kRoomStep);
      if (room < need) {
        if (!WaitForRoom(static_cast<int>(need), roomWaitTicks)) {
          if (StatusBase(LastStatus) == ecUserAbort)
            AbortByUser();
          else
            Report(ecBufferFull);
          return false;
        }
        room = port.OutBuffFree();
      }
    }
    auto n = static_cast<uint16_t>(std::min(rest, room));
    uint16_t sent = 0;
    port.PutBlock(data + done, n, sent);
    if (LastStatus != 0) return false;
    done += sent;
  }
  return true;
}

void ZmodemProtocol::ShowProgress() {
  RefreshElapsed();
  // The window cannot change faster than the clock ticks; drawing it for
  // every subpacket would cost more than the transfer.
  int32_t now = CurrentTick();
  if (now == lastShownTick_) return;
  lastShownTick_ = now;
  ShowStatus(false, false);
}

// ---------------------------------------------------------------- frames

void ZmodemProtocol::SendHexHeader(uint8_t type) {
  bool saved = frameCrc32;
  frameCrc32 = false;
  size_t n = encoder_.HexHeader(type, txHeader, headerBuf_);
  LastStatus = 0;
  Put(headerBuf_, n);
  frameCrc32 = saved;
  lastHeaderType = type;
}

void ZmodemProtocol::SendBinaryHeader(uint8_t type) {
  frameCrc32 = peerCrc32;
  size_t n = encoder_.BinaryHeader(type, txHeader, frameCrc32, headerBuf_);
  LastStatus = 0;
  Put(headerBuf_, n);
  lastHeaderType = type;
}

void ZmodemProtocol::SendBlock(const uint8_t* data, int count, char end) {
  frameCrc32 = peerCrc32;
  size_t n = encoder_.Subpacket(data, static_cast<size_t>(count), static_cast<uint8_t>(end), frameCrc32,
                                escapeBuffer.get());
  LastStatus = 0;
  Put(escapeBuffer.get(), n);
}

void ZmodemProtocol::GetHeader() {
  LastStatus = 0;
  if (CheckUserAbort()) return;
  reader_.ExpectHeader();
  ZReadResult r;
  ReadFrame(r, charWaitTicks);
  switch (r) {
    case ZReadResult::kHeader:
      rxType = reader_.Type();
      std::memcpy(rxHeader, reader_.Header(), 4);
      frameCrc32 = reader_.HeaderCrc32();
      if (rxType == ZACK || rxType == ZRPOS || rxType == ZDATA || rxType == ZEOF) lastRxPosition = RxPosition();
      lastHeaderType = rxType;
      LastStatus = 0;
      break;
    case ZReadResult::kBadCheck:
      ++totalErrors;
      Report(19915);
      break;
    case ZReadResult::kCancelled:
      port.FlushOutBuffer();
      Report(ecCancelRequested);
      break;
    case ZReadResult::kGarbage:
      Report(ecZGarbage);
      break;
    default:
      if (StatusBase(LastStatus) == ecUserAbort) AbortByUser();
      break;
  }
}

void ZmodemProtocol::ReceiveBlock(uint8_t* buffer, int& count, char& reply) {
  (void)reply;
  count = 0;
  LastStatus = 0;
  if (CheckUserAbort()) return;
  reader_.ExpectSubpacket(frameCrc32, buffer, kZMaxSubpacket);
  ZReadResult r;
  ReadFrame(r, charWaitTicks);
  switch (r) {
    case ZReadResult::kSubpacket:
      count = static_cast<int>(reader_.Length());
      switch (reader_.End()) {
        case ZCRCE: LastStatus = ecZCrcE; break;
        case ZCRCG: LastStatus = ecZCrcG; break;
        case ZCRCQ: LastStatus = ecZCrcQ; break;
        default: LastStatus = ecZCrcW; break;
      }
      break;
    case ZReadResult::kBadCheck:
      ++totalErrors;
      Report(19915);
      break;
    case ZReadResult::kTooLong:
      ++totalErrors;
      Report(19907);
      break;
    case ZReadResult::kCancelled:
      ++totalErrors;
      port.FlushOutBuffer();
      Report(ecCancelRequested);
      break;
    default:
      ++totalErrors;
      if (StatusBase(LastStatus) == ecUserAbort) AbortByUser();
      break;
  }
}

void ZmodemProtocol::SendAttention() {
  for (uint8_t c : attention) {
    if (c == 0) break;
    if (c == kAttnBreak) {
      port.SendBreak();
    } else if (c == kAttnPause) {
      DelayMs(1000);  // 18 ticks
    } else {
      LastStatus = 0;
      port.PutChar(c);
      if (LastStatus != 0) break;
    }
  }
}

void ZmodemProtocol::SendCancel() {
  port.FlushOutBuffer();
  LastStatus = 0;
  port.PutString(std::string(kZmodemCancel, kZmodemCancelLength));
  TickTimer timer;
  NewTimer(timer, roomWaitTicks);
  while (LastStatus == 0 && port.OutBuffUsed() > 0 && !port.TimedOut(timer)) {
  }
  inPos_ = inLen_ = 0;
  DiscardTransferTail();
  cancelSent_ = true;
  LastStatus = ecCancelRequested;
}

void ZmodemProtocol::AbortByUser() {
  StatusCode saved = LastStatus;
  SendCancel();
  Report(ecCancelRequested);
  ShowStatus(false, false);
  if (StatusBase(saved) != ecUserAbort) LastStatus = saved;
}
