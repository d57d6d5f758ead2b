// XMODEM in its published variants: 128-byte blocks with a checksum or a
// CRC-16, 1024-byte blocks, and the streaming "G" mode. It supplies the block
// layer; the per-file loops are the generic ones of Protocol.
#pragma once
#include "mordax/xfer/protocol.h"

class XmodemProtocol : public Protocol {
 public:
  XmodemProtocol(ComPort& port, bool oneK, bool streaming);
  XmodemProtocol(ComPort& port, bool oneK, bool streaming, uint16_t options);

  void SetOneK(bool on);
  void SetBlockWait(uint8_t ticks) { blockWaitTicks = ticks; }

  void SendFiles() override;
  void ReceiveFiles() override;
  // Final: SendBlock folds whole blocks with UpdateCheckBlock, which must agree.
  void UpdateCheck(uint8_t c) final;
  void SendCheck() override;
  bool ReceiveCheckMatches() override;
  void SendCancel() override;
  bool FirstBlockNumber() override { return true; }
  char StartChar() override;
  void ResetForFile() override;
  bool AwaitStartChar() override;
  void StartSender() override;
  bool AwaitBlockAck(int& remaining, int& offset) override;
  void SendBlock(const uint8_t* buffer, int count, char kind) override;
  void FinishSending() override;
  void SendReply(char c) override;
  void ReceiveBlock(uint8_t* buffer, int& count, char& reply) override;

  uint8_t startOfBlock = SOH;
  bool oneK = false;
  bool sendStartPending = true;
  bool receiveStartPending = true;
  uint8_t blockWaitTicks = 91;
  bool streaming = false;
  uint8_t maxBlockErrors = 5;

 protected:
  enum class Answer { Got, Silent, Aborted };
  Answer ReadAnswer(uint8_t& c, int ticks);
  // Sets blockSize, oneK and startOfBlock for one block size without touching protocolId.
  void UseBlockSize(uint16_t size);
  // Before a start-up handshake: the input is thrown away, except a start
  // character that ends it.
  void DiscardAllButAStartChar();
  // After a damaged block: throws away what is left of it until the line is quiet.
  void Purge();
  // Waits (briefly) until what was sent has left the transmit buffer.
  void FlushReply();
  // Receivers commonly throw their input away right after answering; a block
  // sent back at once on a fast link (a pseudo-terminal) can be thrown away with it.
  void AnswerReceived();
  void AwaitTurnaround();
  // Before a block or an EOT goes out: what the receiver sent so far answers
  // nothing still to come and is thrown away; true (9902) when it held a cancel.
  bool DropStaleAnswers();
  void UpdateCheckBlock(const uint8_t* data, int count);
  void BlockRepeated();
  void BlockWentThrough();
  // The receiver's wait for each byte once a block has begun.
  int InBlockWaitTicks() const;
  // Errors the receiver tolerates on one block before it cancels.
  int ReceiveErrorLimit() const;
  // True when nothing arrives for ticks (or the user aborts).
  bool LineStaysQuiet(int ticks);
  // An EOT just read ends the file: nothing announced is missing and nothing follows it.
  bool EndOfFileIsReal();
  // A streaming sender throws away what it sent last as it exits (lrzsz's sb
  // flushes its terminal both ways right after its empty header), so after a
  // whole file its batch may be over without a word. When batchMayEnd_ is
  // set, the wait for the next header ends the batch (batchEnded_) on
  // silence, a closed line or anything that cannot begin a block.
  enum class NextHeader { kComing, kBatchOver, kAborted };
  NextHeader AwaitNextHeader();
  bool batchMayEnd_ = false;
  bool batchEnded_ = false;
  // The file's size as its header announced it; 0 when unknown.
  int32_t expectedBytes_ = 0;
  uint64_t turnaroundGuardMs_ = 0;
  bool yFamily_ = false;  // YMODEM keeps its own protocol identifiers
  bool silenceEndsBatch_ = false;  // the block being sent is YMODEM's end-of-batch header
  uint64_t answerMs_ = 0;
};
