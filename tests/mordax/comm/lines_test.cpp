// The line backends for real: a pty pair, loopback TCP (raw and telnet), a
// serial device (a pty slave stands in for the adapter), the in-memory pair.
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "platform/serial/line_speed.h"
#include "support/comm_fixture.h"

namespace {

using namespace std::string_literals;

// ---------------------------------------------------------------- helpers

std::string ReadAll(int fd, size_t want, int timeout_ms = 2000) {
  std::string out;
  char buf[4096];
  while (out.size() < want) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) break;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

void WriteAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    ASSERT_GT(n, 0);
    done += static_cast<size_t>(n);
  }
}

// What a shell command prints.
std::string RunAndRead(const std::string& command) {
  std::string out;
  if (FILE* f = ::popen(command.c_str(), "r")) {
    char buf[256];
    while (size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    ::pclose(f);
  }
  return out;
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/mordax-comm-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf " + path_).c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class ListeningSocket {
 public:
  ListeningSocket() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~ListeningSocket() { ::close(fd_); }
  int Accept() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 2000) != 1) return -1;
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }
  uint16_t port() const { return port_; }

 private:
  int fd_;
  uint16_t port_ = 0;
};

// A port whose line is a real backend; the test plays the far end.
class RealLineTest : public CommTest {
 protected:
  std::unique_ptr<ComPort> OpenOn(std::unique_ptr<LineBackend> backend) {
    hw.InstallCom(0).UseLine(std::move(backend));
    auto p = OpenCom(0, 4096, 2078);
    return p;
  }
  // Takes up to want bytes from the port, pumping between reads.
  std::string Receive(ComPort& port, size_t want, int rounds = 2000) {
    std::string got;
    uint8_t buf[1024];
    for (int i = 0; i < rounds && got.size() < want; ++i) {
      machine.pump.Idle(1);
      uint16_t n = 0;
      uint16_t avail = port.InBuffUsed();
      if (avail) port.GetBlock(buf, std::min<uint16_t>(avail, sizeof buf), n, CharSet());
      got.append(reinterpret_cast<char*>(buf), n);
    }
    return got;
  }
  void Send(ComPort& port, const std::string& s, int rounds = 20000) {
    size_t done = 0;
    for (int i = 0; i < rounds && done < s.size(); ++i) {
      uint16_t room = port.OutBuffFree(), sent = 0;
      uint16_t n = static_cast<uint16_t>(std::min<size_t>(room, s.size() - done));
      if (n) port.PutBlock(reinterpret_cast<const uint8_t*>(s.data()) + done, n, sent);
      done += sent;
      machine.pump.Pump();
    }
    for (int i = 0; i < rounds && port.OutBuffUsed() > 0; ++i) machine.pump.Idle(1);
  }
  std::string Binary(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return s;
  }
};

// ---------------------------------------------------------------- pty

TEST_F(RealLineTest, PtyIsNamedAndCarriesBinaryBothWays) {
  TempDir dir;
  std::string link = dir.path() + "/com1";
  auto port = OpenOn(std::make_unique<PtyLine>(0, link));
  ASSERT_TRUE(port);
  std::string name = PortLineName(0);
  ASSERT_EQ(name.rfind("pty /dev/pts/", 0), 0u) << name;
  const std::string linked = " (linked as " + link + ")";
  ASSERT_GT(name.size(), linked.size());
  EXPECT_EQ(name.substr(name.size() - linked.size()), linked) << name;
  std::string slave = name.substr(4, name.size() - 4 - linked.size());
  ASSERT_NE(std::getenv("MORDAX_COM1_PTY"), nullptr);
  EXPECT_EQ(std::string(std::getenv("MORDAX_COM1_PTY")), slave);
  char target[128] = {};
  ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), slave);

  // Another program opens the slave, as lrzsz or a shell would.
  int other = ::open(link.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(other, 0);
  termios t{};
  ::tcgetattr(other, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(other, TCSANOW, &t);
  ::fcntl(other, F_SETFL, O_NONBLOCK);
  std::string in = Binary(50000), got_in;
  size_t written = 0;
  for (int i = 0; i < 100000 && got_in.size() < in.size(); ++i) {
    ssize_t w = ::write(other, in.data() + written, in.size() - written);
    if (w > 0) written += static_cast<size_t>(w);
    got_in += Receive(*port, in.size() - got_in.size(), 1);
  }
  EXPECT_TRUE(got_in == in) << got_in.size();

  std::string out = Binary(100000);
  std::string got;
  size_t done = 0;
  for (int i = 0; i < 100000 && got.size() < out.size(); ++i) {
    uint16_t room = port->OutBuffFree(), sent = 0;
    uint16_t n = static_cast<uint16_t>(std::min<size_t>(room, out.size() - done));
    if (n) port->PutBlock(reinterpret_cast<const uint8_t*>(out.data()) + done, n, sent);
    done += sent;
    machine.pump.Pump();
    char buf[8192];
    ssize_t r = ::read(other, buf, sizeof buf);
    if (r > 0) got.append(buf, static_cast<size_t>(r));
  }
  EXPECT_EQ(got.size(), out.size());
  EXPECT_TRUE(got == out);

  // The other program leaving is no fault; another can come.
  ::close(other);
  machine.pump.Idle(5);
  EXPECT_EQ(hw.ComUart(0)->line()->Fault(), LineFault::kNone);
  port.reset();
  EXPECT_NE(::access(link.c_str(), F_OK), 0) << "the link goes with the port";
}

TEST_F(RealLineTest, PtyOutlivesAProgramThatHadItAsItsTerminal) {
  auto port = OpenOn(std::make_unique<PtyLine>(0));
  ASSERT_TRUE(port);
  std::string slave = PortLineName(0).substr(4);
  for (const char* word : {"first", "second"}) {
    pid_t child = ::fork();
    if (child == 0) {
      ::setsid();
      int fd = ::open(slave.c_str(), O_RDWR);
      if (fd < 0) ::_exit(1);
      ::ioctl(fd, TIOCSCTTY, 0);
      ssize_t n = ::write(fd, word, std::strlen(word));
      ::_exit(n > 0 ? 0 : 2);  // its end hangs the terminal up
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Receive(*port, std::strlen(word), 200), word);
  }
  EXPECT_EQ(hw.ComUart(0)->line()->Fault(), LineFault::kNone);
}

// ---------------------------------------------------------------- TCP

TEST_F(RealLineTest, RawTcpCarriesBytesAndDropsCarrierOnClose) {
  ListeningSocket server;
  std::string error;
  auto line = CreateLineBackend("tcp:127.0.0.1:" + std::to_string(server.port()), 0, error);
  ASSERT_TRUE(line) << error;
  auto port = OpenOn(std::move(line));
  ASSERT_TRUE(port);
  int peer = server.Accept();
  ASSERT_GE(peer, 0);
  EXPECT_TRUE(port->CarrierDetect());
  std::string in = Binary(30000);  // 0xFF passes untouched on a raw line
  WriteAll(peer, in);
  EXPECT_EQ(Receive(*port, in.size()), in);
  std::string out = Binary(20000);
  Send(*port, out);
  EXPECT_EQ(ReadAll(peer, out.size()), out);

  ::close(peer);
  for (int i = 0; i < 20 && port->CarrierDetect(); ++i) machine.pump.Idle(5);
  EXPECT_FALSE(port->CarrierDetect());
  // A closed connection no longer wakes the idle step: the time asked for passes.
  uint64_t start = machine.clock->NowMs();
  machine.pump.Idle(50);
  EXPECT_GE(machine.clock->NowMs() - start, 50u);
}

TEST_F(RealLineTest, AConnectionTheFarEndClosedEndsAndConnectsAnew) {
  for (const char* kind : {"tcp:", "telnet:"}) {
    auto server = std::make_unique<ListeningSocket>();
    const uint16_t tcp_port = server->port();
    std::string error;
    auto line = CreateLineBackend(kind + std::string("127.0.0.1:") + std::to_string(tcp_port), 0, error);
    ASSERT_TRUE(line) << error;
    auto port = OpenOn(std::move(line));
    ASSERT_TRUE(port);
    int peer = server->Accept();
    ASSERT_GE(peer, 0);
    EXPECT_FALSE(PortLineEnded(0));

    // The far end says goodbye and closes its side.
    WriteAll(peer, "bye\r\n");
    ::shutdown(peer, SHUT_WR);
    EXPECT_EQ(Receive(*port, 5), "bye\r\n") << kind;
    for (int i = 0; i < 40 && port->CarrierDetect(); ++i) machine.pump.Idle(5);
    EXPECT_FALSE(port->CarrierDetect()) << kind;
    EXPECT_TRUE(PortLineEnded(0)) << kind;
    // Our side is closed too, not left half-open: the far end reads its end
    // (after a telnet line's opening offers).
    ReadAll(peer, 64, 200);
    pollfd p{peer, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1) << kind << ": the socket was left in CLOSE-WAIT";
    char c;
    EXPECT_EQ(::read(peer, &c, 1), 0) << kind;
    ::close(peer);

    // Connecting anew, with the port kept.
    EXPECT_TRUE(ReconnectPortLine(0, error)) << error;
    peer = server->Accept();
    ASSERT_GE(peer, 0) << kind;
    EXPECT_TRUE(port->CarrierDetect()) << kind;
    EXPECT_FALSE(PortLineEnded(0));
    WriteAll(peer, "again");
    EXPECT_EQ(Receive(*port, 5), "again") << kind;
    Send(*port, "ok");
    std::string back = ReadAll(peer, std::string(kind) == "tcp:" ? 2 : 14);
    EXPECT_EQ(back.substr(back.size() - 2), "ok") << kind;

    // Nobody to connect to: the reason, and the line stays ended.
    ::close(peer);
    for (int i = 0; i < 40 && port->CarrierDetect(); ++i) machine.pump.Idle(5);
    server.reset();
    EXPECT_FALSE(ReconnectPortLine(0, error));
    EXPECT_NE(error.find("cannot connect to 127.0.0.1:" + std::to_string(tcp_port)), std::string::npos) << error;
    EXPECT_TRUE(PortLineEnded(0));
    EXPECT_FALSE(port->CarrierDetect());
  }
}

TEST_F(RealLineTest, TcpToNobodyFailsTheOpen) {
  uint16_t unused;
  {
    ListeningSocket probe;
    unused = probe.port();
  }
  std::string error;
  auto line = CreateLineBackend("tcp:127.0.0.1:" + std::to_string(unused), 0, error);
  ASSERT_TRUE(line);
  auto port = OpenOn(std::move(line));
  EXPECT_FALSE(port);
  EXPECT_EQ(LastStatus, ecNoUart);
  EXPECT_NE(hw.last_line_error().find("cannot connect"), std::string::npos) << hw.last_line_error();
}

TEST_F(RealLineTest, TelnetEscapesAndNegotiates) {
  ListeningSocket server;
  std::string error;
  auto line = CreateLineBackend("telnet:127.0.0.1:" + std::to_string(server.port()), 0, error);
  ASSERT_TRUE(line) << error;
  auto port = OpenOn(std::move(line));
  ASSERT_TRUE(port);
  int peer = server.Accept();
  ASSERT_GE(peer, 0);
  // Our offers: binary and suppress-go-ahead, both ways.
  EXPECT_EQ(ReadAll(peer, 12), "\xFF\xFB\x00\xFF\xFD\x00\xFF\xFB\x03\xFF\xFD\x03"s);

  // The server agrees to binary, asks for echo and terminal type, offers its echo,
  // sends a subnegotiation and data with an escaped 0xFF.
  WriteAll(peer, "\xFF\xFD\x00\xFF\xFB\x00"s         // DO BINARY, WILL BINARY (answers to ours)
                 "\xFF\xFD\x01\xFF\xFD\x18"s         // DO ECHO: refused; DO TTYPE: accepted
                 "\xFF\xFB\x01"s                      // WILL ECHO: accepted
                 "\xFF\xFA\x18\x01\xFF\xF0"s          // SB TTYPE SEND SE: answered
                 "a\xFF\xFF"s "b\xFF\xF1"s "c"s);     // data, IAC NOP
  EXPECT_EQ(Receive(*port, 4), "a\xFF" "bc");
  EXPECT_EQ(ReadAll(peer, 19, 300),
            "\xFF\xFC\x01\xFF\xFB\x18\xFF\xFD\x01"s "\xFF\xFA\x18\x00" "ANSI\xFF\xF0"s)
      << "WONT ECHO, WILL TTYPE, DO ECHO, TTYPE IS ANSI; no answer to answers";

  Send(*port, "x\xFFy\r"s);
  EXPECT_EQ(ReadAll(peer, 5), "x\xFF\xFFy\r"s) << "0xFF doubled; binary mode sends CR bare";
  ::close(peer);
}

// A server that asks and asks (IAC DO 5, refused each time) and never reads
// our answers: what waits for it stays bounded, and the line stays up.
TEST_F(RealLineTest, TelnetRepliesToAPeerThatNeverReadsAreBounded) {
  ListeningSocket server;
  TcpLine line("127.0.0.1", server.port(), true);
  std::string error;
  ASSERT_TRUE(line.Open(error)) << error;
  int peer = server.Accept();
  ASSERT_GE(peer, 0);
  int small = 4096;
  ::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ::fcntl(peer, F_SETFL, ::fcntl(peer, F_GETFL) | O_NONBLOCK);
  std::string asks;
  for (int i = 0; i < 4096; ++i) asks += "\xFF\xFD\x05"s;
  size_t sent = 0, most = 0;
  uint8_t buf[4096];
  for (int round = 0; round < 100000 && sent < (8u << 20); ++round) {
    ssize_t n = ::send(peer, asks.data(), asks.size(), MSG_NOSIGNAL);
    if (n > 0) sent += static_cast<size_t>(n);
    while (line.Read(buf, sizeof buf) > 0 || line.PendingOut() > most) most = std::max(most, line.PendingOut());
    most = std::max(most, line.PendingOut());
    if (n <= 0) {
      pollfd p{line.fd(), POLLIN, 0};
      ::poll(&p, 1, 5);
    }
  }
  EXPECT_GE(sent, 8u << 20) << "the flood was not read";
  EXPECT_LE(most, 16384u) << "replies queued for a peer that never reads";
  EXPECT_TRUE(line.connected());
  ::close(peer);
}

// ---------------------------------------------------------------- serial device

class SerialDeviceTest : public RealLineTest {
 protected:
  void SetUp() override {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    slave = ::ptsname(master);
    ::setenv("MORDAX_LOCK_DIR", locks.path().c_str(), 1);
    lock = locks.path() + "/LCK.." + slave.substr(slave.rfind('/') + 1);
  }
  void TearDown() override {
    if (master >= 0) ::close(master);
    ::unsetenv("MORDAX_LOCK_DIR");
  }
  std::string LockText() {
    std::ifstream f(lock);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  // Port checks until the line has seen its device go (bounded).
  void NoticeGone(ComPort& port) {
    for (int i = 0; i < 200 && !PortDeviceGone(port.PortComIndex()); ++i) {
      port.CharReady();
      machine.pump.Idle(1);
    }
  }
  TempDir locks;
  int master = -1;
  std::string slave, lock;
};

TEST_F(SerialDeviceTest, LocksTheDeviceAndSetsItsLine) {
  auto port = OpenOn(std::make_unique<SerialDeviceLine>(slave));
  ASSERT_TRUE(port) << hw.last_line_error();
  char expect[16];
  std::snprintf(expect, sizeof expect, "%10d\n", static_cast<int>(::getpid()));
  EXPECT_EQ(LockText(), expect);

  SerialDeviceLine second(slave);
  std::string error;
  EXPECT_FALSE(second.Open(error));
  EXPECT_NE(error.find("in use by process " + std::to_string(::getpid())), std::string::npos) << error;

  // The speed and stop bits reach the device (a pty keeps no character size or parity).
  port->SetLine(2400, ParityEven, 7, 2);
  termios t{};
  ASSERT_EQ(::tcgetattr(master, &t), 0);
  EXPECT_EQ(::cfgetospeed(&t), B2400);
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  port->SetLine(19200, ParityNone, 8, 1);
  ASSERT_EQ(::tcgetattr(master, &t), 0);
  EXPECT_EQ(::cfgetospeed(&t), B19200);
  EXPECT_FALSE(t.c_cflag & CSTOPB);

  WriteAll(master, "from the modem");
  EXPECT_EQ(Receive(*port, 14), "from the modem");
  Send(*port, "ATZ\r");
  EXPECT_EQ(ReadAll(master, 4), "ATZ\r");

  port.reset();
  EXPECT_NE(::access(lock.c_str(), F_OK), 0) << "the lock goes with the port";
}

TEST_F(SerialDeviceTest, EverySpeedReachesTheDeviceExactly) {
  auto port = OpenOn(std::make_unique<SerialDeviceLine>(slave));
  ASSERT_TRUE(port) << hw.last_line_error();
  // Standard codes where the kernel has one (what stty shows), the
  // arbitrary-rate form for the rest: 14400 and 74880 no longer round down.
  for (uint32_t baud : {9600u, 14400u, 74880u, 115200u, 230400u, 921600u, 1500000u, 250000u, 4000000u}) {
    port->SetBaud(baud);
    EXPECT_EQ(LastStatus, 0) << baud;
    EXPECT_EQ(DeviceSpeed(master), baud);
    uint32_t now = 0;
    uint8_t parity = 0, data_bits = 0, stop_bits = 0;
    port->GetLine(now, parity, data_bits, stop_bits, true);
    EXPECT_EQ(now, baud) << "the chip's clock and divisor give the speed";
  }
  port->SetBaud(921600);
  std::string shown = RunAndRead("stty -F " + slave + " speed");
  EXPECT_EQ(shown, "921600\n") << "what stty shows of the device";
}

TEST_F(SerialDeviceTest, APseudoTerminalNamedAsADeviceWritesInLargerBlocks) {
  SerialDeviceLine pty_device(slave);
  std::string error;
  ASSERT_TRUE(pty_device.Open(error)) << error;
  // A wire keeps the small window that lets a remote's hold act within a few
  // bytes; a pty has a program behind a kernel buffer, like MORDAX's own pty line.
  EXPECT_EQ(pty_device.TxWindow(), kProgramTxWindow);
  EXPECT_EQ(PtyLine(0).TxWindow(), kProgramTxWindow);
  EXPECT_GT(kProgramTxWindow, kWireTxWindow);
  pty_device.Close();
}

TEST_F(SerialDeviceTest, TakesOverTheLockOfADeadProcess) {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  {
    std::ofstream f(lock);
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(child));
    f << text;
  }
  auto port = OpenOn(std::make_unique<SerialDeviceLine>(slave));
  ASSERT_TRUE(port) << hw.last_line_error();
  EXPECT_EQ(std::atol(LockText().c_str()), ::getpid());
}

TEST_F(SerialDeviceTest, ALiveLockOrAMissingDeviceFailsTheOpen) {
  {
    std::ofstream f(lock);
    f << "         1\n";  // init never goes away
  }
  EXPECT_FALSE(OpenOn(std::make_unique<SerialDeviceLine>(slave)));
  EXPECT_EQ(LastStatus, ecNoUart);
  EXPECT_NE(hw.last_line_error().find("in use by process 1"), std::string::npos) << hw.last_line_error();
  EXPECT_EQ(LockText(), "         1\n") << "someone else's lock is left alone";

  EXPECT_FALSE(OpenOn(std::make_unique<SerialDeviceLine>("/dev/ttyMORDAXnone")));
  EXPECT_NE(hw.last_line_error().find("cannot open /dev/ttyMORDAXnone: no such device"), std::string::npos);
  EXPECT_NE(::access((locks.path() + "/LCK..ttyMORDAXnone").c_str(), F_OK), 0) << "no lock left behind";
}

TEST_F(SerialDeviceTest, TheLockNamesTheDeviceALinkLeadsTo) {
  TempDir links;
  ASSERT_EQ(::mkdir((links.path() + "/one").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((links.path() + "/two").c_str(), 0755), 0);
  const std::string by_id = links.path() + "/one/ttyA", other_name = links.path() + "/two/serial0";
  ASSERT_EQ(::symlink(slave.c_str(), by_id.c_str()), 0);
  ASSERT_EQ(::symlink(slave.c_str(), other_name.c_str()), 0);

  SerialDeviceLine first(by_id);
  std::string error;
  ASSERT_TRUE(first.Open(error)) << error;
  EXPECT_EQ(first.lock_path(), lock) << "named after the device, not the link";
  EXPECT_EQ(std::atol(LockText().c_str()), ::getpid());

  // Another name for the same device is the same device.
  std::ifstream comm("/proc/self/comm");
  std::string program;
  std::getline(comm, program);
  SerialDeviceLine second(other_name);
  EXPECT_FALSE(second.Open(error));
  EXPECT_NE(error.find("in use by process " + std::to_string(::getpid()) + " (" + program + ")"), std::string::npos)
      << error;
  SerialDeviceLine plain(slave);
  EXPECT_FALSE(plain.Open(error));

  // The same last name for another device is no conflict.
  int master2 = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master2, 0);
  ASSERT_EQ(::grantpt(master2), 0);
  ASSERT_EQ(::unlockpt(master2), 0);
  const std::string slave2 = ::ptsname(master2);
  const std::string same_name = links.path() + "/two/ttyA";
  ASSERT_EQ(::symlink(slave2.c_str(), same_name.c_str()), 0);
  SerialDeviceLine third(same_name);
  EXPECT_TRUE(third.Open(error)) << error;
  EXPECT_NE(third.lock_path(), first.lock_path());
  third.Close();
  first.Close();
  ::close(master2);
  EXPECT_NE(::access(lock.c_str(), F_OK), 0) << "closing takes the lock away";
}

TEST_F(SerialDeviceTest, AnOpenThatFailsSaysWhy) {
  TempDir dir;
  const std::string dangling = dir.path() + "/ttyUSB9";
  ASSERT_EQ(::symlink("/dev/ttyMORDAXgone", dangling.c_str()), 0);
  const std::string plain_file = dir.path() + "/notatty";
  std::ofstream(plain_file) << "x";
  struct Case {
    std::string path, says;
  } cases[] = {
      {"/dev/ttyMORDAXnone", "cannot open /dev/ttyMORDAXnone: no such device"},
      {dangling, "cannot open " + dangling + ": no such device"},
      {plain_file, plain_file + " is not a serial device"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(OpenOn(std::make_unique<SerialDeviceLine>(c.path))) << c.path;
    EXPECT_EQ(hw.last_line_error(), "COM1: " + c.says);
    EXPECT_EQ(PortOpenError(), "COM1: " + c.says);
  }
  // Permission is refused only to others than root: the words are checked on their own.
  const std::string device = dir.path() + "/ttyS7";
  std::ofstream(device) << "";
  ASSERT_EQ(::chmod(device.c_str(), 0660), 0);
  struct stat st {};
  ASSERT_EQ(::stat(device.c_str(), &st), 0);
  const group* g = ::getgrgid(st.st_gid);
  ASSERT_NE(g, nullptr);
  std::string text = DeviceOpenError(device, EACCES);
  EXPECT_EQ(text.rfind("cannot open " + device + ": permission denied", 0), 0u) << text;
  EXPECT_NE(text.find(std::string("members of the group ") + g->gr_name + " may use it"), std::string::npos) << text;
  ASSERT_EQ(::chmod(device.c_str(), 0600), 0);
  EXPECT_EQ(DeviceOpenError(device, EACCES), "cannot open " + device + ": permission denied")
      << "no group to name when the group may not use it either";

  auto port = OpenOn(std::make_unique<SerialDeviceLine>(slave));
  ASSERT_TRUE(port);
  EXPECT_EQ(PortOpenError(), "") << "a good open leaves no reason behind";
}

TEST_F(SerialDeviceTest, AVanishedDeviceIsReportedOnceAndNeverSpins) {
  auto port = OpenOn(std::make_unique<SerialDeviceLine>(slave));
  ASSERT_TRUE(port);
  reported.clear();
  ::close(master);  // the adapter is pulled out
  master = -1;
  for (int i = 0; i < 10; ++i) {
    port->CharReady();
    machine.pump.Idle(5);
  }
  EXPECT_EQ(std::count(reported.begin(), reported.end(), 10161), 1) << "reported once";
  uint64_t start = machine.clock->NowMs();
  for (int i = 0; i < 5; ++i) machine.pump.Idle(20);
  EXPECT_GE(machine.clock->NowMs() - start, 100u) << "a dead descriptor does not wake the idle step";
  port->PutString("still safe");
  EXPECT_FALSE(port->CarrierDetect());
}

// A pseudo-terminal pair standing in for an adapter: MORDAX opens the slave
// as its device; closing the master pulls the adapter out.
struct Adapter {
  Adapter() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0) slave = ::ptsname(master);
  }
  ~Adapter() { Unplug(); }
  void Unplug() {
    if (master >= 0) ::close(master);
    master = -1;
  }
  int master = -1;
  std::string slave;
};

// Every timed wait of the port ends at once on a device that has gone, with
// its error in the reported form (the base while a transfer runs), and the
// error hook hears of it once, not once a wait.
TEST_F(SerialDeviceTest, EveryWaitEndsAtOnceOnAGoneDevice) {
  constexpr int32_t kThirtySeconds = 546;
  struct Wait {
    const char* name;
    std::function<void(ComPort&)> run;
  };
  const std::vector<Wait> waits = {
      {"GetCharTimeout", [](ComPort& p) { uint8_t c; p.GetCharTimeout(c, kThirtySeconds); }},
      {"PeekCharTimeout", [](ComPort& p) { uint8_t c; p.PeekCharTimeout(c, 1, kThirtySeconds); }},
      {"GetStringTimeout", [](ComPort& p) { std::string s; p.GetStringTimeout(s, 0, MakeCharSet({13}), kThirtySeconds); }},
      {"WaitForString", [](ComPort& p) { p.WaitForString("CONNECT", kThirtySeconds); }},
      {"DrainOutBuffer", [](ComPort& p) { p.PutString("ATDT5551212\r"); p.DrainOutBuffer(kThirtySeconds); }},
  };
  for (bool transfer : {false, true}) {
    for (const Wait& w : waits) {
      SCOPED_TRACE(std::string(w.name) + (transfer ? " in a transfer" : ""));
      Adapter adapter;
      auto port = OpenOn(std::make_unique<SerialDeviceLine>(adapter.slave));
      ASSERT_TRUE(port) << hw.last_line_error();
      port->SetProtocolActive(transfer);
      reported.clear();
      adapter.Unplug();
      if (w.name == std::string("DrainOutBuffer")) NoticeGone(*port);  // else the UART takes the bytes first
      for (int round = 0; round < 2; ++round) {
        uint64_t start = machine.clock->NowMs();
        w.run(*port);
        EXPECT_LT(machine.clock->NowMs() - start, 1000u) << "round " << round;
        EXPECT_TRUE(IsDeviceFault(LastStatus)) << LastStatus;
        EXPECT_EQ(StatusClass(LastStatus), transfer ? 0 : 1);
      }
      EXPECT_EQ(std::count_if(reported.begin(), reported.end(), IsDeviceFault), 1);
      EXPECT_TRUE(PortDeviceGone(0));
    }
  }
}

TEST_F(SerialDeviceTest, WhatCameBeforeTheDeviceWentIsStillRead) {
  auto port = OpenOn(std::make_unique<SerialDeviceLine>(slave));
  ASSERT_TRUE(port);
  WriteAll(master, "OK\r");
  for (int i = 0; i < 200 && port->InBuffUsed() < 3; ++i) machine.pump.Idle(1);
  ::close(master);
  master = -1;
  std::string s;
  port->GetStringTimeout(s, 0, MakeCharSet({13}), 546);
  EXPECT_EQ(LastStatus, 0);
  EXPECT_EQ(s, "OK\r");
  uint8_t c = 0;
  port->GetCharTimeout(c, 546);
  EXPECT_EQ(LastStatus, 10000 + ecDeviceRead);
  // A live line's wait still runs to its time-out.
  Adapter live;
  hw.InstallCom(1).UseLine(std::make_unique<SerialDeviceLine>(live.slave));
  auto other = OpenCom(1);
  ASSERT_TRUE(other);
  uint64_t start = machine.clock->NowMs();
  other->GetCharTimeout(c, 18);
  EXPECT_EQ(LastStatus, 10000 + ecTimeout);
  EXPECT_GE(machine.clock->NowMs() - start, 900u);
}

// Keys typed at a gone device fill the rings; the full ring is put down to
// the device, never reported once a key as "No room".
TEST_F(SerialDeviceTest, AFullRingTowardAGoneDeviceIsTheDevicesError) {
  auto port = OpenOn(std::make_unique<SerialDeviceLine>(slave));
  ASSERT_TRUE(port);
  ::close(master);
  master = -1;
  NoticeGone(*port);
  reported.clear();
  const std::string text(200, 'k');
  StatusCode last = 0;
  for (int i = 0; i < 60; ++i) {
    port->PutString(text);
    port->PutChar('k');
    if (LastStatus != 0) last = LastStatus;
  }
  EXPECT_EQ(last, 10000 + ecDeviceRead);
  EXPECT_EQ(std::count(reported.begin(), reported.end(), 10000 + ecBufferFull), 0);
  EXPECT_LE(reported.size(), 1u);
}

// The device back at the name the port was opened with (a link re-pointed, as
// udev names an adapter plugged in again): the port opens it in place, with
// its speed and framing; while nothing is there it says why.
TEST_F(SerialDeviceTest, AGoneDeviceIsOpenedAgainOnceItIsBack) {
  TempDir dir;
  const std::string link = dir.path() + "/ttyUSB0";
  ASSERT_EQ(::symlink(slave.c_str(), link.c_str()), 0);
  auto port = OpenOn(std::make_unique<SerialDeviceLine>(link));
  ASSERT_TRUE(port) << hw.last_line_error();
  port->SetLine(19200, ParityNone, 8, 2);
  Send(*port, "queued before\r");
  ::close(master);
  master = -1;
  NoticeGone(*port);
  ASSERT_TRUE(PortDeviceGone(0));
  EXPECT_NE(::access(lock.c_str(), F_OK), 0) << "a gone device's lock is let go";
  Send(*port, "typed while it was gone");

  ::unlink(link.c_str());
  std::string error;
  EXPECT_FALSE(ReopenPort(0, error));
  EXPECT_EQ(error, "cannot open " + link + ": no such device");
  EXPECT_TRUE(PortDeviceGone(0));
  uint8_t c = 0;
  port->GetCharTimeout(c, 546);
  EXPECT_EQ(LastStatus, 10000 + ecDeviceRead) << "still gone";

  Adapter back;
  ASSERT_EQ(::symlink(back.slave.c_str(), link.c_str()), 0);
  reported.clear();
  ASSERT_TRUE(ReopenPort(0, error)) << error;
  EXPECT_FALSE(PortDeviceGone(0));
  EXPECT_EQ(PortDestination(0), link + " -> " + back.slave);
  termios t{};
  ASSERT_EQ(::tcgetattr(back.master, &t), 0);
  EXPECT_EQ(::cfgetospeed(&t), B19200);
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  EXPECT_EQ(::access((locks.path() + "/LCK.." + back.slave.substr(back.slave.rfind('/') + 1)).c_str(), F_OK), 0);

  Send(*port, "ATZ\r");
  EXPECT_EQ(ReadAll(back.master, 4, 500), "ATZ\r") << "nothing meant for the gone device follows";
  WriteAll(back.master, "OK\r\n");
  EXPECT_EQ(Receive(*port, 4), "OK\r\n");
  EXPECT_TRUE(reported.empty());

  // Gone a second time: told again.
  back.Unplug();
  NoticeGone(*port);
  EXPECT_EQ(reported, std::vector<StatusCode>{10000 + ecDeviceRead});
}

TEST(SerialFormat, TermiosFollowsTheLineControlValue) {
  struct Case {
    uint8_t lcr;
    tcflag_t size;
    bool stop2, parity, odd, stick;
  } cases[] = {
      {0x03, CS8, false, false, false, false},  {0x1E, CS7, true, true, false, false},
      {0x0A, CS7, false, true, true, false},    {0x2B, CS8, false, true, true, true},
      {0x38 | 0x02, CS7, false, true, false, true}, {0x00, CS5, false, false, false, false},
      {0x05, CS6, true, false, false, false},
  };
  for (auto c : cases) {
    termios t{};
    t.c_cflag = CS8 | PARENB | PARODD | CSTOPB | CMSPAR | CREAD;
    ApplyLineFormat(t, c.lcr);
    EXPECT_EQ(t.c_cflag & CSIZE, c.size) << int(c.lcr);
    EXPECT_EQ(bool(t.c_cflag & CSTOPB), c.stop2) << int(c.lcr);
    EXPECT_EQ(bool(t.c_cflag & PARENB), c.parity) << int(c.lcr);
    EXPECT_EQ(bool(t.c_cflag & PARODD), c.odd) << int(c.lcr);
    EXPECT_EQ(bool(t.c_cflag & CMSPAR), c.stick) << int(c.lcr);
    EXPECT_TRUE(t.c_cflag & CREAD);
  }
}

// ---------------------------------------------------------------- choosing a line

TEST(LineSpecs, EachFormNamesItsBackend) {
  struct Case {
    const char* mapping;
    const char* name;  // nullptr: not understood
  } cases[] = {{"tcp:bbs.example.org:23", "tcp:bbs.example.org:23"},
               {"telnet:127.0.0.1:2323", "telnet:127.0.0.1:2323"},
               {"telnet:[::1]:23", "telnet:::1:23"},
               {"/dev/ttyUSB0", "/dev/ttyUSB0"},
               {"pty", "pty "},
               {"pty:/tmp/x", "pty  (linked as /tmp/x)"},
               {"modem", "built-in modem"},
               {"", "built-in modem"},
               {"tcp:host", nullptr},
               {"tcp:host:0", nullptr},
               {"tcp:host:99999", nullptr},
               {"tcp::23", nullptr},
               {"serial", nullptr}};
  for (const auto& c : cases) {
    std::string error;
    auto line = CreateLineBackend(c.mapping, 0, error);
    if (c.name) {
      ASSERT_TRUE(line) << c.mapping << ": " << error;
      EXPECT_EQ(line->Name(), c.name) << c.mapping;
    } else {
      EXPECT_FALSE(line) << c.mapping;
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST_F(CommTest, AnUnmappedPortIsTheBuiltInModem) {
  ::unsetenv("MORDAX_COM3");
  auto line = CreateLineFromEnvironment(2);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->Name(), "built-in modem");
  std::string error;
  EXPECT_TRUE(line->Open(error)) << error;
  line->Close();
}

// ---------------------------------------------------------------- the in-memory pair

TEST_F(CommTest, MemoryPairFaultsAreSeededAndCounted) {
  auto run = [](uint32_t seed) {
    MemoryLinePair pair(1 << 20);
    pair.SetFaults(0, {0.01, 0.02, 0.005, seed});
    std::string data(100000, 'a');
    size_t n = pair.End(0)->Write(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    EXPECT_EQ(n, data.size());
    std::string got = pair.Take(1);
    auto counts = pair.Counts(0);
    EXPECT_EQ(got.size(), data.size() - counts.dropped + counts.doubled);
    uint64_t changed = std::count_if(got.begin(), got.end(), [](char c) { return c != 'a'; });
    EXPECT_GE(changed, counts.changed) << "a changed byte may also be doubled";
    EXPECT_LE(changed, counts.changed * 2);
    EXPECT_NEAR(static_cast<double>(counts.dropped), 1000, 150);
    EXPECT_NEAR(static_cast<double>(counts.changed), 1980, 250);
    EXPECT_NEAR(static_cast<double>(counts.doubled), 490, 120);
    return got;
  };
  EXPECT_EQ(run(7), run(7)) << "the same seed, the same faults";
  EXPECT_NE(run(7), run(8));
  // The other direction stays clean.
  MemoryLinePair pair;
  pair.SetFaults(0, {1.0, 0, 0, 1});
  pair.Feed(1, "clean");
  uint8_t buf[8];
  EXPECT_EQ(pair.End(0)->Read(buf, sizeof buf), 5u);
}

TEST_F(CommTest, MemoryPairModelsALineRate) {
  MemoryLinePair pair;
  PlaceCom(0, pair, 0);
  PlaceCom(1, pair, 1);
  pair.SetRate(240);  // 2400 baud
  auto a = OpenCom(0), b = OpenCom(1);
  ASSERT_TRUE(a && b);
  uint64_t start = machine.clock->NowMs();
  a->PutString(std::string(48, 'r'));
  std::string got;
  for (int i = 0; i < 10000 && got.size() < 48; ++i) {
    uint8_t c;
    b->GetCharTimeout(c, 18);
    if (LastStatus == 0) got.push_back(static_cast<char>(c));
  }
  uint64_t took = machine.clock->NowMs() - start;
  EXPECT_EQ(got, std::string(48, 'r'));
  EXPECT_GE(took, 190u);
  EXPECT_LE(took, 260u);
}

TEST_F(CommTest, UnpluggedMemoryLineReportsThroughTheHook) {
  PlaceCom(0, line, 0);
  auto port = OpenCom(0);
  ASSERT_TRUE(port);
  line.Unplug(0);
  Settle();
  EXPECT_FALSE(port->CharReady());
  EXPECT_EQ(reported, std::vector<StatusCode>{10161});
  EXPECT_EQ(StatusText(reported[0]), "Device read error");
  EXPECT_FALSE(port->CharReady());
  EXPECT_EQ(reported.size(), 1u);
}

}  // namespace
