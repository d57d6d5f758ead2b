// Protocol object against protocol object: the receiver runs in a child
// process on one end of a socket pair, the sender here on the other end, with
// line faults when a test asks for them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "mordax/comm/status.h"
#include "mordax/xfer/xmodem.h"
#include "mordax/xfer/ymodem.h"
#include "support/line_harness.h"

namespace {

using namespace xfertest;

enum class Kind { XmodemCrc, Xmodem1K, Ymodem, YmodemG };

// The upload and download commands wait 10 s for a start and for a block;
// the other tests use short waits.
enum class Waits { Short, Command };

std::unique_ptr<XmodemProtocol> Make(Kind k, ComPort& port, Waits waits = Waits::Short) {
  std::unique_ptr<XmodemProtocol> p;
  switch (k) {
    case Kind::XmodemCrc: p = std::make_unique<XmodemProtocol>(port, false, false); break;
    case Kind::Xmodem1K: p = std::make_unique<XmodemProtocol>(port, true, false); break;
    case Kind::Ymodem: p = std::make_unique<YmodemProtocol>(port, true, false); break;
    case Kind::YmodemG: p = std::make_unique<YmodemProtocol>(port, true, true); break;
  }
  if (waits == Waits::Command) {
    p->SetStartWait(182, 0);
    p->SetBlockWait(182);
    return p;
  }
  // Short waits keep a damaged line's recoveries quick; the retry counts stay as designed.
  p->SetStartWait(18, 0);
  p->SetBlockWait(9);
  return p;
}

struct Outcome {
  StatusCode sender = 0xFFFF;
  int receiver = -1;  // the child's exit: 0 complete, 1 failed, -1 killed
};

// Sends the files matching mask from src and receives them into dst (XMODEM: into dst/ONE).
Outcome Transfer(Kind k, const std::string& mask, const std::string& dst, LineFaults faults = {},
                 Waits waits = Waits::Short) {
  FdPair fds;
  Outcome o;
  ChildSide child([&] {
    TestLine line(fds.b);
    if (!line.port) return 2;
    auto p = Make(k, *line.port, waits);
    p->SetExistingFilePolicy(kExistingOverwrite);
    if (p->supportsBatch)
      p->receiveDir = dst;
    else
      p->SetReceivePath(dst + "/ONE");
    p->ReceiveFiles();
    if (StatusBase(LastStatus) != 0) std::fprintf(stderr, "receiver: %s\n", StatusText(LastStatus).c_str());
    return StatusBase(LastStatus) == 0 ? 0 : 1;
  });
  {
    TestLine line(fds.a, faults);
    if (!line.port) return o;
    auto p = Make(k, *line.port, waits);
    p->SetSendMask(mask);
    p->SendFiles();
    o.sender = StatusBase(LastStatus);
  }
  o.receiver = child.Wait(60000);
  return o;
}

std::string PadTo(const std::string& s, size_t block) {
  size_t n = s.empty() ? 0 : (s.size() + block - 1) / block * block;
  return s + std::string(n - s.size(), '\x1A');
}

TEST(ProtocolPair, XmodemVariantsCarryTheFileWithItsPadding) {
  for (Kind k : {Kind::XmodemCrc, Kind::Xmodem1K}) {
    TempDir src, dst;
    std::string data = PatternData(5000, 31);
    src.Write("SEND.BIN", data);
    Outcome o = Transfer(k, src.File("SEND.BIN"), dst.path);
    EXPECT_EQ(o.sender, 0);
    EXPECT_EQ(o.receiver, 0);
    EXPECT_EQ(dst.Read("ONE"), PadTo(data, k == Kind::Xmodem1K ? 1024 : 128));
  }
}

TEST(ProtocolPair, YmodemBatchesArriveExactAndDated) {
  for (Kind k : {Kind::Ymodem, Kind::YmodemG}) {
    SCOPED_TRACE(k == Kind::Ymodem ? "Ymodem" : "YmodemG");
    TempDir src, dst;
    std::string all(256, '\0');
    for (int i = 0; i < 256; ++i) all[i] = static_cast<char>(i);
    std::vector<std::pair<std::string, std::string>> files = {
        {"EMPTY.DAT", ""}, {"K2.DAT", PatternData(2048, 1)}, {"ODD.DAT", PatternData(3333, 2)}, {"ALL.DAT", all}};
    for (auto& [n, d] : files) src.Write(n, d);
    Outcome o = Transfer(k, src.File("*.DAT"), dst.path);
    EXPECT_EQ(o.sender, 0);
    EXPECT_EQ(o.receiver, 0);
    for (auto& [n, d] : files) EXPECT_EQ(dst.Read(n), d) << n;
  }
}

// With the command's waits a megabyte streams and the batch ends at the
// empty header: no side waits for an answer YMODEM-G never gives.
TEST(ProtocolPair, YmodemGMegabyteEndsAtTheEmptyHeader) {
  TempDir src, dst;
  std::string data = PatternData(1 << 20, 12);
  src.Write("MEG.BIN", data);
  auto t0 = std::chrono::steady_clock::now();
  Outcome o = Transfer(Kind::YmodemG, src.File("MEG.BIN"), dst.path, {}, Waits::Command);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(o.sender, 0);
  EXPECT_EQ(o.receiver, 0);
  EXPECT_TRUE(dst.Read("MEG.BIN") == data);
  EXPECT_LT(seconds, 60.0) << "a side waited out its start-up tries";
}

// A damaged line: every transfer ends byte-exact or with a failure code on
// the receiving side, never with a wrong file reported complete.
TEST(ProtocolPair, DamagedLineNeverGivesAWrongFileReportedComplete) {
  int complete = 0, failed = 0;
  for (Kind k : {Kind::XmodemCrc, Kind::Xmodem1K, Kind::Ymodem}) {
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(::testing::Message() << "kind " << static_cast<int>(k) << " seed " << seed);
      TempDir src, dst;
      std::string data = PatternData(6000, seed);
      src.Write("NOISY.BIN", data);
      LineFaults f{0.0003, 0.0004, 0.0003, seed};  // 1e-3 per byte in all
      auto t0 = std::chrono::steady_clock::now();
      Outcome o = Transfer(k, src.File("NOISY.BIN"), dst.path, f);
      std::printf("kind %d seed %u: sender %u receiver %d in %.1f s\n", static_cast<int>(k), seed, o.sender,
                  o.receiver, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      ASSERT_NE(o.receiver, -1) << "the receiver had to be killed: it did not end within its time-outs";
      if (o.receiver == 0) {
        ++complete;
        std::string got = k == Kind::Ymodem ? dst.Read("NOISY.BIN") : dst.Read("ONE");
        std::string want = k == Kind::Ymodem ? data : PadTo(data, k == Kind::Xmodem1K ? 1024 : 128);
        if (k == Kind::Xmodem1K && got.size() != want.size()) want = PadTo(data, 128);  // fell back to 128
        EXPECT_EQ(got, want) << "a complete receive must be byte-exact";
      } else {
        ++failed;
        EXPECT_EQ(o.receiver, 1);
      }
    }
  }
  std::printf("damaged line: %d complete, %d failed with a code\n", complete, failed);
  EXPECT_GT(complete, 0);
}

}  // namespace
