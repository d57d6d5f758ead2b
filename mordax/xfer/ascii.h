// Plain-text transfer: a text file sent as characters paced by short delays,
// and a capture of whatever arrives until Ctrl-Z, silence or Esc.
#pragma once
#include "mordax/xfer/protocol.h"

class AsciiProtocol : public Protocol {
 public:
  explicit AsciiProtocol(ComPort& port);

  void SetDelays(uint16_t charDelay, uint16_t lineDelay) {
    charDelayMs = charDelay;
    lineDelayMs = lineDelay;
  }

  void SendFiles() override;
  void ReceiveFiles() override;
  void UpdateCheck(uint8_t) override {}
  void SendCheck() override {}
  bool ReceiveCheckMatches() override { return true; }
  void SendCancel() override {}
  bool FirstBlockNumber() override { return false; }
  bool AwaitStartChar() override { return true; }
  void StartSender() override;
  bool AwaitBlockAck(int&, int&) override { return true; }
  void SendBlock(const uint8_t* buffer, int count, char kind) override;
  void FinishSending() override {}
  void SendReply(char) override {}
  void ReceiveBlock(uint8_t* buffer, int& count, char& reply) override;
  void SendOneFile() override;
  void ReceiveOneFile() override;

  uint16_t charDelayMs = 0;
  uint16_t lineDelayMs = 0;
  uint16_t receiveWaitTicks = 1092;
  uint8_t lineEndChar = 13;
  bool eofSeen = false;
  bool timerStarted = false;
};
