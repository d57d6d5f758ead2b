// Kermit: one state machine that drives a whole session in either
// direction. Stop-and-wait with 80-character packets as the design has it;
// long packets, sliding windows and streaming when both sides offer them in
// their Send-Init (no attribute packets).
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "mordax/xfer/protocol.h"

// Send-Init fields, in the order of the standard, as values (not encoded).
enum KermitParam : uint8_t {
  kParMaxl = 0, kParTime, kParNpad, kParPadc, kParEol, kParQctl, kParQbin,
  kParChkt, kParRept, kParCapas, kParWindo, kParMaxlx1, kParMaxlx2,
};

// CAPAS bits (values before tochar) and the WHATAMI bits MORDAX uses.
constexpr uint8_t kCapasLongPackets = 0x02;
constexpr uint8_t kCapasWindows = 0x04;
constexpr uint8_t kWhatAmIValid = 0x20;
constexpr uint8_t kWhatAmIStreaming = 0x08;
constexpr uint8_t kWhatAmIBinary = 0x02;

constexpr int kKermitLongestPacket = 9024;  // 95 * 95 - 1, the extended LEN's limit
constexpr int kKermitLargestWindow = 31;
using KermitParams = std::array<uint8_t, 16>;
extern KermitParams kermitDefaults;

// Sends an error packet "Canceled" instead of the discard request when true.
extern bool cancelWithError;

// What the short constructor offers beyond the designed exchange; the
// program sets it from Setup's caps. A packet length of 0, or 94 and below,
// offers no long packets; a window of 0 or 1 none; streaming is offered only
// where the user has said the line is reliable. Left alone it is the designed
// exchange.
struct KermitOffer {
  uint16_t packetLength = 0;
  uint8_t window = 0;
  bool streaming = false;
};
extern KermitOffer kermitOffer;

// The Send-Init fields for an offer: kermitDefaults with CAPAS, WINDO and
// MAXLX1/MAXLX2 filled in.
KermitParams KermitParamsFor(const KermitOffer& offer);

enum KermitState : uint8_t {
  RecvInit = 0, RecvFile, RecvData, SendInit, SendOpen, SendHeader, SendData,
  SendEof, SendBatchEnd, Complete, Abort,
};

class KermitProtocol : public Protocol {
 public:
  explicit KermitProtocol(ComPort& port);
  KermitProtocol(ComPort& port, const KermitParams& params, uint16_t options);

  // What the session agreed on, for the status window: the longest packet
  // this side sends (or takes), the window, and whether data is streamed.
  int PacketLengthInUse() const { return blockSize; }
  int WindowInUse() const { return windowSize_; }
  bool Streaming() const { return streaming_; }
  // Streaming is offered in the Send-Init (after CAPAS, WINDO and MAXLX).
  bool offerStreaming = false;

  void SendFiles() override;
  void ReceiveFiles() override;
  void UpdateCheck(uint8_t c) override;
  void SendCheck() override;
  bool ReceiveCheckMatches() override;
  void SendCancel() override;
  void SendBlock(const uint8_t* buffer, int count, char kind) override;
  void CloseWrite() override;
  void ReceiveBlock(uint8_t* buffer, int& count, char& reply) override;
  void AbortByUser() override;
  virtual void ShowTextPacket();

  std::vector<uint8_t> packetData;
  uint16_t packetDataLength = 0;
  uint16_t receivedCount = 0;
  uint8_t kermitState = RecvInit;
  char packetType = ' ';
  KermitParams localParams{};
  KermitParams peerParams{};
  bool eightBitActive = false;
  bool repeatActive = false;
  uint8_t repeatThreshold = 4;
  bool decodePrefixes = false;
  uint16_t receivedSeq = 0;
  uint16_t sentSeq = 0;
  uint16_t crcAccumulator = 0;
  bool negotiated = false;
  uint16_t charTimeoutTicks = 90;
  std::vector<uint8_t> readBuffer;
  uint16_t readCount = 0;
  uint16_t readIndex = 1;
  bool readLast = false;
  bool sendDone = false;
  uint8_t retryCount = 0;
  bool retrying = false;

 private:
  // Until the exchange is done, and for Send-Init packets always, the check is type 1.
  char CheckType() const {
    return negotiated && !checkingInit_ ? static_cast<char>(localParams[kParChkt]) : '1';
  }
  void FoldChar(uint8_t c) { UpdateCheck(c); }
  bool ReadUnchar(uint8_t& value);
  bool ReadFolded(uint8_t& c);
  bool NextChar(uint8_t& c);
  bool ReadRaw(uint8_t* out, int count);
  void FoldSpan(const uint8_t* data, size_t count);
  void DropInput();
  bool PutAll(const uint8_t* data, size_t count);
  bool PeerErrorWaiting();
  void SendTochar(uint8_t value) { PutChar(static_cast<uint8_t>(value + 32)); }
  void SendEol() { PutChar(localParams[kParEol]); }
  void SendPacketHeader(uint8_t length, uint8_t type);
  void SendAck();
  void SendNak();
  void SendAckFor(uint16_t seq);
  void SendNakFor(uint16_t seq);
  void SendErrorPacket(const std::string& text);
  void SendPacket(uint8_t type);
  void SendPacketFrom(uint8_t type, uint16_t seq, const uint8_t* data, uint16_t length);
  void SendParamsPacket(uint8_t type, int last);
  void SendInitPacket();
  void SendInitAck();
  void AcceptParams();
  void ReceivePacket(uint16_t charWait);
  void ReceivePacket() { ReceivePacket(charTimeoutTicks); }
  bool ReceivePacketHeader();
  bool ReceiveDataField();
  bool DecodeChar(const uint8_t*& in, const uint8_t* end, uint8_t& c, int& count);
  void EncodeDataPacket();
  void AppendEncoded(uint8_t c, int& out);
  bool AdvanceReadIndex(int& i);
  void SendFileHeaderPacket();
  void IncomingFileName();
  bool RetryLimitReached();
  bool RetryOrAbort(const char* text);
  void ResetKermitCounters();
  void TakeNextNumber();
  bool IsPreviousSeq() const { return receivedSeq == (blockNumber + 63) % 64; }
  int SendLimit() const;
  // A packet's length (from the sequence field to the check) for data of
  // dataLength characters, the extended header counted.
  uint16_t PacketLengthFor(int dataLength) const;
  int DataLimit() const;
  void PacketWentThrough(uint32_t order);
  void PacketFailed(uint32_t order);
  uint16_t AnswerWait() const;
  uint8_t DecodeQctl() const;
  uint8_t EightBitPrefix() const;
  void RunSession(uint8_t firstState);
  void RunStateMachine();
  void StepRecvInit();
  void StepRecvFile();
  void StepRecvData();
  void StepSendInit();
  void StepSendOpen();
  void StepSendHeader();
  void StepSendData();
  void StepSendWindow();
  void StepRecvWindow();
  bool AnswerOnWindow();
  void ResendSlot(uint16_t seq);
  bool WriteReceived(const uint8_t* data, int count);
  void AcceptExtensions();
  void ClearWindow();
  void StepSendEof();
  void StepSendBatchEnd();
  void StepAbort();
  void FlushReplies();

  // The packet being sent is kept apart from packetData, which the reply
  // overwrites, so that a packet sent again is the same packet.
  std::vector<uint8_t> outData_;
  uint16_t outLength_ = 0;
  std::vector<uint8_t> txBuf_;   // a whole packet as it goes out
  std::vector<uint8_t> rawBuf_;  // a data field as it came in
  std::vector<uint8_t> inBuf_;   // what the port held, taken in one piece
  size_t inPos_ = 0, inLen_ = 0;

  // Agreed in the Send-Init exchange.
  bool longPackets_ = false;
  int sendLength_ = 0;  // longest packet (LEN, or extended length) we may send
  int windowSize_ = 1;
  bool streaming_ = false;

  // With long packets the sender's data packets start at the plain packet's
  // length, double after a run of clean answers up to the agreed length and
  // halve after a refusal or a time-out: on a damaged line a long packet
  // seldom gets through whole, and a window of them never. A clean answer
  // counts for packets sent since the last change, an error for packets sent
  // since the last shrink (order: the packets' count when each first went out).
  int dataLimit_ = 0;
  int cleanRun_ = 0;
  uint32_t sentCount_ = 0;
  uint32_t changedAt_ = 0;
  uint32_t shrunkAt_ = 0;
  uint64_t roundTripMs_ = 0;  // smoothed, from packets answered at their first sending

  // The window of packets in flight: the sender keeps what it may have to
  // send again, the receiver what came ahead of a missing packet.
  struct WindowSlot {
    std::vector<uint8_t> data;
    bool used = false;     // sender: sent and not yet acknowledged; receiver: held
    bool acked = false;
    bool nakked = false;
    uint8_t tries = 0;
    uint32_t order = 0;  // sender: sentCount_ when it first went out
    uint32_t sentAt = 0;  // sender: sentCount_ when it last went out
    uint8_t laterAnswers = 0;  // sender: answers since then to packets sent after it
    uint64_t sentMs = 0;       // sender: the clock when it first went out
  };
  std::array<WindowSlot, 64> slots_;
  uint16_t windowLow_ = 0;  // the oldest packet in the window
  int inFlight_ = 0;        // sender: packets sent since windowLow_
  int damagedRun_ = 0;      // receiver: damaged packets since the last sound one
  bool encodedWaiting_ = false;  // outData_ holds a data packet not yet sent
  uint16_t charWait_ = 90;  // the wait for each character of the packet being read
  bool receiving_ = false;
  bool sending_ = false;
  bool cancelGuard_ = false;
  bool peerSentRept_ = false;
  bool peerSentQbin_ = false;
  bool damaged_ = false;       // the packet read last was damaged on the line, not an error packet
  bool eofSent_ = false;       // the file is closed and its end announced
  bool checkingInit_ = false;  // the packet being read is a Send-Init
};
