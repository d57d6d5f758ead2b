#include "zmodem_peer.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace xfertest {

namespace {
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

int32_t ZEvent::Pos() const { return ZHeaderPosition(header); }

ZmodemPeer::ZmodemPeer(int fd) : fd_(fd), buf_(kZMaxSubpacket) {}

bool ZmodemPeer::Fill(int timeoutMs) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return false;
  uint8_t chunk[4096];
  ssize_t r = ::read(fd_, chunk, sizeof chunk);
  if (r <= 0) return false;
  if (pos_ == pending_.size()) {
    pending_.clear();
    pos_ = 0;
  }
  pending_.insert(pending_.end(), chunk, chunk + r);
  raw.append(reinterpret_cast<char*>(chunk), static_cast<size_t>(r));
  return true;
}

ZEvent ZmodemPeer::Read(bool header, int timeoutMs) {
  if (header)
    reader_.ExpectHeader();
  else
    reader_.ExpectSubpacket(lastCrc32_, buf_.data(), buf_.size());
  int64_t deadline = NowMs() + timeoutMs;
  ZEvent ev;
  for (;;) {
    if (pos_ == pending_.size()) {
      int left = static_cast<int>(deadline - NowMs());
      // A hex header waits briefly for its CR, LF and XON.
      if (reader_.HoldingHeader()) left = std::min(left, 50);
      if (left <= 0 || !Fill(left)) {
        if (reader_.Flush() == ZReadResult::kHeader) break;
        ev.kind = ZEvent::kTimeout;
        return ev;
      }
    }
    ZReadResult r;
    pos_ += reader_.Feed(pending_.data() + pos_, pending_.size() - pos_, r);
    if (r == ZReadResult::kMore) continue;
    if (r == ZReadResult::kHeader || r == ZReadResult::kSubpacket) break;
    ev.kind = r == ZReadResult::kBadCheck ? ZEvent::kBadCheck
              : r == ZReadResult::kCancelled ? ZEvent::kCancel
                                             : ZEvent::kOther;
    return ev;
  }
  if (header) {
    ev.kind = ZEvent::kHeader;
    ev.type = reader_.Type();
    std::copy(reader_.Header(), reader_.Header() + 4, ev.header);
    ev.format = reader_.HeaderWasHex() ? 'B' : reader_.HeaderCrc32() ? 'C' : 'A';
    if (!reader_.HeaderWasHex()) lastCrc32_ = reader_.HeaderCrc32();
  } else {
    ev.kind = ZEvent::kSubpacket;
    ev.data.assign(reinterpret_cast<const char*>(reader_.Data()), reader_.Length());
    ev.end = reader_.End();
  }
  return ev;
}

ZEvent ZmodemPeer::NextHeader(int timeoutMs) { return Read(true, timeoutMs); }

ZEvent ZmodemPeer::AwaitHeader(uint8_t t, int timeoutMs) {
  int64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    int left = static_cast<int>(deadline - NowMs());
    if (left <= 0) return ZEvent{};
    ZEvent ev = NextHeader(left);
    if (ev.Is(t) || ev.kind == ZEvent::kTimeout || ev.kind == ZEvent::kCancel) return ev;
  }
}

ZEvent ZmodemPeer::NextSubpacket(int timeoutMs) { return Read(false, timeoutMs); }

std::vector<ZEvent> ZmodemPeer::FrameSubpackets(int timeoutMs) {
  std::vector<ZEvent> out;
  for (;;) {
    ZEvent ev = NextSubpacket(timeoutMs);
    out.push_back(ev);
    if (ev.kind != ZEvent::kSubpacket || ev.end == ZCRCE || ev.end == ZCRCW) return out;
  }
}

std::string ZmodemPeer::ReadQuiet(int quietMs) {
  std::string got(reinterpret_cast<const char*>(pending_.data()) + pos_, pending_.size() - pos_);
  pos_ = pending_.size();
  size_t before = raw.size();
  while (Fill(quietMs)) {
  }
  got += raw.substr(before);
  pos_ = pending_.size();
  return got;
}

void ZmodemPeer::Write(const uint8_t* data, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(fd_, data + done, n - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
    } else {
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, 100);
    }
  }
}

void ZmodemPeer::SendHex(uint8_t type, int32_t pos) {
  uint8_t h[4];
  ZSetHeaderPosition(h, pos);
  uint8_t out[kZMaxHeaderBytes];
  Write(out, encoder.HexHeader(type, h, out));
}

void ZmodemPeer::SendHexFlags(uint8_t type, uint8_t zf0, uint8_t zf1, uint8_t zf2, uint8_t zf3) {
  uint8_t h[4];
  h[ZF0] = zf0;
  h[ZF1] = zf1;
  h[ZF2] = zf2;
  h[ZF3] = zf3;
  uint8_t out[kZMaxHeaderBytes];
  Write(out, encoder.HexHeader(type, h, out));
}

void ZmodemPeer::SendBin(uint8_t type, int32_t pos, bool crc32) {
  uint8_t h[4];
  ZSetHeaderPosition(h, pos);
  uint8_t out[kZMaxHeaderBytes];
  Write(out, encoder.BinaryHeader(type, h, crc32, out));
}

void ZmodemPeer::SendBinFlags(uint8_t type, uint8_t zf0, uint8_t zf1, bool crc32) {
  uint8_t h[4] = {};
  h[ZF0] = zf0;
  h[ZF1] = zf1;
  uint8_t out[kZMaxHeaderBytes];
  Write(out, encoder.BinaryHeader(type, h, crc32, out));
}

void ZmodemPeer::SendData(const std::string& data, uint8_t end, bool crc32) {
  std::vector<uint8_t> out(ZEncodedRoom(data.size()));
  size_t n = encoder.Subpacket(reinterpret_cast<const uint8_t*>(data.data()), data.size(), end, crc32, out.data());
  Write(out.data(), n);
}

void ZmodemPeer::SendRaw(const std::string& bytes) { Write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()); }

void ZmodemPeer::SendFrame(const std::string& data, int32_t pos, size_t size, bool crc32) {
  SendBin(ZDATA, pos, crc32);
  size_t off = 0;
  do {
    size_t n = std::min(size, data.size() - off);
    bool last = off + n >= data.size();
    SendData(data.substr(off, n), last ? ZCRCE : ZCRCG, crc32);
    off += n;
  } while (off < data.size());
}

void ZmodemPeer::SendFile(const std::string& info, uint8_t zf0, uint8_t zf1, bool crc32) {
  SendBinFlags(ZFILE, zf0, zf1, crc32);
  SendData(info, ZCRCW, crc32);
}

std::string ZFileInfo(const std::string& name, long size, long unixTime) {
  std::string s = name;
  s.push_back('\0');
  s += std::to_string(size);
  if (unixTime >= 0) {
    char oct[24];
    std::snprintf(oct, sizeof oct, " %lo", unixTime);
    s += oct;
  }
  s.push_back('\0');
  return s;
}

}  // namespace xfertest

#include "mordax/comm/status.h"
#include "mordax/xfer/zmodem_protocol.h"

namespace xfertest {

ZmodemChild::ZmodemChild(int fd, bool send, std::function<void(ZmodemProtocol&)> setup) {
  if (::pipe(pipe_) != 0) return;
  child_ = std::make_unique<ChildSide>([&, fd, send] {
    ::close(pipe_[0]);
    uint16_t status = 0xFFFF;
    {
      TestLine line(fd);
      if (line.port) {
        auto p = ZmodemProtocol::Create(*line.port);
        if (p) {
          setup(*p);
          if (send)
            p->SendFiles();
          else
            p->ReceiveFiles();
          status = StatusBase(LastStatus);
        }
      }
    }
    ssize_t w = ::write(pipe_[1], &status, sizeof status);
    (void)w;
    return 0;
  });
  ::close(pipe_[1]);
  pipe_[1] = -1;
}

ZmodemChild::~ZmodemChild() {
  if (pipe_[0] >= 0) ::close(pipe_[0]);
}

int ZmodemChild::Status(int timeoutMs) {
  if (!child_) return -1;
  pollfd p{pipe_[0], POLLIN, 0};
  int status = -1;
  if (::poll(&p, 1, timeoutMs) > 0) {
    uint16_t s = 0;
    if (::read(pipe_[0], &s, sizeof s) == sizeof s) status = s;
  }
  child_->Wait(status < 0 ? 0 : 5000);
  return status;
}

void QuickWaits(ZmodemProtocol& p) {
  p.charWaitTicks = 36;
  p.startWaitTicks = 36;
}

}  // namespace xfertest
