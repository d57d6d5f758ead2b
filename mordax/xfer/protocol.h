// The abstract file-transfer object every protocol of MORDAX derives from:
// the port it drives, the file being sent or received behind an 8 KB window,
// the progress and error counters the status window reads, the block-check
// accumulator, the batch file search, the status and next-file hooks, and the
// generic one-file send and receive loops of the block protocols.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "mordax/comm/crc.h"
#include "mordax/comm/timer.h"
#include "platform/dosfs.h"

class ComPort;

// Protocol identifiers (`protocolId`).
enum : uint8_t {
  kProtXmodem = 0,
  kProtXmodemCrc = 1,
  kProtXmodem1K = 2,
  kProtXmodem1KG = 3,
  kProtYmodem = 4,
  kProtYmodemG = 5,
  kProtZmodem = 6,
  kProtKermit = 7,
  kProtAscii = 8,
  kProtUser1 = 9,
  kProtUser2 = 10,
  kProtUser3 = 11,
};

// Block-check kinds (`checkKind`).
enum : uint8_t {
  kCheckChecksum = 1,
  kCheckChecksum2 = 2,
  kCheckCrc16 = 3,
  kCheckCrc32 = 4,
  kCheckCrcKermit = 5,
};

// Display names: at most 10 characters; block checks padded to 9 ("" for unknown kinds).
std::string_view ProtocolName(uint8_t protocolId);
std::string_view CheckKindName(uint8_t checkKind);

// Option bits (`optionFlags`).
constexpr uint16_t kOptSendFullPath = 0x0001;  // file headers carry the whole path
constexpr uint16_t kOptKeepSenderPath = 0x0002;  // accepted, but received files always land in receiveDir
constexpr uint16_t kOptRtsDuringWrite = 0x0004;  // drop RTS while the window goes to disk
constexpr uint16_t kOptAsciiTransfer = 0x8000;

// Events told to `logHook`.
enum : uint8_t {
  kLogReceiveStart = 0,
  kLogReceiveOk = 1,
  kLogReceiveFail = 2,
  kLogReceiveSkip = 3,
  kLogSendStart = 4,
  kLogSendOk = 5,
  kLogSendFail = 6,
};

// What `OpenForWrite` does with a received file that already exists.
enum : uint8_t { kExistingFail = 0, kExistingRename = 1, kExistingOverwrite = 2 };

constexpr uint8_t kPadChar = 0x1A;
constexpr int kWindowSize = 8192;
constexpr int kMaxBlock = 1024;
constexpr size_t kMaxPathLen = 79;

constexpr uint8_t SOH = 0x01, STX = 0x02, EOT = 0x04, ACK = 0x06, BS = 0x08, NAK = 0x15, CAN = 0x18;

// Options that SetOption/ClearOption may not change (none) and the default option word.
extern uint16_t ProtocolFixedOptions;
extern uint16_t ProtocolDefaultOptions;

class Protocol {
 public:
  using StatusHook = std::function<void(Protocol&, bool starting, bool ending)>;
  using NextFileHook = std::function<bool(Protocol&, std::string& name)>;
  using LogHook = std::function<void(Protocol&, uint8_t event)>;
  using AcceptHook = std::function<bool(Protocol&)>;

  Protocol(ComPort& port, uint16_t options);
  Protocol(const Protocol&) = delete;
  Protocol& operator=(const Protocol&) = delete;

  // The operations, in table order (slot 0 is the destructor).
  virtual ~Protocol();
  virtual void SendFiles() = 0;
  virtual void ReceiveFiles() = 0;
  virtual int32_t EstimateSeconds(int32_t size);
  virtual void UpdateCheck(uint8_t c);
  virtual void SendCheck();
  virtual bool ReceiveCheckMatches();
  virtual void SendCancel();
  virtual bool FirstBlockNumber();
  virtual char StartChar();
  virtual void ResetForFile() {}
  virtual bool AwaitStartChar();
  virtual bool NextFile(std::string& name);
  virtual void OpenForRead();
  virtual bool ReadBlock(uint8_t* buffer, int& count);
  virtual void CloseRead();
  virtual void StartSender();
  virtual bool AwaitBlockAck(int& remaining, int& offset);
  virtual void SendBlock(const uint8_t* buffer, int count, char kind);
  virtual void FinishSending();
  virtual void SendReply(char c);
  virtual void OpenForWrite();
  virtual bool WriteBlock(const uint8_t* buffer, int count);
  virtual void CloseWrite();
  virtual void ReceiveBlock(uint8_t* buffer, int& count, char& reply);
  virtual void SendOneFile();
  virtual void ReceiveOneFile();
  virtual void AbortByUser();
  virtual void ShowStatus(bool starting, bool ending);

  // Configuration.
  void SetStatusHook(StatusHook hook) { statusHook = std::move(hook); }
  void SetSendMask(std::string_view mask);
  void SetReceivePath(std::string_view name);
  void SetStartWait(uint16_t ticks, uint8_t retries);
  void SetExistingFilePolicy(uint8_t policy) { existingFilePolicy = policy; }
  void SetLineSpeed(int32_t bitsPerSecond) { lineCps = static_cast<uint16_t>(bitsPerSecond / 10); }
  void SetOption(uint16_t bits) { optionFlags |= bits & ~ProtocolFixedOptions; }
  void ClearOption(uint16_t bits) { optionFlags &= ~(bits & ~ProtocolFixedOptions); }

  // Figures for the status window.
  std::string FileNameOnly() const;
  int32_t BytesTransferred();
  int32_t BytesRemaining();
  int32_t BlocksTransferred();

  // Status bracketing: the window opens on the outermost first call and closes on the matching last.
  void ShowFirstStatus();
  void ShowLastStatus();
  // The outermost bracket of a whole transfer. Inside it ShowLastStatus never
  // closes the window, and EndTransferStatus closes it exactly once, whatever
  // the inner paths did; so the hook sees one start and one end per transfer.
  void BeginTransferStatus();
  void EndTransferStatus();
  void ResetCounters();
  bool WaitForDrain(int cancelCount);
  bool WaitForRoom(int count, int ticks);
  bool CheckUserAbort();
  void RefreshElapsed();
  // Reports a code through the port (the base lands in LastStatus while a transfer runs).
  void Report(uint16_t code);
  void SetProtocolActive(bool on);

  // The whole-file CRC-32 of ZMODEM: folds the file's bytes through UpdateCheck.
  uint32_t FileCrc32(std::string_view name, int32_t length);

  // The default next-file hook: walks the files matching sendMask.
  static bool FindNextMatch(Protocol& p, std::string& name);

  // Fields, in the order of the design.
  ComPort& port;
  uint8_t protocolId = 0;
  int32_t fileSize = 0;
  uint32_t fileTimestamp = 0;  // packed DOS date (high word) and time (low word)
  StatusHook statusHook;
  bool supportsBatch = false;
  uint32_t checkAccumulator = 0;
  uint8_t checkKind = 0;
  uint16_t startWaitTicks = 182;
  uint8_t startRetries = 10;
  uint16_t blockSize = 128;
  uint16_t blockNumber = 0;
  uint16_t optionFlags = 0;
  uint16_t roomWaitTicks = 1092;
  std::string currentPath;
  NextFileHook nextFileHook;
  struct SearchState;
  std::unique_ptr<SearchState> searchState;
  std::string sendMask;
  bool findFirstPending = true;
  std::string receiveDir;
  LogHook logHook;
  AcceptHook acceptHook;
  int32_t bytesLeft = 0;
  int32_t bytesDone = 0;
  uint16_t blockErrors = 0;
  uint16_t totalErrors = 0;
  TickTimer transferTimer{};
  int32_t elapsedTicks = 0;
  uint8_t statusDepth = 0;
  uint8_t statusFloor = 0;  // depth that ShowLastStatus keeps while a transfer runs
  uint8_t eotNakCount = 1;
  uint16_t lineCps = 0;
  uint16_t blockOverhead = 0;
  uint16_t turnaroundMs = 0;
  plat::dos::File dataFile;
  int64_t fileUnixTime = 0;  // the open file's modification time, seconds since 1970 UTC
  uint32_t fileMode = 0;     // the open file's type and permission bits (st_mode)
  std::unique_ptr<uint8_t[]> windowBuffer;
  int32_t windowStart = 0;
  int32_t windowEnd = 0;
  int32_t highWater = 0;
  int32_t requestOffset = 0;
  int32_t dataEnd = 0;
  bool dataEndSeen = false;
  uint8_t existingFilePolicy = kExistingFail;
  bool fileIsOpen = false;
  bool ownsPort = false;
  // Set for a caller: only regular files are sent, never a link, device or FIFO.
  bool regularFilesOnly = false;
  // A peer that sends nothing (and takes none of a stream of ours) for this
  // long is given up, whatever the protocol's own tries would still wait:
  // the transfer ends as the user's Esc ends it, with 2923.
  uint32_t silentPeerMs = 60000;
  bool peerFellSilent = false;

 protected:
  // A character within ticks; false (LastStatus 2923, 2926, or the error of
  // a line whose device is gone) when none came.
  bool ReadChar(uint8_t& c, int ticks);
  // A transfer that fails after its line's device went failed because of it:
  // the device's error, not the time-out, the full buffer or the count of
  // errors that followed, is its outcome.
  void BlameGoneLine();
  // Throws away what has arrived so far.
  void DiscardInput();
  // After the cancel sequence: what the other side still sends of the
  // transfer is thrown away while it keeps coming, a moment at most, so that
  // the remote's own text after it (a shell's prompt) reaches the terminal.
  void DiscardTransferTail();
  // The cancel just queued leaves (the input that keeps coming thrown away
  // meanwhile, half a second at most), then DiscardTransferTail.
  void DrainCancel();
  // Sends one character, or a block, through the transmit buffer.
  void PutChar(uint8_t c);
  void PutBlock(const uint8_t* data, int count);

 private:
  // The watch over a silent peer, put in front of the port's abort hook while the transfer runs.
  bool PeerSilentTooLong();
  std::function<bool()> savedAbortHook_;
  bool watching_ = false;
  uint64_t heardMs_ = 0, receivedMark_ = 0, sentMark_ = 0;
  bool RefillWindow(int count);
  bool FlushWindow(int32_t upTo);
  void CloseFileAndWindow();
};

// One short slice of the machine's idle step, for loops that wait without a timer.
void IdleStep();

// Header helpers shared by YMODEM and ZMODEM.
std::string TrimNumber(std::string_view s);
std::string OctalString(uint32_t value);
uint32_t OctalValue(std::string_view s);
// The mode field that follows the time in YMODEM and ZMODEM file headers
// (" 100644", as lrzsz's sz writes it); empty for mode 0.
std::string ModeField(uint32_t mode);
uint32_t PackedToUnix(uint32_t packed);
uint32_t UnixToPacked(uint32_t seconds);

