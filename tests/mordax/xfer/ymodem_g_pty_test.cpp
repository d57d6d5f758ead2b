// YMODEM-G between two MORDAX ends of one pseudo-terminal, each in its own
// process with a real clock: the lines the program maps (its own pty, and the
// slave opened as a serial device), and plain descriptor lines on both ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "mordax/comm/status.h"
#include "mordax/comm/uart.h"
#include "mordax/xfer/ymodem.h"
#include "platform/serial/lines.h"
#include "support/line_harness.h"

namespace {

using namespace xfertest;

// The waits of the upload and download commands.
std::unique_ptr<YmodemProtocol> CommandYmodemG(ComPort& port) {
  auto p = std::make_unique<YmodemProtocol>(port, true, true);
  p->SetStartWait(182, 0);
  p->SetBlockWait(182);
  p->SetExistingFilePolicy(kExistingOverwrite);
  return p;
}

// A port on COM1 of a fresh machine with a real clock, the line given.
struct Side {
  explicit Side(std::unique_ptr<LineBackend> line) : machine(std::make_unique<plat::RealClock>()), hardware(true) {
    hardware.InstallUart(ComBase[0], ComIrq[0]).UseLine(std::move(line));
    port = ComPort::InitComPort(0, 115200, ParityNone, 8, 1, AppPort::kAppInSize, AppPort::kAppOutSize,
                                DefaultPortOptions);
    // The FIFOs on with a trigger of 4 bytes, as the program switches them on.
    if (port && ClassifyUart(port->PortBase(), false) == Uart16550A) SetFifo(port->PortBase(), true, 4);
  }
  ~Side() { Drain(); }
  // What was sent last leaves the port and the chip (a line closed before
  // would take it with it).
  void Drain() {
    SoftUart* uart = hardware.ComUart(0);
    for (int i = 0; i < 200 && port && (port->OutBuffUsed() > 0 || (uart && uart->sent_pending() > 0)); ++i)
      plat::DelayMs(5);
  }
  plat::Machine machine;
  PcHardware hardware;
  std::unique_ptr<ComPort> port;
};

// A descriptor the test opened, as a line.
class OpenFdLine : public FdLine {
 public:
  explicit OpenFdLine(int fd) { fd_ = ::dup(fd); }
  bool Open(std::string& error) override {
    if (fd_ < 0) error = "no descriptor";
    if (fd_ >= 0) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    return fd_ >= 0;
  }
  std::string Name() const override { return "test descriptor"; }
};

enum class Lines { ProgramPtyAndDevice, DescriptorsOnBothEnds };

struct GRun {
  StatusCode sender = 0xFFFF;
  int receiver = -1;
  double seconds = 0;
};

GRun SendAMegabyte(Lines lines, const TempDir& src, const TempDir& dst) {
  GRun r;
  auto start = std::chrono::steady_clock::now();
  std::unique_ptr<LineBackend> near;
  std::string device;
  int master = -1, slave = -1;
  if (lines == Lines::ProgramPtyAndDevice) {
    near = std::make_unique<PtyLine>(0);
  } else {
    termios raw{};
    ::cfmakeraw(&raw);
    if (::openpty(&master, &slave, nullptr, &raw, nullptr) != 0) return r;
    near = std::make_unique<OpenFdLine>(master);
  }
  Side sender(std::move(near));
  if (!sender.port) return r;
  if (lines == Lines::ProgramPtyAndDevice)
    device = static_cast<PtyLine*>(sender.hardware.ComUart(0)->line())->slave_path();
  ChildSide receiver([&] {
    std::unique_ptr<LineBackend> far;
    if (lines == Lines::ProgramPtyAndDevice) {
      std::string error;
      ::setenv("MORDAX_LOCK_DIR", dst.path.c_str(), 1);
      far = CreateLineBackend(device, 0, error);
      if (!far) return 3;
    } else {
      far = std::make_unique<OpenFdLine>(slave);
    }
    Side side(std::move(far));
    if (!side.port) return 2;
    auto p = CommandYmodemG(*side.port);
    p->receiveDir = dst.path;
    p->ReceiveFiles();
    if (StatusBase(LastStatus) != 0) std::fprintf(stderr, "receiver: %s\n", StatusText(LastStatus).c_str());
    return StatusBase(LastStatus) == 0 ? 0 : 1;
  });
  if (slave >= 0) ::close(slave);
  auto p = CommandYmodemG(*sender.port);
  p->SetSendMask(src.File("MEG.BIN"));
  p->SendFiles();
  r.sender = StatusBase(LastStatus);
  sender.Drain();
  r.receiver = receiver.Wait(60000);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (master >= 0) ::close(master);
  return r;
}

// It once took half a minute, both sides sleeping to the next clock tick
// for every two blocks; the bound catches that, not a slow machine.
TEST(YmodemGPty, AMegabyteBetweenTwoMordaxEndsTakesSecondsNotHalfAMinute) {
  for (Lines lines : {Lines::ProgramPtyAndDevice, Lines::DescriptorsOnBothEnds}) {
    const char* what = lines == Lines::ProgramPtyAndDevice ? "pty and device" : "descriptors";
    SCOPED_TRACE(what);
    TempDir src, dst;
    std::string data = PatternData(1 << 20, 19);
    src.Write("MEG.BIN", data);
    GRun r = SendAMegabyte(lines, src, dst);
    std::printf("%s: 1 MB in %.2f s\n", what, r.seconds);
    EXPECT_EQ(r.sender, 0);
    EXPECT_EQ(r.receiver, 0);
    EXPECT_TRUE(dst.Read("MEG.BIN") == data);
    EXPECT_LT(r.seconds, 10.0);
  }
}

}  // namespace
