// The built-in modem as a line backend, calling and answering over real TCP on 127.0.0.1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/serial/hayes_modem.h"
#include "platform/serial/line_terminal.h"
#include "platform/machine.h"

namespace {

constexpr int kWaitMs = 5000;  // bound on every wait below

// A TCP socket owned by the test.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  void reset(int f = -1) {
    if (fd >= 0) ::close(fd);
    fd = f;
  }
};

int ListenLocal(uint16_t& port, int backlog = 4) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0) return -1;
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

int ConnectLocal(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What arrives on a socket within ms (until it closes, or `until` is seen);
// between looks, step keeps the modem running.
std::string ReadSocket(int fd, int ms, const std::string& until, bool* closed, const std::function<void()>& step) {
  std::string got;
  plat::RealClock clock;
  uint64_t end = clock.NowMs() + static_cast<uint64_t>(ms);
  if (closed) *closed = false;
  while (clock.NowMs() < end) {
    step();
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5) <= 0) continue;
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      if (closed) *closed = true;
      break;
    }
    got.append(buf, static_cast<size_t>(n));
    if (!until.empty() && got.find(until) != std::string::npos) break;
  }
  return got;
}

struct HayesTcpTest : testing::Test {
  plat::Machine m{std::make_unique<plat::RealClock>()};
  std::unique_ptr<HayesModemLine> line;
  std::string from_modem;  // everything the modem gave the program

  void OpenModem(const std::string& options = {}) {
    std::string error;
    auto backend = MakeHayesModemLine(options, error);
    ASSERT_NE(backend, nullptr) << error;
    line.reset(static_cast<HayesModemLine*>(backend.release()));
    ASSERT_TRUE(line->Open(error)) << error;
    line->SetModemControl(kLineDtr | kLineRts);
    line->SetLineFormat(9600, 0x03);
  }
  // One step of the machine: wait for the modem's descriptors or deadline, then service it.
  void Step(int max_ms = 20) {
    std::vector<pollfd> fds;
    line->CollectFds(fds, false);
    int wait = line->NextDeadlineMs();
    if (wait < 0 || wait > max_ms) wait = max_ms;
    ::poll(fds.data(), fds.size(), wait);
    line->Service();
    uint8_t buf[4096];
    for (size_t n; (n = line->Read(buf, sizeof buf)) > 0;) from_modem.append(reinterpret_cast<char*>(buf), n);
  }
  void Type(const std::string& s) {
    size_t done = 0;
    for (int i = 0; i < 500 && done < s.size(); ++i) {
      done += line->Write(reinterpret_cast<const uint8_t*>(s.data()) + done, s.size() - done);
      if (done < s.size()) Step();
    }
    ASSERT_EQ(done, s.size());
  }
  // Runs the modem until its output holds text (or the bound passes).
  bool WaitFor(const std::string& text, int ms = kWaitMs) {
    plat::RealClock clock;
    uint64_t end = clock.NowMs() + static_cast<uint64_t>(ms);
    while (from_modem.find(text) == std::string::npos && clock.NowMs() < end) Step();
    return from_modem.find(text) != std::string::npos;
  }
  void RunFor(int ms) {
    plat::RealClock clock;
    uint64_t end = clock.NowMs() + static_cast<uint64_t>(ms);
    while (clock.NowMs() < end) Step(5);
  }
  std::string TakeOutput() {
    std::string r;
    r.swap(from_modem);
    return r;
  }
  std::string ReadPeer(int fd, const std::string& until = {}, bool* closed = nullptr) {
    return ReadSocket(fd, kWaitMs, until, closed, [this] { Step(0); });
  }
  bool Dcd() { return line->ModemStatus() & kLineDcd; }
  bool Ri() { return line->ModemStatus() & kLineRi; }
};

TEST_F(HayesTcpTest, DialsARawServerAndMovesDataBothWays) {
  uint16_t port = 0;
  Fd server(ListenLocal(port));
  ASSERT_GE(server.fd, 0);
  OpenModem();
  Type("ATE0\r");
  ASSERT_TRUE(WaitFor("OK\r\n"));
  TakeOutput();
  EXPECT_FALSE(Dcd());

  Type("ATDT tcp:127.0.0.1:" + std::to_string(port) + "\r");
  ASSERT_TRUE(WaitFor("\r\nCONNECT 9600\r\n"));
  EXPECT_TRUE(Dcd());
  TakeOutput();
  Fd peer(::accept(server.fd, nullptr, nullptr));
  ASSERT_GE(peer.fd, 0);

  Type(std::string("hello \xFF there\r", 14));
  EXPECT_EQ(ReadPeer(peer.fd, "there\r"), std::string("hello \xFF there\r", 14));  // raw: no escaping
  ASSERT_EQ(::send(peer.fd, "welcome\r\n", 9, 0), 9);
  EXPECT_TRUE(WaitFor("welcome\r\n"));

  // A block larger than one read moves whole and in order.
  std::string big;
  for (int i = 0; i < 100000; ++i) big.push_back(static_cast<char>('a' + i % 26));
  big += "<end>";
  ASSERT_EQ(::send(peer.fd, big.data(), big.size(), 0), static_cast<ssize_t>(big.size()));
  TakeOutput();
  ASSERT_TRUE(WaitFor("<end>"));
  ASSERT_EQ(from_modem.size(), big.size());
  EXPECT_TRUE(from_modem == big);
  TakeOutput();

  peer.reset();  // the far end hangs up
  ASSERT_TRUE(WaitFor("\r\nNO CARRIER\r\n"));
  EXPECT_FALSE(Dcd());
  EXPECT_FALSE(line->modem()->CallUp());
}

TEST_F(HayesTcpTest, DialsAHostByName) {
  uint16_t port = 0;
  Fd server(ListenLocal(port));
  OpenModem();
  // The name is looked up without blocking; an address that refuses (::1 here) gives way to the next.
  Type("ATE0DT tcp:localhost:" + std::to_string(port) + "\r");
  ASSERT_TRUE(WaitFor("\r\nCONNECT 9600\r\n"));
  Fd peer(::accept(server.fd, nullptr, nullptr));
  EXPECT_GE(peer.fd, 0);
}

TEST_F(HayesTcpTest, ARefusedCallIsBusy) {
  uint16_t port = 0;
  { Fd gone(ListenLocal(port)); }  // a port nobody listens on any more
  OpenModem();
  Type("ATE0\r");
  ASSERT_TRUE(WaitFor("OK\r\n"));
  TakeOutput();
  Type("ATDT 127.0.0.1:" + std::to_string(port) + "\r");
  ASSERT_TRUE(WaitFor("\r\nBUSY\r\n"));
  EXPECT_FALSE(Dcd());
  Type("ATV0DT127.0.0.1:" + std::to_string(port) + "\r");
  EXPECT_TRUE(WaitFor("7\r"));
}

TEST_F(HayesTcpTest, ACallNobodyPicksUpIsNoAnswer) {
  // A server that never accepts, with its queue already full: the call stays unanswered.
  uint16_t port = 0;
  Fd server(ListenLocal(port, 0));
  Fd filler(ConnectLocal(port));
  ASSERT_GE(filler.fd, 0);
  OpenModem();
  Type("ATE0S7=1DTtcp:127.0.0.1:" + std::to_string(port) + "\r");
  RunFor(700);
  EXPECT_TRUE(line->modem()->Dialing());
  ASSERT_TRUE(WaitFor("\r\nNO ANSWER\r\n", 3000));
  EXPECT_FALSE(line->modem()->Dialing());
  EXPECT_FALSE(Dcd());
}

TEST_F(HayesTcpTest, TelnetCallEscapesAndUnescapesFF) {
  uint16_t port = 0;
  Fd server(ListenLocal(port));
  OpenModem();
  Type("ATE0DT127.0.0.1:" + std::to_string(port) + "\r");
  ASSERT_TRUE(WaitFor("CONNECT 9600\r\n"));
  TakeOutput();
  Fd peer(::accept(server.fd, nullptr, nullptr));
  ASSERT_GE(peer.fd, 0);
  Type("A\xFFZ");
  std::string wire = ReadPeer(peer.fd, "A\xFF\xFFZ");
  EXPECT_NE(wire.find("A\xFF\xFFZ"), std::string::npos);  // after whatever options it offered
  ASSERT_EQ(::send(peer.fd, "x\xFF\xFFy", 4, 0), 4);
  ASSERT_TRUE(WaitFor("y"));
  EXPECT_EQ(from_modem, "x\xFFy");
  line->SendBreak();  // the program's break becomes telnet's BREAK
  EXPECT_EQ(ReadPeer(peer.fd, "\xFF\xF3"), "\xFF\xF3");
}

template <size_t N>
std::string Bytes(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

// A telnet host that asks for the terminal type and the window size gets
// them; an option nobody here knows is refused.
TEST_F(HayesTcpTest, TelnetTellsTheTerminalTypeAndWindowSize) {
  SetLineTerminal({"xterm", 80, 24});
  uint16_t port = 0;
  Fd server(ListenLocal(port));
  OpenModem();
  Type("ATE0DT127.0.0.1:" + std::to_string(port) + "\r");
  ASSERT_TRUE(WaitFor("CONNECT 9600\r\n"));
  Fd peer(::accept(server.fd, nullptr, nullptr));
  ASSERT_GE(peer.fd, 0);
  const std::string ask = "\xFF\xFD\x18\xFF\xFD\x1F\xFF\xFD\x27\xFF\xFA\x18\x01\xFF\xF0";
  ASSERT_EQ(::send(peer.fd, ask.data(), ask.size(), 0), static_cast<ssize_t>(ask.size()));
  std::string wire = ReadPeer(peer.fd, "xterm\xFF\xF0");
  EXPECT_NE(wire.find("\xFF\xFB\x18"), std::string::npos) << "WILL TERMINAL-TYPE";
  EXPECT_NE(wire.find(Bytes("\xFF\xFB\x1F\xFF\xFA\x1F\x00\x50\x00\x18\xFF\xF0")), std::string::npos)
      << "WILL NAWS and 80 by 24";
  EXPECT_NE(wire.find("\xFF\xFC\x27"), std::string::npos) << "WONT NEW-ENVIRON";
  EXPECT_NE(wire.find(Bytes("\xFF\xFA\x18\x00" "xterm\xFF\xF0")), std::string::npos) << "TERMINAL-TYPE IS xterm";
  // Asked again after the emulation changed, it tells the new one.
  // ANSI-BBS: a board is told "ANSI", the name it looks for.
  SetLineTerminal({"ansi", 80, 24});
  const std::string again = "\xFF\xFA\x18\x01\xFF\xF0";
  ASSERT_EQ(::send(peer.fd, again.data(), again.size(), 0), static_cast<ssize_t>(again.size()));
  EXPECT_NE(ReadPeer(peer.fd, "ANSI\xFF\xF0").find(Bytes("\xFF\xFA\x18\x00" "ANSI\xFF\xF0")), std::string::npos);
  SetLineTerminal({});
}

TEST_F(HayesTcpTest, EscapeWithGuardTimeThenHangUp) {
  uint16_t port = 0;
  Fd server(ListenLocal(port));
  OpenModem();
  Type("ATE0S12=5DTtcp:127.0.0.1:" + std::to_string(port) + "\r");  // a guard time of 100 ms
  ASSERT_TRUE(WaitFor("CONNECT 9600\r\n"));
  TakeOutput();
  Fd peer(::accept(server.fd, nullptr, nullptr));
  RunFor(150);
  Type("+++");
  ASSERT_TRUE(WaitFor("\r\nOK\r\n", 2000));
  EXPECT_FALSE(line->modem()->Online());
  EXPECT_TRUE(Dcd());
  Type("ATH0\r");
  ASSERT_TRUE(WaitFor("OK\r\n\r\nOK\r\n", 2000));
  EXPECT_FALSE(Dcd());
  bool closed = false;
  EXPECT_EQ(ReadPeer(peer.fd, {}, &closed), "");  // "+++" never reached it
  EXPECT_TRUE(closed);
}

TEST_F(HayesTcpTest, DtrDropHangsUp) {
  uint16_t port = 0;
  Fd server(ListenLocal(port));
  OpenModem();
  Type("ATE0DTtcp:127.0.0.1:" + std::to_string(port) + "\r");
  ASSERT_TRUE(WaitFor("CONNECT 9600\r\n"));
  Fd peer(::accept(server.fd, nullptr, nullptr));
  line->SetModemControl(kLineRts);  // DTR off
  EXPECT_TRUE(WaitFor("NO CARRIER"));
  bool closed = false;
  ReadPeer(peer.fd, {}, &closed);
  EXPECT_TRUE(closed);
}

TEST_F(HayesTcpTest, AnswersACallerAfterRing) {
  OpenModem("listen=127.0.0.1:0,raw");
  ASSERT_NE(line->listen_port(), 0);
  EXPECT_EQ(line->Name(), "built-in modem answering on 127.0.0.1:" + std::to_string(line->listen_port()) + " (raw TCP)");
  Type("ATE0\r");
  ASSERT_TRUE(WaitFor("OK\r\n"));
  TakeOutput();

  Fd caller(ConnectLocal(line->listen_port()));
  ASSERT_GE(caller.fd, 0);
  ASSERT_TRUE(WaitFor("\r\nRING\r\n"));
  EXPECT_TRUE(Ri());
  // A second caller while the first one rings is turned away.
  Fd second(ConnectLocal(line->listen_port()));
  bool closed = false;
  ReadPeer(second.fd, {}, &closed);
  EXPECT_TRUE(closed);

  Type("ATA\r");
  ASSERT_TRUE(WaitFor("\r\nCONNECT 9600\r\n"));
  EXPECT_TRUE(Dcd());
  EXPECT_FALSE(Ri());
  TakeOutput();
  Type("Welcome caller\r\n");
  EXPECT_EQ(ReadPeer(caller.fd, "\r\n"), "Welcome caller\r\n");
  ASSERT_EQ(::send(caller.fd, "hi", 2, 0), 2);
  EXPECT_TRUE(WaitFor("hi"));

  // And while the call is up.
  Fd third(ConnectLocal(line->listen_port()));
  closed = false;
  ReadPeer(third.fd, {}, &closed);
  EXPECT_TRUE(closed);

  caller.reset();
  EXPECT_TRUE(WaitFor("NO CARRIER"));
  EXPECT_FALSE(Dcd());
}

// A caller who sends a flood and hangs up: the carrier goes at once, not when
// the program has read it all; a program that then hangs up gets none of it.
TEST_F(HayesTcpTest, ACallerWhoHangsUpDropsTheCarrierBeforeItsFloodIsRead) {
  OpenModem("listen=127.0.0.1:0,raw");
  Type("ATE0\r");
  ASSERT_TRUE(WaitFor("OK\r\n"));
  Fd caller(ConnectLocal(line->listen_port()));
  ASSERT_GE(caller.fd, 0);
  ASSERT_TRUE(WaitFor("\r\nRING\r\n"));
  Type("ATA\r");
  ASSERT_TRUE(WaitFor("\r\nCONNECT 9600\r\n"));
  TakeOutput();
  // The program reads nothing meanwhile: the modem only moves the call.
  auto serve = [this] {
    std::vector<pollfd> fds;
    line->CollectFds(fds, false);
    ::poll(fds.data(), fds.size(), 5);
    line->Service();
  };
  // As much as the connection holds: what would still wait at the caller comes before its hang-up.
  const std::string flood(60000, 'j');
  size_t sent = 0;
  for (int i = 0; i < 2000 && sent < flood.size(); ++i) {
    ssize_t n = ::send(caller.fd, flood.data() + sent, flood.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) sent += static_cast<size_t>(n);
    serve();
  }
  ASSERT_EQ(sent, flood.size());
  caller.reset();
  for (int i = 0; i < 100 && Dcd(); ++i) serve();
  EXPECT_FALSE(Dcd()) << "the carrier waited for the flood to be read";
  line->SetModemControl(kLineRts);  // the program hangs up (DTR off)
  RunFor(100);
  EXPECT_EQ(from_modem, "\r\nNO CARRIER\r\n");
}

TEST_F(HayesTcpTest, AutoAnswerAfterS0Rings) {
  OpenModem("listen=127.0.0.1:0");
  Type("ATE0S0=1\r");
  ASSERT_TRUE(WaitFor("OK\r\n"));
  TakeOutput();
  Fd caller(ConnectLocal(line->listen_port()));
  ASSERT_TRUE(WaitFor("\r\nRING\r\n\r\nCONNECT 9600\r\n"));
  EXPECT_TRUE(line->modem()->Online());
}

TEST_F(HayesTcpTest, ACallerWhoGivesUpStopsTheRing) {
  OpenModem("listen=127.0.0.1:0");
  Type("ATE0\r");
  ASSERT_TRUE(WaitFor("OK\r\n"));
  {
    Fd caller(ConnectLocal(line->listen_port()));
    ASSERT_TRUE(WaitFor("RING"));
  }
  RunFor(200);
  EXPECT_FALSE(line->modem()->Ringing());
  EXPECT_FALSE(Ri());
  TakeOutput();
  Type("ATA\r");
  EXPECT_TRUE(WaitFor("NO CARRIER"));
}

TEST_F(HayesTcpTest, OptionsAndListenFailures) {
  std::string error;
  EXPECT_EQ(MakeHayesModemLine("bogus", error), nullptr);
  EXPECT_NE(error.find("bogus"), std::string::npos);
  auto plain = MakeHayesModemLine("", error);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->Name(), "built-in modem");

  auto bad_port = MakeHayesModemLine("listen=abc", error);
  ASSERT_NE(bad_port, nullptr);
  error.clear();
  EXPECT_FALSE(bad_port->Open(error));
  EXPECT_NE(error.find("abc"), std::string::npos);

  uint16_t port = 0;
  Fd taken(ListenLocal(port));
  auto busy = MakeHayesModemLine("listen=127.0.0.1:" + std::to_string(port), error);
  ASSERT_NE(busy, nullptr);
  error.clear();
  EXPECT_FALSE(busy->Open(error));
  EXPECT_NE(error.find("in use"), std::string::npos) << error;
}

}  // namespace
