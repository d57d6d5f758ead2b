// A serial device that goes in the middle of a transfer (its pseudo-terminal's
// master closed, as an adapter pulled out): every protocol, sending and
// receiving, ends at once with the device's read or write error, never with
// success and never after its time-outs. MORDAX is on the slave as on a serial
// device; the other side, in a child process, is MORDAX on the master.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "mordax/comm/status.h"
#include "mordax/xfer/ascii.h"
#include "mordax/xfer/kermit.h"
#include "mordax/xfer/xmodem.h"
#include "mordax/xfer/ymodem.h"
#include "mordax/xfer/zmodem_protocol.h"
#include "support/line_harness.h"

namespace {

using namespace xfertest;
using Clock = std::chrono::steady_clock;

enum class Kind { Xmodem, Xmodem1K, Ymodem, YmodemG, Zmodem, Kermit, Ascii };

const char* Name(Kind k) {
  switch (k) {
    case Kind::Xmodem: return "Xmodem";
    case Kind::Xmodem1K: return "Xmodem1K";
    case Kind::Ymodem: return "Ymodem";
    case Kind::YmodemG: return "YmodemG";
    case Kind::Zmodem: return "Zmodem";
    case Kind::Kermit: return "Kermit";
    case Kind::Ascii: return "Ascii";
  }
  return "";
}

std::unique_ptr<Protocol> Make(Kind k, ComPort& port) {
  std::unique_ptr<Protocol> p;
  switch (k) {
    case Kind::Xmodem: p = std::make_unique<XmodemProtocol>(port, false, false); break;
    case Kind::Xmodem1K: p = std::make_unique<XmodemProtocol>(port, true, false); break;
    case Kind::Ymodem: p = std::make_unique<YmodemProtocol>(port, true, false); break;
    case Kind::YmodemG: p = std::make_unique<YmodemProtocol>(port, true, true); break;
    case Kind::Zmodem: p = ZmodemProtocol::Create(port); break;
    case Kind::Kermit: p = std::make_unique<KermitProtocol>(port); break;
    case Kind::Ascii:
      p = std::make_unique<AsciiProtocol>(port);
      p->SetOption(kOptAsciiTransfer);
      break;
  }
  p->SetExistingFilePolicy(kExistingOverwrite);
  return p;
}

void Configure(Protocol& p, bool sending, const TempDir& src, const TempDir& dst) {
  if (sending)
    p.SetSendMask(src.File("BIG.BIN"));
  else if (p.supportsBatch)
    p.receiveDir = dst.path;
  else
    p.SetReceivePath(dst.File("BIG.BIN"));
}

// The device goes once this many bytes have crossed.
constexpr int32_t kVanishAfter = 60000;
// Longer than this after the device went, the test gives up on the transfer
// (through the abort key) rather than sit out its time-outs.
constexpr double kGiveUpSeconds = 20.0;

struct Outcome {
  StatusCode status = 0xFFFF;
  double secondsAfterVanish = -1;
};

Outcome VanishDuringTransfer(Kind k, bool sending) {
  TempDir src, dst, locks;
  // Text, so that an ASCII transfer sends all of it.
  std::string data = PatternData(1 << 20, 5);
  for (char& c : data) c = static_cast<char>('a' + static_cast<unsigned char>(c) % 26);
  src.Write("BIG.BIN", data);
  Outcome o;
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return o;
  std::string slave = ::ptsname(master);
  // Raw before either side speaks (no echo, no line editing), and held open
  // until MORDAX has it, so that the master never reads as hung up before.
  int hold = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
  termios t{};
  ::tcgetattr(hold, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(hold, TCSANOW, &t);
  ChildSide peer([&] {
    TestLine line(master);
    if (!line.port) return 2;
    auto p = Make(k, *line.port);
    Configure(*p, !sending, src, dst);
    if (sending)
      p->ReceiveFiles();
    else
      p->SendFiles();
    return 0;
  });
  ::setenv("MORDAX_LOCK_DIR", locks.path.c_str(), 1);
  {
    plat::Machine machine(std::make_unique<plat::RealClock>());
    PcHardware hardware(true);
    hardware.InstallUart(ComBase[0], ComIrq[0]).UseLine(std::make_unique<SerialDeviceLine>(slave));
    auto port = ComPort::InitComPort(0, 115200, ParityNone, 8, 1, AppPort::kAppInSize, AppPort::kAppOutSize,
                                     DefaultPortOptions);
    ::close(hold);
    if (!port) return o;
    auto p = Make(k, *port);
    Configure(*p, sending, src, dst);
    Clock::time_point vanished{};
    bool gone = false;
    Protocol* proto = p.get();
    port->SetAbortHook([&] {
      if (!gone && proto->bytesDone >= kVanishAfter) {
        gone = true;
        vanished = Clock::now();
        peer.Wait(0);  // the far end is killed and its master closed with it
        ::close(master);
        master = -1;
      }
      return gone && std::chrono::duration<double>(Clock::now() - vanished).count() > kGiveUpSeconds;
    });
    if (sending)
      p->SendFiles();
    else
      p->ReceiveFiles();
    o.status = StatusBase(LastStatus);
    if (gone) o.secondsAfterVanish = std::chrono::duration<double>(Clock::now() - vanished).count();
    p.reset();
    port.reset();
  }
  ::unsetenv("MORDAX_LOCK_DIR");
  if (master >= 0) ::close(master);
  return o;
}

struct Case {
  Kind kind;
  bool sending;
};

class VanishedLine : public ::testing::TestWithParam<Case> {};

TEST_P(VanishedLine, EndsAtOnceWithTheDeviceError) {
  Outcome o = VanishDuringTransfer(GetParam().kind, GetParam().sending);
  EXPECT_GE(o.secondsAfterVanish, 0) << "the data never flowed";
  EXPECT_TRUE(IsDeviceFault(o.status)) << "ended with " << o.status << " " << StatusText(o.status);
  EXPECT_LT(o.secondsAfterVanish, 5.0);
}

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (Kind k : {Kind::Xmodem, Kind::Xmodem1K, Kind::Ymodem, Kind::YmodemG, Kind::Zmodem, Kind::Kermit, Kind::Ascii})
    for (bool sending : {true, false}) cases.push_back({k, sending});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryProtocol, VanishedLine, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(Name(info.param.kind)) + (info.param.sending ? "Sending" : "Receiving");
                         });

}  // namespace
