// ZmodemProtocol: batches of files both ways with ZMODEM. The frame layer of
// zmodem_frame.h does the encoding; this object binds it to the port (waits,
// time-outs, the user's abort), and runs the sender (zmodem_sender.cpp) and
// the receiver (zmodem_receiver.cpp).
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "mordax/xfer/protocol.h"
#include "mordax/xfer/zmodem_frame.h"

class ZmodemProtocol : public Protocol {
 public:
  // No object (LastStatus 8) when the buffers cannot be had.
  static std::unique_ptr<ZmodemProtocol> Create(ComPort& port, uint16_t options = ProtocolDefaultOptions);
  ZmodemProtocol(ComPort& port, uint16_t options = ProtocolDefaultOptions);
  ~ZmodemProtocol() override;

  // Whether the receiver uses its own option (instead of the sender's), bit
  // 0x80 (skip a file that is absent here), and the option 0..7.
  void SetFileManagement(bool override, bool skipIfAbsent, uint8_t option);
  // Crash recovery as a receiver: when the sender asks for it (ZCRESUM), a
  // shorter existing file is continued.
  void SetResume(bool on) { resumeAllowed = on; }

  void SendFiles() override;
  void ReceiveFiles() override;

  // Check values of the frame being sent or received (CRC-32 or CRC-16).
  void UpdateCheck(uint8_t c) override;
  void SendCheck() override;
  bool ReceiveCheckMatches() override;
  void SendCancel() override;
  void SendOneFile() override;
  void ReceiveOneFile() override;
  // A data subpacket: count bytes ended by end (ZCRCE, ZCRCG, ZCRCQ, ZCRCW).
  void SendBlock(const uint8_t* data, int count, char end) override;
  // A data subpacket into buffer (room for kZMaxSubpacket); LastStatus is the
  // end's code (9925..9928) when it came whole.
  void ReceiveBlock(uint8_t* buffer, int& count, char& reply) override;
  void OpenForWrite() override;
  void CloseWrite() override;
  void AbortByUser() override;

  // ---- frame operations on the port
  void SendHexHeader(uint8_t type);
  void SendBinaryHeader(uint8_t type);
  void GetHeader();
  void SendAttention();
  void SetTxPosition(int32_t position);
  int32_t RxPosition() const;

  // ---- fields
  bool frameCrc32 = true;
  bool peerCrc32 = true;
  int32_t lastRxPosition = 0;
  uint8_t attention[32] = {};
  uint8_t conversionOption = 0;
  uint8_t managementOption = 5;
  uint8_t transportOption = 0;
  bool overrideManagement = false;
  bool resumeAllowed = false;
  uint8_t lastHeaderType = 0;
  std::unique_ptr<uint8_t[]> dataBuffer;    // one subpacket: kZMaxSubpacket bytes
  uint16_t dataLength = 0;
  std::unique_ptr<uint8_t[]> escapeBuffer;  // one encoded subpacket
  uint8_t rxHeader[4] = {};
  uint16_t charWaitTicks = 364;
  uint8_t rxType = 0;
  uint8_t txHeader[4] = {};
  uint16_t peerBufferSize = 0;

 private:
  // Input taken from the port in blocks and handed to the frame reader.
  bool FillInput(uint16_t ticks);
  bool InputWaiting();
  void FlushInput();
  bool ReadByte(uint8_t& c, uint16_t ticks);
  // Queues bytes for sending, waiting for room as needed; false on failure.
  bool Put(const uint8_t* data, size_t count);
  void ReadFrame(ZReadResult& result, uint16_t ticks);
  void ShowProgress();
  void CancelPeerOnFailure();

  // sender
  void AwaitReceiver();
  void SendFileData();
  enum class Reply { kContinue, kStop };
  Reply AwaitReply();
  void FinishSession();
  bool BuildFileInfo();
  void AnswerCrcRequest();

  // receiver
  void AwaitSender(uint8_t first);
  void ParseFileInfo();
  void EndSession();
  bool WriteData(int count);
  void ReceiveFileData();

  ZmodemEncoder encoder_;
  ZmodemFrameReader reader_;
  uint8_t inBuf_[4096];
  size_t inPos_ = 0;
  size_t inLen_ = 0;
  uint8_t headerBuf_[kZMaxHeaderBytes];
  int32_t lastShownTick_ = -1;
  bool cancelSent_ = false;
  // sender's data phase
  int noise_ = 0;
  int32_t sentSinceWait_ = 0;
  // ZMODEM's own files: the receiver's window opens at a start position.
  bool OpenReceivedFile(int32_t start);
};

// ZMODEM as the upload and download commands (protocol digit '5') set it up:
// the receiver's own option 4 (overwrite) applies, and a shorter existing
// file is continued (crash recovery). None when the object cannot be made.
std::unique_ptr<Protocol> CreateTransferZmodem(ComPort& port);
