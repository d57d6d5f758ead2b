// The user's abort key while data flows: one press (the abort hook says yes
// once, as the key is taken) ends every protocol, sending or receiving, with
// its cancel sequence and 9902, and the other side is told. The press comes
// when the data are running and a character arrives while it is being read,
// the moment at which a timed read used to drop it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "mordax/comm/status.h"
#include "mordax/xfer/kermit.h"
#include "mordax/xfer/xmodem.h"
#include "mordax/xfer/ymodem.h"
#include "mordax/xfer/zmodem_protocol.h"
#include "support/line_harness.h"

namespace {

using namespace xfertest;
using Clock = std::chrono::steady_clock;

enum class Kind { Xmodem1K, Ymodem, YmodemG, Zmodem, Kermit };

const char* Name(Kind k) {
  switch (k) {
    case Kind::Xmodem1K: return "Xmodem1K";
    case Kind::Ymodem: return "Ymodem";
    case Kind::YmodemG: return "YmodemG";
    case Kind::Zmodem: return "Zmodem";
    case Kind::Kermit: return "Kermit";
  }
  return "";
}

std::unique_ptr<Protocol> Make(Kind k, ComPort& port) {
  std::unique_ptr<Protocol> p;
  switch (k) {
    case Kind::Xmodem1K: p = std::make_unique<XmodemProtocol>(port, true, false); break;
    case Kind::Ymodem: p = std::make_unique<YmodemProtocol>(port, true, false); break;
    case Kind::YmodemG: p = std::make_unique<YmodemProtocol>(port, true, true); break;
    case Kind::Zmodem: p = ZmodemProtocol::Create(port); break;
    case Kind::Kermit: p = std::make_unique<KermitProtocol>(port); break;
  }
  p->SetExistingFilePolicy(kExistingOverwrite);
  return p;
}

// One press of Esc once this many bytes have gone through, taken by the
// nth look at the keyboard after that; the look then takes long enough for
// more of the peer's bytes to arrive behind it.
constexpr int32_t kPressAfter = 100000;

struct Outcome {
  StatusCode aborter = 0xFFFF;
  double secondsAfterPress = -1;
  int other = -1;  // the peer's exit: 0 complete, 1 failed, -1 killed
};

void Configure(Protocol& p, bool sending, const TempDir& src, const TempDir& dst, bool batch) {
  if (sending)
    p.SetSendMask(src.File("BIG.BIN"));
  else if (batch)
    p.receiveDir = dst.path;
  else
    p.SetReceivePath(dst.File("BIG.BIN"));
}

Outcome AbortWhileDataFlow(Kind k, bool abortSending, int look) {
  TempDir src, dst;
  src.Write("BIG.BIN", PatternData(2 << 20, 77));
  FdPair fds;
  Outcome o;
  ChildSide child([&] {
    TestLine line(fds.b);
    if (!line.port) return 2;
    auto p = Make(k, *line.port);
    Configure(*p, !abortSending, src, dst, p->supportsBatch);
    if (abortSending)
      p->ReceiveFiles();
    else
      p->SendFiles();
    return StatusBase(LastStatus) == 0 ? 0 : 1;
  });
  {
    TestLine line(fds.a);
    if (!line.port) return o;
    auto p = Make(k, *line.port);
    Configure(*p, abortSending, src, dst, p->supportsBatch);
    Clock::time_point pressed{};
    bool fired = false;
    int looks = 0;
    Protocol* proto = p.get();
    line.port->SetAbortHook([&] {
      if (fired || proto->bytesDone < kPressAfter || ++looks < look) return false;
      fired = true;
      pressed = Clock::now();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return true;
    });
    if (abortSending)
      p->SendFiles();
    else
      p->ReceiveFiles();
    o.aborter = StatusBase(LastStatus);
    if (fired) o.secondsAfterPress = std::chrono::duration<double>(Clock::now() - pressed).count();
  }
  o.other = child.Wait(60000);
  return o;
}

TEST(UserAbort, OnePressEndsEveryProtocolBothWaysWithinASecond) {
  for (Kind k : {Kind::Xmodem1K, Kind::Ymodem, Kind::YmodemG, Kind::Zmodem, Kind::Kermit}) {
    for (bool sending : {true, false}) {
      for (int look : {1, 2}) {
        SCOPED_TRACE(std::string(Name(k)) + (sending ? " sending" : " receiving") + ", look " +
                     std::to_string(look));
        auto start = Clock::now();
        Outcome o = AbortWhileDataFlow(k, sending, look);
        EXPECT_EQ(o.aborter, ecCancelRequested);
        EXPECT_GE(o.secondsAfterPress, 0) << "the data never flowed";
        EXPECT_LT(o.secondsAfterPress, 1.0);
        EXPECT_EQ(o.other, 1) << "the other side must end, failed";
        // Told by the cancel, the other side does not wait out its time-outs.
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 20.0);
      }
    }
  }
}

}  // namespace
