// A scripted ZMODEM peer for the tests: it speaks the frame layer over the
// test's end of the line with blocking reads bounded by time-outs, so that a
// test can play either side of a session step by step against the
// ZmodemProtocol running in a child process.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "mordax/xfer/zmodem_frame.h"

namespace xfertest {

struct ZEvent {
  enum Kind { kHeader, kSubpacket, kTimeout, kBadCheck, kCancel, kOther } kind = kTimeout;
  uint8_t type = 0;
  uint8_t header[4] = {};
  char format = 0;  // 'A' binary CRC-16, 'B' hex, 'C' binary CRC-32
  std::string data;
  uint8_t end = 0;
  int32_t Pos() const;
  uint8_t Flag(int zf) const { return header[zf]; }
  bool Is(uint8_t t) const { return kind == kHeader && type == t; }
};

class ZmodemPeer {
 public:
  explicit ZmodemPeer(int fd);

  // The next header; what came before it is kept in raw.
  ZEvent NextHeader(int timeoutMs = 5000);
  // Headers are read until one of type t arrives (or a time-out).
  ZEvent AwaitHeader(uint8_t t, int timeoutMs = 5000);
  // The next subpacket, checked with the kind of the last binary header.
  ZEvent NextSubpacket(int timeoutMs = 5000);
  // The subpackets of a data frame up to its end (ZCRCE or ZCRCW), appended to data.
  std::vector<ZEvent> FrameSubpackets(int timeoutMs = 5000);
  // Whatever arrives until the line has been quiet for quietMs.
  std::string ReadQuiet(int quietMs);

  void SendHex(uint8_t type, int32_t pos = 0);
  void SendHexFlags(uint8_t type, uint8_t zf0, uint8_t zf1 = 0, uint8_t zf2 = 0, uint8_t zf3 = 0);
  void SendBin(uint8_t type, int32_t pos, bool crc32 = true);
  void SendBinFlags(uint8_t type, uint8_t zf0, uint8_t zf1, bool crc32 = true);
  void SendData(const std::string& data, uint8_t end, bool crc32 = true);
  void SendRaw(const std::string& bytes);
  // A ZDATA frame from pos: subpackets of size bytes, ZCRCG between, last ZCRCE.
  void SendFrame(const std::string& data, int32_t pos, size_t size = 1024, bool crc32 = true);
  // A whole ZFILE: header with flags and the information subpacket.
  void SendFile(const std::string& info, uint8_t zf0 = 0, uint8_t zf1 = 0, bool crc32 = true);

  std::string raw;  // every byte received so far
  ZmodemEncoder encoder;

 private:
  bool Fill(int timeoutMs);
  ZEvent Read(bool header, int timeoutMs);
  void Write(const uint8_t* data, size_t n);
  int fd_;
  std::vector<uint8_t> pending_;
  size_t pos_ = 0;
  bool lastCrc32_ = true;
  ZmodemFrameReader reader_;
  std::vector<uint8_t> buf_;
};

// File information as a sender puts it in a ZFILE subpacket.
std::string ZFileInfo(const std::string& name, long size, long unixTime = -1);

}  // namespace xfertest

#include <functional>
#include <memory>

#include "line_harness.h"

class ZmodemProtocol;

namespace xfertest {

// A ZmodemProtocol run in a child process on its own machine and COM port
// over fd: setup configures it, then it sends or receives. Its final
// LastStatus comes back through a pipe.
class ZmodemChild {
 public:
  ZmodemChild(int fd, bool send, std::function<void(ZmodemProtocol&)> setup);
  ~ZmodemChild();
  // The child's LastStatus base, or -1 when it did not end within timeoutMs.
  int Status(int timeoutMs = 30000);

 private:
  int pipe_[2] = {-1, -1};
  std::unique_ptr<ChildSide> child_;
};

// Short waits for the tests: a lost header costs two seconds, not twenty.
void QuickWaits(ZmodemProtocol& p);

}  // namespace xfertest
