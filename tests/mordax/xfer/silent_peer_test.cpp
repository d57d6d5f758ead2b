// A peer that goes silent with the line still up (a sender that died, a
// receiver that never started): every protocol, set up as the transfer
// commands set it up, gives up once the peer has said nothing for the
// silence bound, long before its own tries would run out, with 2923. The
// bound is made short here; the far end reads and throws away what we send.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "mordax/comm/status.h"
#include "mordax/xfer/transfer.h"
#include "mordax/xfer/xmodem.h"
#include "support/line_harness.h"

namespace {

using namespace xfertest;

struct SilentCase {
  const char* name;
  char digit;
  bool upload;
};

void PrintTo(const SilentCase& c, std::ostream* os) { *os << c.name; }

class SilentPeer : public ::testing::TestWithParam<SilentCase> {};

TEST_P(SilentPeer, IsGivenUpAtTheSilenceBound) {
  const SilentCase& c = GetParam();
  FdPair fds;
  TempDir dir;
  dir.Write("SEND.DAT", PatternData(50000, 3));
  std::atomic<bool> stop{false};
  std::thread drain([&] {
    uint8_t buf[4096];
    while (!stop) {
      pollfd p{fds.b, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0 && ::read(fds.b, buf, sizeof buf) <= 0) break;
    }
  });
  auto started = std::chrono::steady_clock::now();
  StatusCode status;
  {
    TestLine line(fds.a);
    ASSERT_TRUE(line.port);
    auto p = CreateProtocol(*line.port, c.upload, c.digit);
    ASSERT_TRUE(p);
    p->SetStatusHook({});
    p->silentPeerMs = 3000;
    if (c.upload) {
      p->SetSendMask(dir.File("SEND.DAT"));
      p->SendFiles();
    } else {
      p->receiveDir = dir.path;
      p->SetReceivePath("RECV.DAT");
      p->ReceiveFiles();
    }
    status = StatusBase(LastStatus);
    EXPECT_TRUE(p->peerFellSilent);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  stop = true;
  drain.join();
  EXPECT_EQ(status, 2923) << StatusText(status);
  // The protocols' own tries take 57 s (Kermit) to 406 s (ZMODEM).
  EXPECT_LT(seconds, 20.0);
}

INSTANTIATE_TEST_SUITE_P(
    EveryProtocolBothWays, SilentPeer,
    ::testing::Values(SilentCase{"xmodem_receive", '1', false}, SilentCase{"xmodem1k_send", '2', true},
                      SilentCase{"ymodem_receive", '3', false}, SilentCase{"ymodem_send", '3', true},
                      SilentCase{"ymodemg_receive", '4', false}, SilentCase{"zmodem_receive", '5', false},
                      SilentCase{"zmodem_send", '5', true}, SilentCase{"kermit_receive", '6', false},
                      SilentCase{"kermit_send", '6', true}),
    [](const ::testing::TestParamInfo<SilentCase>& info) { return std::string(info.param.name); });

// A peer that sends now and then keeps the transfer going: the bound is on
// silence, not on the transfer's length. Here the far end answers nothing
// useful but is heard twice a second, so the protocol's own limit ends it.
TEST(SilentPeerBound, APeerHeardNowAndThenIsNotSilent) {
  FdPair fds;
  TempDir dir;
  std::atomic<bool> stop{false};
  std::thread noise([&] {
    uint8_t buf[4096];
    while (!stop) {
      pollfd p{fds.b, POLLIN, 0};
      if (::poll(&p, 1, 500) > 0 && ::read(fds.b, buf, sizeof buf) <= 0) break;
      if (::write(fds.b, "?", 1) != 1) break;
    }
  });
  StatusCode status;
  bool silent;
  {
    TestLine line(fds.a);
    ASSERT_TRUE(line.port);
    auto p = CreateProtocol(*line.port, false, '1');
    ASSERT_TRUE(p);
    p->SetStatusHook({});
    p->silentPeerMs = 1500;
    static_cast<XmodemProtocol*>(p.get())->SetStartWait(18, 6);  // six tries of a second
    p->SetReceivePath(dir.File("RECV.DAT"));
    p->ReceiveFiles();
    status = StatusBase(LastStatus);
    silent = p->peerFellSilent;
  }
  stop = true;
  noise.join();
  EXPECT_FALSE(silent);
  EXPECT_NE(status, 0);
  EXPECT_NE(status, 2926);
}

}  // namespace
