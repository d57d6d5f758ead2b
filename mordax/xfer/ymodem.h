// YMODEM and YMODEM-G: batches of files over the XMODEM block layer, each
// file announced by a block 0 header with its name, size and modification
// time, the batch ended by an empty header.
#pragma once
#include "mordax/xfer/xmodem.h"

class YmodemProtocol : public XmodemProtocol {
 public:
  YmodemProtocol(ComPort& port, bool oneK, bool streaming);
  YmodemProtocol(ComPort& port, bool oneK, bool streaming, uint16_t options);

  void SendFiles() override;
  void ReceiveFiles() override;
  bool FirstBlockNumber() override { return dataPhase; }

  // Builds the block 0 text for the current file into header (1024 bytes,
  // zeroed first); returns the header's block size, 128 or 1024.
  int BuildHeader(uint8_t* header, int32_t size, int64_t unixTime);

  bool dataPhase = false;

 private:
  // Reads name, size and time out of a received header; false when it is the empty one.
  bool ParseHeader(const uint8_t* header, int length, int32_t& size, int64_t& unixTime);
  void EndBatch();
};
