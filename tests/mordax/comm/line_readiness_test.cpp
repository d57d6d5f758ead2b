// A port on a descriptor line is not read or written on every pump while the
// descriptor has nothing to give or no room: it waits for poll() to show
// input or room (or tries again after a few pumps), and still loses nothing.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "support/comm_fixture.h"

namespace {

// One end of a socket pair as the line; counts what the UART asked of it.
class CountingLine : public FdLine {
 public:
  explicit CountingLine(int fd) { fd_ = fd; }
  bool Open(std::string&) override { return true; }
  void Close() override {}
  size_t Read(uint8_t* buf, size_t max) override {
    ++reads;
    return FdLine::Read(buf, max);
  }
  size_t Write(const uint8_t* buf, size_t n) override {
    ++writes;
    return FdLine::Write(buf, n);
  }
  std::string Name() const override { return "socket"; }
  int reads = 0, writes = 0;
};

class LineReadinessTest : public CommTest {
 protected:
  void SetUp() override {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    for (int fd : sv) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    int small = 4096;
    ::setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    far_ = sv[1];
    line_ = std::make_unique<CountingLine>(sv[0]);
    hw.InstallCom(0).UseLine(line_.get());
    port_ = OpenCom(0, 4096, 2078);
    ASSERT_TRUE(port_);
  }
  void TearDown() override {
    port_.reset();
    ::close(line_->fd());
    ::close(far_);
  }
  std::string FarReads() {
    std::string s;
    char buf[65536];
    for (ssize_t n; (n = ::read(far_, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
    return s;
  }
  int far_ = -1;
  std::unique_ptr<CountingLine> line_;
  std::unique_ptr<ComPort> port_;
};

TEST_F(LineReadinessTest, AQuietLineIsNotReadOnEveryPumpYetInputArrivesAtOnce) {
  for (int i = 0; i < 160; ++i) machine.pump.Pump();
  EXPECT_LE(line_->reads, 12) << "160 pumps of a quiet line";
  ASSERT_EQ(::write(far_, "hello", 5), 5);
  machine.pump.Idle(0);  // poll() shows the input
  ASSERT_EQ(port_->InBuffUsed(), 5);
  std::string got;
  for (uint8_t c = 0; port_->CharReady();) {
    port_->GetChar(c);
    got += static_cast<char>(c);
  }
  EXPECT_EQ(got, "hello");
  // A caller that only pumps still gets what comes, a few pumps later.
  ASSERT_EQ(::write(far_, "x", 1), 1);
  for (int i = 0; i < 20 && !port_->CharReady(); ++i) machine.pump.Pump();
  EXPECT_EQ(port_->InBuffUsed(), 1);
}

TEST_F(LineReadinessTest, AFullLineIsNotWrittenOnEveryPumpAndLosesNothing) {
  std::string sent;
  for (int i = 0; sent.size() < 200000 && i < 100000; ++i) {
    uint8_t block[512];
    for (size_t k = 0; k < sizeof block; ++k) block[k] = static_cast<uint8_t>(sent.size() + k);
    uint16_t n = 0;
    if (port_->OutBuffFree() >= sizeof block) {
      port_->PutBlock(block, sizeof block, n);
      sent.append(reinterpret_cast<const char*>(block), n);
    }
    machine.pump.Pump();
    if (port_->OutBuffFree() < sizeof block) break;  // the line is full
  }
  int before = line_->writes;
  for (int i = 0; i < 160; ++i) machine.pump.Pump();
  EXPECT_LE(line_->writes - before, 12) << "160 pumps of a line with no room";
  std::string got;
  for (int i = 0; i < 5000 && got.size() < sent.size(); ++i) {
    got += FarReads();
    machine.pump.Idle(1);  // poll() shows room
  }
  got += FarReads();
  EXPECT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent) << "every byte, in order";
}

TEST_F(LineReadinessTest, AWaitThatItsOwnPumpAnsweredDoesNotBlock) {
  // The pump before a wait takes what has come in, or hands out what was
  // queued: the caller looks again at once instead of waiting out its time.
  ASSERT_EQ(::write(far_, "in", 2), 2);
  uint64_t start = machine.clock->NowMs();
  machine.pump.Idle(1000);
  EXPECT_EQ(port_->InBuffUsed(), 2);
  EXPECT_EQ(machine.clock->NowMs(), start) << "no time waited after input arrived";
  uint16_t sent = 0;
  port_->PutBlock(reinterpret_cast<const uint8_t*>("out"), 3, sent);
  machine.pump.Idle(1000);
  EXPECT_EQ(FarReads(), "out");
  EXPECT_EQ(machine.clock->NowMs(), start) << "no time waited after the line took output";
  machine.pump.Idle(1000);
  EXPECT_EQ(machine.clock->NowMs(), start + 1000) << "with nothing moving, the wait is kept";
}

}  // namespace
