// An unmapped COM port is the built-in modem: the Modem object dials, talks,
// escapes and hangs up through the ComPort, over real TCP on 127.0.0.1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/serial/hayes_modem.h"
#include "platform/serial/lines.h"
#include "mordax/comm/modem.h"
#include "platform/serial/pc_hardware.h"
#include "mordax/comm/port.h"
#include "mordax/comm/uart.h"
#include "platform/machine.h"

namespace {

int ListenLocal(uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) return -1;
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

struct Socket {
  int fd;
  explicit Socket(int f) : fd(f) {}
  ~Socket() { Close(); }
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

class BuiltInModemPortTest : public testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("MORDAX_COM1");
    ::setenv("MORDAX_COM2", "modem:listen=127.0.0.1:0,raw", 1);
    hw = std::make_unique<PcHardware>();  // the standard set, lines from the environment
    InitUartLayer();
    Com34Mode = 1;
  }
  void TearDown() override {
    modem.reset();
    port.reset();
    CloseAllPorts();
    hw.reset();
    ::unsetenv("MORDAX_COM2");
  }
  void Open(uint8_t com, uint32_t baud = 9600) {
    port = ComPort::InitComPort(com, baud, ParityNone, 8, 1, 4096, 2078, DefaultPortOptions);
    ASSERT_NE(port, nullptr) << LastStatus;
    port->SetErrorHook([this](ComPort&, StatusCode& code) {
      reported.push_back(code);
      return true;
    });
    modem = std::make_unique<Modem>(*port);
    modem->SetTimeouts(90, 90);  // about 5 seconds: every wait here is bounded
  }
  // Accepts the modem's call (the modem end is serviced while waiting).
  int Accept(int server) {
    for (int i = 0; i < 200; ++i) {
      pollfd p{server, POLLIN, 0};
      if (::poll(&p, 1, 10) > 0) return ::accept(server, nullptr, nullptr);
      plat::M().pump.Pump();
    }
    return -1;
  }
  std::string ReadPeer(int fd, size_t want) {
    std::string got;
    for (int i = 0; i < 500 && got.size() < want; ++i) {
      plat::M().pump.Idle(5);
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) continue;
      char buf[512];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
  bool PeerClosed(int fd) {
    for (int i = 0; i < 500; ++i) {
      plat::M().pump.Idle(5);
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) continue;
      char c;
      if (::recv(fd, &c, 1, 0) == 0) return true;
    }
    return false;
  }

  plat::Machine machine{std::make_unique<plat::RealClock>()};
  std::unique_ptr<PcHardware> hw;
  std::unique_ptr<ComPort> port;
  std::unique_ptr<Modem> modem;
  std::vector<StatusCode> reported;
};

TEST_F(BuiltInModemPortTest, TypingAtShowsOk) {
  Open(0);
  EXPECT_EQ(PortLineName(0), "built-in modem");
  port->PutString("AT\r");
  port->WaitForString("OK", 90);
  EXPECT_EQ(LastStatus, 0);
  modem->SetEcho(1);  // the echo of the command is skipped
  EXPECT_EQ(LastStatus, 0);
  EXPECT_EQ(modem->LastResponse, "OK");
}

TEST_F(BuiltInModemPortTest, DialTalkEscapeAndHangUp) {
  uint16_t tcp_port = 0;
  Socket server(ListenLocal(tcp_port));
  Open(0);
  modem->SetDialPrefix("T");
  modem->Dial("tcp:127.0.0.1:" + std::to_string(tcp_port));
  ASSERT_EQ(LastStatus, ecModemConnect);
  EXPECT_EQ(modem->ConnectSpeed(), 9600u);  // the speed of the serial line
  EXPECT_TRUE(port->CarrierDetect());
  Socket peer(Accept(server.fd));
  ASSERT_GE(peer.fd, 0);

  port->PutString("LOGIN\r");
  EXPECT_EQ(ReadPeer(peer.fd, 6), "LOGIN\r");
  ASSERT_EQ(::send(peer.fd, "Password: ", 10, 0), 10);
  port->WaitForString("Password: ", 90);
  EXPECT_EQ(LastStatus, 0);

  modem->EscapeToCommand();
  EXPECT_EQ(LastStatus, 0);
  EXPECT_EQ(modem->LastResponse, "OK");
  EXPECT_TRUE(port->CarrierDetect());  // the call is still up

  modem->Hangup(0, false);
  EXPECT_EQ(LastStatus, 0);
  EXPECT_EQ(modem->ConnectSpeed(), 0u);
  EXPECT_FALSE(port->CarrierDetect());
  EXPECT_TRUE(PeerClosed(peer.fd));
  EXPECT_EQ(ReadPeer(peer.fd, 1), "");  // "+++" never went down the line
}

TEST_F(BuiltInModemPortTest, BusyAndNoCarrier) {
  uint16_t tcp_port = 0;
  { Socket gone(ListenLocal(tcp_port)); }
  Open(0);
  modem->Dial("T127.0.0.1:" + std::to_string(tcp_port));
  EXPECT_EQ(LastStatus, 19945);
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.back(), 19945);

  Socket server(ListenLocal(tcp_port));
  modem->Dial("Ttcp:127.0.0.1:" + std::to_string(tcp_port));
  ASSERT_EQ(LastStatus, ecModemConnect);
  {
    Socket peer(Accept(server.fd));
    ASSERT_GE(peer.fd, 0);
  }  // the far end hangs up
  modem->GetResponse(modem->CommandTimeout);
  EXPECT_EQ(LastStatus, 19943);
  EXPECT_EQ(modem->LastResponse, "NO CARRIER");
  EXPECT_FALSE(port->CarrierDetect());
}

TEST_F(BuiltInModemPortTest, NumericAnswersCarryTheSpeedCodes) {
  uint16_t tcp_port = 0;
  Socket server(ListenLocal(tcp_port));
  Open(0, 2400);
  modem->SendCommand(CmdVerbal, 0);
  EXPECT_EQ(LastStatus, 0);
  EXPECT_FALSE(modem->Verbal);
  modem->Dial("Ttcp:127.0.0.1:" + std::to_string(tcp_port));
  EXPECT_EQ(LastStatus, ecModemConnect);
  EXPECT_EQ(modem->LastNumeric, 10);
  EXPECT_EQ(modem->ConnectSpeed(), 2400u);
  modem->Hangup(0, true);  // by DTR: the modem hangs up
  Socket peer(Accept(server.fd));
  EXPECT_TRUE(PeerClosed(peer.fd));
  EXPECT_FALSE(port->CarrierDetect());
}

TEST_F(BuiltInModemPortTest, RtsCtsIntoASlowReaderLosesNothing) {
  uint16_t tcp_port = 0;
  Socket server(ListenLocal(tcp_port));
  auto app = AppPort::InitAppPort(0, 115200, ParityNone, 8, 1, AppPort::kAppInSize, AppPort::kAppOutSize,
                                  10 /* RTS/CTS */, false, DefaultPortOptions);
  ASSERT_NE(app, nullptr);
  app->SetErrorHook([this](ComPort&, StatusCode& code) {
    reported.push_back(code);
    return true;
  });
  Modem m(*app);
  m.Dial("Ttcp:127.0.0.1:" + std::to_string(tcp_port));
  ASSERT_EQ(LastStatus, ecModemConnect);
  Socket peer(Accept(server.fd));
  ASSERT_GE(peer.fd, 0);
  ::fcntl(peer.fd, F_SETFL, O_NONBLOCK);

  std::string sent;
  for (int i = 0; sent.size() < 256 * 1024; ++i) sent += "line " + std::to_string(i) + " of the stream\r\n";
  size_t offered = 0;
  std::string got;
  uint8_t buf[300];
  for (int round = 0; round < 20000 && got.size() < sent.size(); ++round) {
    if (offered < sent.size()) {
      ssize_t n = ::send(peer.fd, sent.data() + offered, sent.size() - offered, 0);
      if (n > 0) offered += static_cast<size_t>(n);
    }
    plat::M().pump.Idle(1);
    uint16_t n = 0;
    app->GetBlock(buf, sizeof buf, n, CharSet());  // a slow reader: a little at a time
    got.append(reinterpret_cast<char*>(buf), n);
  }
  ASSERT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent);
  EXPECT_EQ(app->Record()->LostCount, 0);
  for (StatusCode c : reported) EXPECT_NE(StatusBase(c), ecBufferFull);
}

TEST_F(BuiltInModemPortTest, ListeningModemRingsAndAnswers) {
  Open(1);
  auto* line = dynamic_cast<HayesModemLine*>(hw->ComUart(1)->line());
  ASSERT_NE(line, nullptr);
  ASSERT_NE(line->listen_port(), 0);
  EXPECT_EQ(PortLineName(1), "built-in modem answering on 127.0.0.1:" + std::to_string(line->listen_port()) + " (raw TCP)");

  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(line->listen_port());
  Socket caller(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(::connect(caller.fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

  modem->GetResponse(modem->CommandTimeout);
  EXPECT_EQ(LastStatus, ecModemRing);
  // The ring indicator's trailing edge comes when the first ring ends.
  bool ring_seen = false;
  for (int i = 0; i < 60 && !ring_seen; ++i) {
    plat::M().pump.Idle(50);
    ring_seen = port->RingDetected();
  }
  EXPECT_TRUE(ring_seen);

  modem->Answer();
  EXPECT_EQ(LastStatus, ecModemConnect);
  EXPECT_EQ(modem->ConnectSpeed(), 9600u);
  EXPECT_TRUE(port->CarrierDetect());
  port->PutString("Welcome\r\n");
  EXPECT_EQ(ReadPeer(caller.fd, 9), "Welcome\r\n");
}

}  // namespace
