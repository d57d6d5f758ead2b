// Kermit: one stop-and-wait state machine that drives a whole session in
// either direction, one packet at a time (no sliding windows, no long
// packets, no attribute packets).
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "mordax/xfer/protocol.h"

// Send-Init fields, in the order of the standard, as values (not encoded).
enum KermitParam : uint8_t {
  kParMaxl = 0, kParTime, kParNpad, kParPadc, kParEol, kParQctl, kParQbin,
  kParChkt, kParRept, kParCapas, kParWindo, kParMaxlx1,
};
using KermitParams = std::array<uint8_t, 16>;
extern KermitParams kermitDefaults;

// Sends an error packet "Canceled" instead of the discard request when true.
extern bool cancelWithError;

enum KermitState : uint8_t {
  RecvInit = 0, RecvFile, RecvData, SendInit, SendOpen, SendHeader, SendData,
  SendEof, SendBatchEnd, Complete, Abort,
};

class KermitProtocol : public Protocol {
 public:
  explicit KermitProtocol(ComPort& port);
  KermitProtocol(ComPort& port, const KermitParams& params, uint16_t options);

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
  void SendTochar(uint8_t value) { PutChar(static_cast<uint8_t>(value + 32)); }
  void SendEol() { PutChar(localParams[kParEol]); }
  void SendPacketHeader(uint8_t length, uint8_t type);
  void SendAck();
  void SendNak();
  void SendAckFor(uint16_t seq);
  void SendErrorPacket(const std::string& text);
  void SendPacket(uint8_t type);
  void SendParamsPacket(uint8_t type, int last);
  void SendInitPacket();
  void SendInitAck();
  void AcceptParams();
  void ReceivePacket(uint16_t charWait);
  void ReceivePacket() { ReceivePacket(charTimeoutTicks); }
  bool ReceivePacketHeader();
  bool ReceiveDataField();
  bool DecodeChar(uint8_t& c, int& raw, int& count);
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
  void StepSendEof();
  void StepSendBatchEnd();
  void StepAbort();
  void FlushReplies();

  // The packet being sent is kept apart from packetData, which the reply
  // overwrites, so that a packet sent again is the same packet.
  std::vector<uint8_t> outData_;
  uint16_t outLength_ = 0;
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
