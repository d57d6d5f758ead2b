// XMODEM and YMODEM against Debian's lrzsz (sx, rx, sb, rb) over a real
// pseudo-terminal: MORDAX's protocol objects on the master side, the lrzsz
// program on the slave side, every process bounded by a time-out.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "mordax/comm/status.h"
#include "mordax/xfer/xmodem.h"
#include "mordax/xfer/transfer.h"
#include "mordax/xfer/ymodem.h"
#include "mordax/xfer/support/line_harness.h"
#include "support/fault_relay.h"
#include "support/xymodem_peer.h"

namespace {

using namespace xfertest;

constexpr int kPeerTimeoutMs = 60000;

// lrzsz's receivers throw away everything unread on their terminal right
// after each answer and as they exit, on a pseudo-terminal their own last
// ACK too. Every run must still end complete on our side: each case runs
// several times, since the loss depends on timing.
constexpr int kRepeats = 3;

std::string AllBytes() {
  std::string s(256, '\0');
  for (int i = 0; i < 256; ++i) s[i] = static_cast<char>(i);
  return s;
}

// The batch of every YMODEM test: empty, a multiple of 1024, odd-sized, all 256 byte values.
std::vector<std::pair<std::string, std::string>> BatchFiles() {
  return {{"empty.dat", ""}, {"k3.dat", PatternData(3072, 41)}, {"odd.dat", PatternData(5001, 42)},
          {"bytes.dat", AllBytes()}};
}

// Gives the files distinct, old modification times so that keeping them shows.
void Date(const TempDir& d, const std::string& name, time_t t) {
  utimbuf u{t, t};
  ::utime(d.File(name).c_str(), &u);
}

time_t MTime(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

// XMODEM keeps the padding of the last block: the data, then only 0x1A up to a whole block.
void ExpectPadded(const std::string& got, const std::string& data, size_t block) {
  ASSERT_GE(got.size(), data.size());
  EXPECT_EQ(got.substr(0, data.size()), data);
  EXPECT_EQ(got.size() % 128, 0u) << got.size();
  EXPECT_LT(got.size() - data.size(), block);
  EXPECT_EQ(got.substr(data.size()), std::string(got.size() - data.size(), '\x1A'));
}

struct XmodemToRx {
  const char* what;
  bool oneK;
  std::vector<std::string> rx;
  uint8_t expectedId;
};

TEST(XymodemInterop, MordaxSendsToRx) {
  XmodemToRx cases[] = {
      {"checksum", false, {"rx", "-b", "RECV.BIN"}, kProtXmodem},
      {"crc", false, {"rx", "-b", "-c", "RECV.BIN"}, kProtXmodemCrc},
      {"1k", true, {"rx", "-b", "-c", "RECV.BIN"}, kProtXmodem1K},
  };
  for (int run = 0; run < kRepeats; ++run) {
    for (const XmodemToRx& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.what << ", run " << run);
      TempDir src, dst;
      std::string data = PatternData(10000, 43) + AllBytes();
      src.Write("SEND.BIN", data);
      StatusCode status;
      uint8_t id;
      int peerExit;
      {
        TestLine line(-1);
        ASSERT_TRUE(line.port);
        PtyPeer rx(c.rx, dst.path, line.ptySlave);
        XmodemProtocol p(*line.port, c.oneK, false);
        p.SetStartWait(18, 3);
        p.SetSendMask(src.File("SEND.BIN"));
        p.SendFiles();
        status = StatusBase(LastStatus);
        id = p.protocolId;
        peerExit = rx.Wait(kPeerTimeoutMs);
      }
      EXPECT_EQ(peerExit, 0) << dst.Read("peer.log");
      EXPECT_EQ(status, 0) << dst.Read("peer.log");
      EXPECT_EQ(id, c.expectedId);
      ExpectPadded(dst.Read("RECV.BIN"), data, c.oneK ? 1024 : 128);
    }
  }
}

TEST(XymodemInterop, MordaxReceivesFromSx) {
  struct Case {
    const char* what;
    bool checksum;
    std::vector<std::string> sx;
    size_t block;
  } cases[] = {
      {"checksum", true, {"sx", "-b", "SEND.BIN"}, 128},
      {"crc", false, {"sx", "-b", "SEND.BIN"}, 128},
      {"1k", false, {"sx", "-b", "-k", "SEND.BIN"}, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir src, dst;
    std::string data = PatternData(9000, 44) + AllBytes();
    src.Write("SEND.BIN", data);
    StatusCode status;
    uint8_t check;
    int peerExit;
    {
      TestLine line(-1);
      ASSERT_TRUE(line.port);
      PtyPeer sx(c.sx, src.path, line.ptySlave);
      XmodemProtocol p(*line.port, false, false);
      if (c.checksum) p.checkKind = kCheckChecksum;  // ask with NAK, as a checksum-only receiver does
      p.SetReceivePath(dst.File("RECV.BIN"));
      p.ReceiveFiles();
      status = StatusBase(LastStatus);
      check = p.checkKind;
      peerExit = sx.Wait(kPeerTimeoutMs);
    }
    EXPECT_EQ(peerExit, 0) << src.Read("peer.log");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(check, c.checksum ? kCheckChecksum : kCheckCrc16);
    ExpectPadded(dst.Read("RECV.BIN"), data, c.block);
  }
}

TEST(XymodemInterop, MordaxSendsABatchToRb) {
  for (int run = 0; run < kRepeats; ++run) {
    SCOPED_TRACE(::testing::Message() << "run " << run);
    TempDir src, dst;
    auto files = BatchFiles();
    time_t t = 1200000000;
    for (auto& [n, d] : files) {
      src.Write(n, d);
      Date(src, n, t += 86400);
    }
    StatusCode status;
    int peerExit;
    {
      TestLine line(-1);
      ASSERT_TRUE(line.port);
      PtyPeer rb({"rb", "-b"}, dst.path, line.ptySlave);
      YmodemProtocol p(*line.port, true, false);
      p.SetBlockWait(9);
      p.SetSendMask(src.File("*.dat"));
      p.SendFiles();
      status = StatusBase(LastStatus);
      peerExit = rb.Wait(kPeerTimeoutMs);
    }
    EXPECT_EQ(peerExit, 0) << dst.Read("peer.log");
    EXPECT_EQ(status, 0) << dst.Read("peer.log");
    for (auto& [n, d] : files) {
      EXPECT_EQ(dst.Read(n), d) << n;
      EXPECT_EQ(MTime(dst.File(n)), MTime(src.File(n))) << n;
    }
  }
}

// Uploads to rb as the upload command makes them, ten in a row: each ends
// complete, rb with it, the file whole.
TEST(XymodemInterop, TenYmodemUploadsToRbEachComplete) {
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE(::testing::Message() << "run " << run);
    TempDir src, dst;
    std::string data = PatternData(30000 + 1000 * run, 48 + run);
    src.Write("UP.DAT", data);
    StatusCode status;
    int peerExit;
    {
      TestLine line(-1);
      ASSERT_TRUE(line.port);
      PtyPeer rb({"rb"}, dst.path, line.ptySlave);
      auto p = CreateProtocol(*line.port, true, '3');
      ASSERT_TRUE(p);
      p->SetSendMask(src.File("UP.DAT"));
      p->SendFiles();
      status = StatusBase(LastStatus);
      peerExit = rb.Wait(30000);
    }
    EXPECT_EQ(status, 0) << StatusText(status);
    EXPECT_EQ(peerExit, 0) << dst.Read("peer.log");
    EXPECT_TRUE(dst.Read("up.dat") == data);
  }
}

// The YMODEM header carries the file's mode after its time, as sb's does.
TEST(XymodemInterop, RbKeepsTheModeOfTheFileSent) {
  for (mode_t mode : {0644, 0755}) {
    SCOPED_TRACE(::testing::Message() << std::oct << mode);
    TempDir src, dst;
    src.Write("MODE.DAT", "mode");
    ASSERT_EQ(::chmod(src.File("MODE.DAT").c_str(), mode), 0);
    StatusCode status;
    {
      mode_t mask = ::umask(0);
      TestLine line(-1);
      ASSERT_TRUE(line.port);
      PtyPeer rb({"rb"}, dst.path, line.ptySlave);
      auto p = CreateProtocol(*line.port, true, '3');
      ASSERT_TRUE(p);
      p->SetSendMask(src.File("MODE.DAT"));
      p->SendFiles();
      status = StatusBase(LastStatus);
      rb.Wait(30000);
      ::umask(mask);
    }
    EXPECT_EQ(status, 0);
    struct stat st{};
    ASSERT_EQ(::stat(dst.File("mode.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
}

TEST(XymodemInterop, MordaxReceivesABatchFromSb) {
  TempDir src, dst;
  auto files = BatchFiles();
  std::vector<std::string> argv = {"sb", "-b"};
  time_t t = 1300000000;
  for (auto& [n, d] : files) {
    src.Write(n, d);
    Date(src, n, t += 86400);
    argv.push_back(n);
  }
  StatusCode status;
  int peerExit;
  {
    TestLine line(-1);
    ASSERT_TRUE(line.port);
    PtyPeer sb(argv, src.path, line.ptySlave);
    YmodemProtocol p(*line.port, true, false);
    p.receiveDir = dst.path;
    p.SetExistingFilePolicy(kExistingOverwrite);
    p.ReceiveFiles();
    status = StatusBase(LastStatus);
    peerExit = sb.Wait(kPeerTimeoutMs);
  }
  EXPECT_EQ(peerExit, 0) << src.Read("peer.log");
  EXPECT_EQ(status, 0) << src.Read("peer.log");
  for (auto& [n, d] : files) {
    std::string upper = n;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(dst.Read(upper), d) << upper;
    EXPECT_EQ(MTime(dst.File(upper)), MTime(src.File(n))) << upper;
  }
}

// sb -k as a user runs it at a shell, with MORDAX's YMODEM-G download asking
// for G: each batch ends complete and exact.
TEST(XymodemInterop, YmodemGDownloadFromSbEndsComplete) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
  };
  const Case cases[] = {
      {"one file of 1 MB", {{"one.dat", PatternData(1 << 20, 44)}}},
      {"three files",
       {{"a.dat", PatternData(300000, 45)}, {"b.dat", PatternData(1025, 46)}, {"c.dat", PatternData(70000, 47)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir src, dst;
    std::vector<std::string> argv = {"sb", "-k"};
    for (auto& [n, d] : c.files) {
      src.Write(n, d);
      argv.push_back(n);
    }
    StatusCode status;
    int peerExit;
    {
      TestLine line(-1);
      ASSERT_TRUE(line.port);
      PtyPeer sb(argv, src.path, line.ptySlave);
      auto p = CreateProtocol(*line.port, false, '4');  // as the download command makes it
      ASSERT_TRUE(p);
      p->receiveDir = dst.path;
      p->ReceiveFiles();
      status = StatusBase(LastStatus);
      peerExit = sb.Wait(kPeerTimeoutMs);
    }
    EXPECT_EQ(status, 0) << StatusText(status) << "\n" << src.Read("peer.log");
    EXPECT_EQ(peerExit, 0) << src.Read("peer.log");
    for (auto& [n, d] : c.files) {
      std::string upper = n;
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      EXPECT_TRUE(dst.Read(upper) == d) << upper << " differs";
    }
  }
}

TEST(XymodemInterop, DamagedLineFromSbEndsExactOrWithAFailureCode) {
  // One byte in a thousand dropped, changed or doubled between sb and
  // MORDAX's YMODEM receiver, set up as the download command sets it up:
  // a run that MORDAX reports complete is exact, and the line's damage
  // costs tries of blocks, not the file.
  int completed = 0;
  for (uint32_t seed : {31u, 32u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TempDir src, dst;
    std::string data = PatternData(20000, seed);
    src.Write("noisy.dat", data);
    StatusCode status;
    {
      TestLine line(-1);
      ASSERT_TRUE(line.port);
      FaultyRelay relay;
      ASSERT_TRUE(relay.Start(line.ptySlave, 0.001, seed));
      auto p = CreateProtocol(*line.port, false, '3');
      ASSERT_TRUE(p);
      PtyPeer sb({"sb", "-b", "noisy.dat"}, src.path, relay.far_slave());
      p->receiveDir = dst.path;
      p->ReceiveFiles();
      status = StatusBase(LastStatus);
      sb.Wait(status == 0 ? 20000 : 3000);
      relay.Stop();
    }
    if (status == 0) {
      EXPECT_TRUE(dst.Read("NOISY.DAT") == data) << "complete, but differs";
      ++completed;
    } else {
      std::fprintf(stderr, "seed %u ended with %s\n", seed, StatusText(status).c_str());
    }
  }
  EXPECT_GE(completed, 1);
}

}  // namespace
