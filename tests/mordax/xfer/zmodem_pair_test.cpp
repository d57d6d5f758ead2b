// ZMODEM against ZMODEM: a batch sent by one ZmodemProtocol and received by
// another in a child process, over a clean line and over one that drops,
// changes and doubles bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mordax/comm/status.h"
#include "mordax/xfer/zmodem_protocol.h"
#include "support/line_harness.h"
#include "support/zmodem_peer.h"

namespace {

using namespace xfertest;

struct BatchFile {
  std::string name;
  std::string data;
};

std::vector<BatchFile> Batch(size_t big) {
  std::string all(256, '\0');
  for (int i = 0; i < 256; ++i) all[i] = static_cast<char>(i);
  return {{"EMPTY.DAT", ""}, {"ONE.DAT", "\x18"}, {"ALL.DAT", all}, {"BIG.DAT", PatternData(big, 77)}};
}

struct PairOutcome {
  int sender = -1;
  int receiver = -1;
};

// The sender runs here (its line damaged both ways by faults), the receiver in a child.
PairOutcome SendBatch(const TempDir& src, const TempDir& dst, LineFaults faults, bool quick) {
  FdPair fds;
  std::string into = dst.path;
  ZmodemChild receiver(fds.b, false, [into, quick](ZmodemProtocol& p) {
    if (quick) QuickWaits(p);
    p.receiveDir = into;
    p.SetFileManagement(true, false, 4);
    p.SetResume(true);
  });
  PairOutcome o;
  {
    TestLine line(fds.a, faults);
    if (!line.port) return o;
    auto p = ZmodemProtocol::Create(*line.port);
    if (quick) QuickWaits(*p);
    p->SetFileManagement(true, false, 4);
    p->SetResume(true);
    p->SetSendMask(src.File("*.DAT"));
    p->SendFiles();
    o.sender = StatusBase(LastStatus);
  }
  o.receiver = receiver.Status(120000);
  return o;
}

TEST(ZmodemPair, BatchArrivesByteExact) {
  TempDir src, dst;
  auto batch = Batch(300000);
  for (const auto& f : batch) src.Write(f.name, f.data);
  PairOutcome o = SendBatch(src, dst, {}, false);
  EXPECT_EQ(o.sender, 0);
  EXPECT_EQ(o.receiver, 0);
  for (const auto& f : batch) {
    ASSERT_TRUE(dst.Exists(f.name)) << f.name;
    EXPECT_TRUE(dst.Read(f.name) == f.data) << f.name;
  }
}

TEST(ZmodemPair, AShorterOlderFileAtTheReceiverIsReplacedWhole) {
  // Our sender never asks to resume, so the receiver's copy is no head start.
  TempDir src, dst;
  std::string data = PatternData(40000, 5);
  src.Write("NEW.DAT", data);
  dst.Write("NEW.DAT", PatternData(1111, 6));
  PairOutcome o = SendBatch(src, dst, {}, true);
  EXPECT_EQ(o.sender, 0);
  EXPECT_EQ(o.receiver, 0);
  EXPECT_TRUE(dst.Read("NEW.DAT") == data);
}

TEST(ZmodemPair, DamagedLineEndsExactOrWithAFailureCode) {
  // One byte in a thousand dropped, changed or doubled, both ways. Each run
  // must end on both sides within its time-outs, and a file reported as
  // received must be exact; repositioning does the recovery.
  int completed = 0;
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    TempDir src, dst;
    auto batch = Batch(60000);
    for (const auto& f : batch) src.Write(f.name, f.data);
    LineFaults faults;
    faults.drop = 0.0003;
    faults.change = 0.0005;
    faults.twice = 0.0002;
    faults.seed = seed;
    PairOutcome o = SendBatch(src, dst, faults, true);
    ASSERT_NE(o.receiver, -1) << "seed " << seed << ": the receiver did not end";
    ASSERT_NE(o.sender, -1) << "seed " << seed;
    if (o.sender == 0 && o.receiver == 0) {
      ++completed;
      for (const auto& f : batch) EXPECT_TRUE(dst.Read(f.name) == f.data) << "seed " << seed << " " << f.name;
    } else {
      // A failure is a failure code on at least one side, never a silent loss.
      EXPECT_TRUE(o.sender != 0 || o.receiver != 0);
      std::fprintf(stderr, "seed %u ended with sender %d, receiver %d\n", seed, o.sender, o.receiver);
    }
  }
  EXPECT_GE(completed, 3);
}

}  // namespace
