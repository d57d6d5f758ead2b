#include "mordax/xfer/ymodem.h"

#include <cctype>
#include <cstring>
#include <string>

#include "mordax/comm/port.h"
#include "mordax/comm/status.h"
#include "mordax/xfer/file_io.h"
#include "mordax/xfer/received_name.h"

YmodemProtocol::YmodemProtocol(ComPort& port, bool oneK, bool streaming)
    : YmodemProtocol(port, oneK, streaming, ProtocolDefaultOptions) {}

YmodemProtocol::YmodemProtocol(ComPort& p, bool k, bool s, uint16_t options) : XmodemProtocol(p, k, s, options) {
  yFamily_ = true;
  supportsBatch = true;
  protocolId = streaming ? kProtYmodemG : kProtYmodem;
  if (streaming) {
    maxBlockErrors = 0;
    turnaroundMs = 0;
  }
  eotNakCount = 0;
  existingFilePolicy = kExistingRename;
}

int YmodemProtocol::BuildHeader(uint8_t* header, int32_t size, int64_t unixTime) {
  std::memset(header, 0, kMaxBlock);
  std::string name = (optionFlags & kOptSendFullPath) ? currentPath : FileNameOnly();
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '\\') c = '/';
  }
  std::string text = name;
  text.push_back('\0');
  std::string digits = std::to_string(size);
  text += digits;
  int length = static_cast<int>(name.size() + digits.size());
  if (fileTimestamp != 0) {
    text += ' ';
    text += OctalString(static_cast<uint32_t>(unixTime));
    length += 15;
    // The receiver gives the file these permissions (rb does; without them 0600).
    text += ModeField(fileMode);
  }
  // A name too long for the largest block is cut; the header must stay one block.
  if (text.size() > static_cast<size_t>(kMaxBlock - 1)) text.resize(kMaxBlock - 1);
  std::memcpy(header, text.data(), text.size());
  return (length <= 128 && text.size() < 128) ? 128 : 1024;
}

void YmodemProtocol::EndBatch() {
  uint8_t empty[128] = {};
  UseBlockSize(128);
  dataPhase = false;
  fileSize = bytesLeft = 128;
  bytesDone = 0;
  elapsedTicks = 0;
  currentPath.clear();
  silenceEndsBatch_ = true;
  SendBlock(empty, 128, ' ');
  silenceEndsBatch_ = false;
  ShowLastStatus();
}

void YmodemProtocol::SendFiles() {
  findFirstPending = true;
  SetProtocolActive(true);
  ResetCounters();
  LastStatus = 9909;
  BeginTransferStatus();
  std::string name;
  if (!NextFile(name)) {
    EndTransferStatus();
    SetProtocolActive(false);
    return;
  }
  bool headerSent = false;
  uint16_t openFailure = 0;
  uint8_t header[kMaxBlock];
  for (;;) {
    currentPath = name;
    sendStartPending = true;
    OpenForRead();
    if (LastStatus != 0) {
      openFailure = LastStatus;
      break;
    }
    int32_t size = fileSize;
    int64_t unixTime = fileUnixTime;
    std::string path = currentPath;
    int headerSize = BuildHeader(header, size, unixTime);
    UseBlockSize(static_cast<uint16_t>(headerSize));
    fileSize = bytesLeft = headerSize;
    bytesDone = 0;
    elapsedTicks = 0;
    currentPath.clear();
    dataPhase = false;
    SendBlock(header, headerSize, ' ');
    ShowLastStatus();
    if (LastStatus != 0) {
      CloseRead();
      EndTransferStatus();
      SetProtocolActive(false);
      return;
    }
    headerSent = true;
    currentPath = path;
    fileSize = bytesLeft = size;
    bytesDone = 0;
    elapsedTicks = 0;
    UseBlockSize(1024);
    dataPhase = true;
    SendOneFile();
    if (LastStatus != 0) {
      EndTransferStatus();
      SetProtocolActive(false);
      return;
    }
    if (!NextFile(name)) {
      LastStatus = 0;
      break;
    }
  }
  if (headerSent) {
    EndBatch();
    // A file that could not be opened still fails the batch once the others are done.
    if (LastStatus == 0 && openFailure != 0) LastStatus = openFailure;
  }
  EndTransferStatus();
  SetProtocolActive(false);
}

bool YmodemProtocol::ParseHeader(const uint8_t* header, int length, int32_t& size, int64_t& unixTime) {
  // An empty name ends the batch, as the published standard has it; senders
  // (lrzsz's sb among them) do not always zero the rest of that block.
  if (length <= 0 || header[0] == 0) return false;
  int p = 0;
  std::string name;
  // Whole: shortened here, the name would lose its extension.
  while (p < length && header[p] != 0) name.push_back(static_cast<char>(header[p++]));
  ++p;  // the name's zero byte
  auto field = [&] {
    std::string f;
    while (p < length && header[p] != 0 && header[p] != ' ') f.push_back(static_cast<char>(header[p++]));
    if (p < length && header[p] == ' ') ++p;
    return f;
  };
  std::string sizeText = p < length ? field() : "";
  std::string timeText = (p < length && header[p - 1] == ' ') ? field() : "";
  size = 0;
  if (!sizeText.empty()) {
    int64_t v = 0;
    bool ok = sizeText.size() <= 10;
    for (char c : sizeText) {
      if (c < '0' || c > '9') ok = false;
      else v = v * 10 + (c - '0');
    }
    size = (ok && v <= INT32_MAX) ? static_cast<int32_t>(v) : 0;
  }
  unixTime = 0;
  if (!timeText.empty()) {
    unixTime = OctalValue(timeText);
    if (unixTime == 0) {
      Report(19913);
      ShowStatus(false, false);
      LastStatus = 0;
    }
  }
  // The sender's directories, drive and odd characters never reach the disk.
  currentPath = UpperCaseName(plat::dos::JoinPath(receiveDir, PlainReceivedName(name)));
  return true;
}

void YmodemProtocol::ReceiveFiles() {
  SetProtocolActive(true);
  ResetCounters();
  LastStatus = 9909;
  BeginTransferStatus();
  uint8_t header[kMaxBlock];
  for (;;) {
    fileSize = bytesLeft = bytesDone = elapsedTicks = 0;
    blockNumber = 0;
    currentPath.clear();
    ResetForFile();
    std::memset(header, 0, sizeof header);
    char reply = StartChar();
    SetOneK(false);
    dataPhase = false;
    int count = 128;
    expectedBytes_ = 0;
    // An EOT repeated because our ACK of it was lost is answered and the header awaited again.
    batchEnded_ = false;
    for (int repeats = 0;; ++repeats) {
      ReceiveBlock(header, count, reply);
      if (batchEnded_) break;
      if (LastStatus % 10000 != 9908 || repeats >= startRetries) break;
      receiveStartPending = true;
      reply = StartChar();
    }
    ShowLastStatus();
    if (LastStatus != 0 || batchEnded_) break;
    int32_t size = 0;
    int64_t unixTime = 0;
    if (!ParseHeader(header, count > 0 ? count : 128, size, unixTime)) {
      SendReply(static_cast<char>(ACK));
      FlushReply();
      LastStatus = 0;
      break;
    }
    SendReply(static_cast<char>(ACK));
    fileSize = bytesLeft = size;
    bytesDone = 0;
    elapsedTicks = 0;
    checkKind = kCheckCrc16;
    UseBlockSize(1024);
    dataPhase = true;
    expectedBytes_ = size;
    ReceiveOneFile();
    expectedBytes_ = 0;
    if (LastStatus != 0) break;
    // The last block came padded to a whole block: cut the file back to the announced size.
    uint16_t err = 0;
    int64_t onDisk = fileSize;
    if (size > 0 && onDisk > size && onDisk - size < 1024) {
      plat::dos::File f;
      int e = f.OpenNoLink(currentPath, plat::dos::File::kReadWrite);
      if (e == plat::dos::kOk) e = f.Truncate(static_cast<uint64_t>(size));
      if (e == plat::dos::kOk) e = f.Close();
      err = IoResult(e);
    }
    if (err == 0 && unixTime != 0) {
      // The header's time is UTC seconds; the file gets exactly that moment.
      err = IoResult(plat::dos::SetModTime(currentPath, static_cast<time_t>(unixTime)));
      fileTimestamp = UnixToPacked(static_cast<uint32_t>(unixTime));
    }
    if (err != 0) {
      SendCancel();
      Report(err);
      break;
    }
    if (size > 0 && onDisk > size && onDisk - size < 1024) fileSize = size;
    batchMayEnd_ = streaming;
  }
  batchMayEnd_ = false;
  EndTransferStatus();
  SetProtocolActive(false);
}
