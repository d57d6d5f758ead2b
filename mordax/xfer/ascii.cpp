#include "mordax/xfer/ascii.h"

#include <algorithm>
#include <vector>

#include "mordax/comm/port.h"
#include "mordax/comm/status.h"
#include "mordax/comm/timer.h"
#include "mordax/xfer/file_io.h"

namespace {
constexpr int kBufferSize = 1024;
constexpr uint8_t kCtrlZ = 0x1A;
}  // namespace

AsciiProtocol::AsciiProtocol(ComPort& port) : Protocol(port, ProtocolDefaultOptions) {
  protocolId = kProtAscii;
  blockSize = 60;
}

void AsciiProtocol::StartSender() {
  ResetCounters();
  eofSeen = false;
  blockNumber = 0;
  LastStatus = 0;
}

void AsciiProtocol::SendFiles() {
  findFirstPending = true;
  SetProtocolActive(true);
  ResetCounters();
  ShowFirstStatus();
  eofSeen = false;
  blockNumber = 0;
  std::string name;
  if (NextFile(name)) {
    currentPath = name;
    SendOneFile();
  }
  ShowLastStatus();
  SetProtocolActive(false);
}

void AsciiProtocol::ReceiveFiles() {
  SetProtocolActive(true);
  ReceiveOneFile();
  SetProtocolActive(false);
}

void AsciiProtocol::SendOneFile() {
  std::vector<uint8_t> buffer(kBufferSize);
  currentPath = UpperCaseName(currentPath);
  if (logHook) logHook(*this, kLogSendStart);
  LastStatus = 0;
  OpenForRead();
  if (LastStatus == 0) {
    NewTimer(transferTimer, 0);
    requestOffset = 0;
    bool last = false;
    bool failed = false;
    do {
      int count = blockSize;
      last = ReadBlock(buffer.data(), count);
      if (count == 0) {
        last = true;
      } else if (LastStatus == 0) {
        // Always a whole block: behind the end of the file the window holds
        // Ctrl-Z pads, which end the text here.
        SendBlock(buffer.data(), blockSize, 0);
        if (LastStatus != 0) {
          failed = true;
          break;
        }
      }
      requestOffset += count;
    } while (!last);
    if (!failed && WaitForDrain(2)) LastStatus = 9908;
  }
  CloseRead();
  ShowLastStatus();
  if (LastStatus == 9908) {
    LastStatus = 0;
    if (logHook) logHook(*this, kLogSendOk);
  } else if (logHook) {
    logHook(*this, kLogSendFail);
  }
}

void AsciiProtocol::SendBlock(const uint8_t* buffer, int count, char) {
  bool endsAtCtrlZ = (optionFlags & kOptAsciiTransfer) != 0;
  if (eofSeen && endsAtCtrlZ) return;
  if (!WaitForRoom(kBufferSize, roomWaitTicks)) {
    Report(LastStatus % 10000 == 2926 ? 9902 : 2921);
    return;
  }
  for (int i = 0; i < count; ++i) {
    if (port.UserAbort()) {
      LastStatus = 9902;
      return;
    }
    bytesDone += 1;
    bytesLeft = std::max<int32_t>(0, bytesLeft - 1);
    uint8_t c = buffer[i];
    if (c == kCtrlZ && endsAtCtrlZ) {
      eofSeen = true;
      break;
    }
    PutChar(c);
    if (c == lineEndChar) {
      if (lineDelayMs) DelayMs(lineDelayMs);
      ShowStatus(false, false);
    } else if (charDelayMs) {
      DelayMs(charDelayMs);
    }
  }
  RefreshElapsed();
  ShowStatus(false, false);
}

void AsciiProtocol::ReceiveOneFile() {
  ResetCounters();
  LastStatus = 0;
  ShowFirstStatus();
  std::vector<uint8_t> buffer(kBufferSize);
  bool skipped = false;
  if (currentPath.empty()) {
    Report(9917);
    ShowLastStatus();
    return;
  }
  currentPath = UpperCaseName(currentPath);
  if (logHook) logHook(*this, kLogReceiveStart);
  if (acceptHook && !acceptHook(*this)) {
    skipped = true;
    Report(19919);
  } else {
    OpenForWrite();
    if (LastStatus != 0) {
      skipped = LastStatus % 10000 == 9911;
    } else {
      timerStarted = false;
      requestOffset = 0;
      for (;;) {
        int count = 0;
        char reply = 0;
        ReceiveBlock(buffer.data(), count, reply);
        StatusCode ended = LastStatus;
        if (ended != 0 && !IsDeviceFault(ended)) break;
        bool failed = WriteBlock(buffer.data(), count);
        if (LastStatus != 0) break;
        requestOffset += count;
        LastStatus = ended;
        if (failed || ended != 0) break;
      }
    }
  }
  CloseWrite();
  if (LastStatus == 9908) {
    LastStatus = 0;
    if (logHook) logHook(*this, kLogReceiveOk);
  } else if (logHook) {
    logHook(*this, skipped ? kLogReceiveSkip : kLogReceiveFail);
  }
  ShowLastStatus();
}

void AsciiProtocol::ReceiveBlock(uint8_t* buffer, int& count, char&) {
  if (eofSeen) {
    LastStatus = 9908;
    count = 0;
    return;
  }
  int n = 0;
  for (;;) {
    uint8_t c = 0;
    bool got = ReadChar(c, receiveWaitTicks);
    if (got) buffer[n++] = c;
    uint16_t base = LastStatus % 10000;
    // The line's device went: what came is kept, and the capture fails.
    if (!got && IsDeviceFault(base)) break;
    if (!got || base == 2923 || base == 2926) {
      // Silence or Esc ends the capture, and the capture counts as complete.
      if (base == 2923 || base == 2926 || !got) {
        LastStatus = 0;
        eofSeen = true;
      }
    }
    if (!timerStarted) {
      NewTimer(transferTimer, 0);
      timerStarted = true;
    }
    if (got && c == kCtrlZ) eofSeen = true;
    if (eofSeen || n >= blockSize) break;
  }
  count = n;
  bytesDone += n;
  bytesLeft = std::max<int32_t>(0, bytesLeft - n);
  RefreshElapsed();
  uint16_t saved = LastStatus;
  LastStatus = 9918;
  ShowStatus(false, false);
  LastStatus = saved;
}
