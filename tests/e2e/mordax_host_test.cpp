// Two real MORDAX programs on one machine: one in host mode on a listening
// built-in modem, the other dialing it over TCP. The caller lists the host's
// transfer directory, downloads a file (ZMODEM starts by itself on the
// caller's side), is refused names outside the directory, and says goodbye.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <filesystem>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/tmux_session.h"

namespace {

namespace fs = std::filesystem;

const std::string kMordax = TV_BINARY_DIR "/bin/mordax";

int FreeTcpPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

using e2e::Slurp;

// A caller that is a plain TCP connection to the host's modem, as a telnet user's.
class SocketCaller {
 public:
  // receive_buffer: a small one makes a caller that does not read hold the host's output back soon.
  explicit SocketCaller(int port, int receive_buffer = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Hangup();
  }
  ~SocketCaller() { Hangup(); }
  bool Connected() const { return fd_ >= 0; }
  void Send(const std::string& text) {
    if (fd_ >= 0) (void)!write(fd_, text.data(), text.size());
  }
  // Reads until text has come (true) or timeout_ms passed; heard keeps it all.
  bool WaitFor(const std::string& text, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (heard_.find(text) == std::string::npos) {
      if (fd_ < 0 || std::chrono::steady_clock::now() >= end) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) {
        closed_ = true;
        return heard_.find(text) != std::string::npos;
      }
      heard_.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  // The host hung up: the connection ends (within timeout_ms).
  bool WaitForClose(int timeout_ms) {
    WaitFor(std::string("\0never\0", 7), timeout_ms);
    return closed_;
  }
  // Sends as much of text as the host takes within timeout_ms, never reading; the bytes sent.
  size_t Flood(const std::string& text, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t sent = 0;
    while (fd_ >= 0 && sent < text.size() && std::chrono::steady_clock::now() < end) {
      ssize_t n = send(fd_, text.data() + sent, text.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        break;
      } else {
        pollfd p{fd_, POLLOUT, 0};
        poll(&p, 1, 50);
      }
    }
    return sent;
  }
  void Hangup() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  const std::string& heard() const { return heard_; }

 private:
  int fd_ = -1;
  std::string heard_;
  bool closed_ = false;
};

class HostE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("mordax_host_e2e_" + std::to_string(::getpid()));
    for (const char* side : {"host", "caller"}) fs::create_directories(root_ / side / "MORDAX" / "FILES");
    std::ofstream(Files("host") / "HELLO.TXT") << "hello from the host\r\n";
    std::ofstream(root_ / "SECRET.TXT") << "never for a caller";
  }
  void TearDown() override { e2e::RemoveTestDir(root_.string()); }
  fs::path Files(const char* side) { return root_ / side / "MORDAX" / "FILES"; }
  e2e::SessionOptions Options(const char* side, const std::string& com1) {
    e2e::SessionOptions o;
    o.dir = (root_ / side).string();
    // The default transfer directory, C:\MORDAX\FILES, inside this side's folder.
    o.env.push_back({"DOS_DRIVE_C", (root_ / side).string()});
    if (!com1.empty()) o.env.push_back({"MORDAX_COM1", com1});
    return o;
  }
  // Waits for the terminal, closing the menu bar when the program opened it.
  static void Ready(e2e::TmuxSession& s) {
    // The bar's frame covers the status line while the menu is open.
    if (s.WaitForText("DialList", 30000)) s.SendKeys({"Escape"});
    ASSERT_TRUE(s.WaitForText("F1=Help", 30000)) << s.Capture();
  }
  // MORDAX in host mode on a built-in modem answering on port, waiting for a caller.
  void StartHost(e2e::TmuxSession& host, int port) {
    ASSERT_TRUE(host.Start({kMordax}, Options("host", "modem:listen=127.0.0.1:" + std::to_string(port))));
    Ready(host);
    host.SendKeys({"M-l"});
    ASSERT_TRUE(host.WaitForText("Waiting for next caller", 30000)) << host.Capture();
  }
  // A socket caller that has been answered and shown the menu.
  static void Greeted(SocketCaller& caller, e2e::TmuxSession& host) {
    ASSERT_TRUE(caller.Connected());
    ASSERT_TRUE(caller.WaitFor("G = Goodbye", 40000)) << caller.heard() << host.Capture();
  }
  fs::path root_;
};

TEST_F(HostE2E, CallerListsDownloadsIsRefusedOutsideAndSaysGoodbye) {
  int port = FreeTcpPort();
  e2e::TmuxSession host, caller;
  ASSERT_TRUE(host.Start({kMordax}, Options("host", "modem:listen=127.0.0.1:" + std::to_string(port))));
  Ready(host);
  host.SendKeys({"M-l"});
  ASSERT_TRUE(host.WaitForText("Waiting for next caller", 30000)) << host.Capture();

  ASSERT_TRUE(caller.Start({kMordax}, Options("caller", "")));
  Ready(caller);
  caller.SendText("ATDT127.0.0.1:" + std::to_string(port));
  caller.SendKeys({"Enter"});
  ASSERT_TRUE(caller.WaitForText("MOrdax Host Commands", 40000)) << caller.Capture() << host.Capture();

  caller.SendText("L");
  ASSERT_TRUE(caller.WaitForText("HELLO.TXT - 21", 30000)) << caller.Capture();
  caller.SendKeys({"Enter"});

  // A name that climbs out of the transfer directory does not exist for the caller.
  caller.SendText("D");
  ASSERT_TRUE(caller.WaitForText("Which file do you want to download?", 30000)) << caller.Capture();
  caller.SendText("../SECRET.TXT");
  caller.SendKeys({"Enter"});
  ASSERT_TRUE(caller.WaitForText("Transfer using which protocol?", 30000)) << caller.Capture();
  caller.SendText("5");
  caller.SendKeys({"Enter"});
  ASSERT_TRUE(caller.WaitForText("..SECRET.TXT does not exist", 30000)) << caller.Capture();
  EXPECT_FALSE(fs::exists(Files("caller") / "SECRET.TXT"));

  // A real download: the host's ZMODEM sender starts the caller's receiver.
  caller.SendText("D");
  ASSERT_TRUE(caller.WaitForText("Which file do you want to download?", 30000)) << caller.Capture();
  caller.SendText("HELLO.TXT");
  caller.SendKeys({"Enter"});
  caller.SendText("5");
  caller.SendKeys({"Enter"});
  bool arrived = false;
  for (int i = 0; i < 900 && !arrived; ++i) {
    arrived = Slurp(Files("caller") / "HELLO.TXT") == "hello from the host\r\n";
    if (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(arrived) << caller.Capture() << host.Capture();
  ASSERT_TRUE(caller.WaitForText("Download complete", 30000)) << caller.Capture() << host.Capture();

  caller.SendText("G");
  ASSERT_TRUE(caller.WaitForText("Are you sure you want to quit?", 30000)) << caller.Capture();
  caller.SendText("Y");
  ASSERT_TRUE(caller.WaitForText("host session has ended", 30000)) << caller.Capture();
  ASSERT_TRUE(host.WaitForText("Waiting for next caller", 30000)) << host.Capture();

  host.SendKeys({"M-l"});
  ASSERT_TRUE(host.WaitForText("F1=Help", 30000)) << host.Capture();
}

}  // namespace

namespace {

// The host is waiting again: its screen cleared to the one line of a new wait.
bool WaitingAfresh(e2e::TmuxSession& host, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 100) {
    std::string screen = host.Capture();
    if (screen.find("Waiting for next caller") != std::string::npos &&
        screen.find("MOrdax Host Commands") == std::string::npos)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

TEST_F(HostE2E, CallersWhoDropMidPromptOrMidDownloadLeaveTheHostToTheNext) {
  int port = FreeTcpPort();
  e2e::TmuxSession host;
  ASSERT_TRUE(host.Start({kMordax}, Options("host", "modem:listen=127.0.0.1:" + std::to_string(port))));
  Ready(host);
  host.SendKeys({"M-l"});
  ASSERT_TRUE(host.WaitForText("Waiting for next caller", 30000)) << host.Capture();

  {  // drops while asked for a file name
    SocketCaller first(port);
    ASSERT_TRUE(first.Connected());
    ASSERT_TRUE(first.WaitFor("G = Goodbye", 40000)) << first.heard() << host.Capture();
    first.Send("D");
    ASSERT_TRUE(first.WaitFor("Which file do you want to download?", 30000)) << first.heard();
  }
  ASSERT_TRUE(WaitingAfresh(host, 30000)) << host.Capture();

  {  // drops while its download runs
    SocketCaller second(port);
    ASSERT_TRUE(second.Connected());
    ASSERT_TRUE(second.WaitFor("G = Goodbye", 40000)) << second.heard() << host.Capture();
    second.Send("D");
    ASSERT_TRUE(second.WaitFor("Which file do you want to download?", 30000)) << second.heard();
    second.Send("HELLO.TXT\r5\r");
    ASSERT_TRUE(second.WaitFor("Start your PC download procedure.", 30000)) << second.heard();
    ASSERT_TRUE(second.WaitFor("rz\r", 30000)) << second.heard();  // the sender has begun
  }
  ASSERT_TRUE(WaitingAfresh(host, 30000)) << host.Capture();

  SocketCaller third(port);
  ASSERT_TRUE(third.Connected());
  ASSERT_TRUE(third.WaitFor("G = Goodbye", 40000)) << third.heard() << host.Capture();
  third.Send("G");
  ASSERT_TRUE(third.WaitFor("Are you sure you want to quit?", 30000)) << third.heard();
  third.Send("Y");
  ASSERT_TRUE(third.WaitFor("host session has ended", 30000)) << third.heard();
  // Nothing the host sent came back as a command.
  EXPECT_EQ(host.Capture().find("Paging"), std::string::npos) << host.Capture();
  ASSERT_TRUE(WaitingAfresh(host, 30000)) << host.Capture();
  host.SendKeys({"M-l"});
  ASSERT_TRUE(host.WaitForText("F1=Help", 30000)) << host.Capture();
}

TEST_F(HostE2E, ACallerWhoSaysNothingIsHungUp) {
  int port = FreeTcpPort();
  e2e::TmuxSession host;
  auto options = Options("host", "modem:listen=127.0.0.1:" + std::to_string(port));
  options.env.push_back({"MORDAX_HOST_IDLE", "3"});
  ASSERT_TRUE(host.Start({kMordax}, options));
  Ready(host);
  host.SendKeys({"M-l"});
  ASSERT_TRUE(host.WaitForText("Waiting for next caller", 30000)) << host.Capture();
  SocketCaller silent(port);
  ASSERT_TRUE(silent.Connected());
  ASSERT_TRUE(silent.WaitFor("G = Goodbye", 40000)) << silent.heard() << host.Capture();
  ASSERT_TRUE(silent.WaitFor("No activity", 30000)) << silent.heard();
  EXPECT_TRUE(silent.WaitForClose(30000)) << silent.heard();
  ASSERT_TRUE(WaitingAfresh(host, 30000)) << host.Capture();
  SocketCaller next(port);
  ASSERT_TRUE(next.Connected());
  EXPECT_TRUE(next.WaitFor("G = Goodbye", 40000)) << next.heard() << host.Capture();
}

}  // namespace

namespace {

// A caller that floods the host with bytes it never means as commands.
std::string Junk(size_t n) { return std::string(n, 'j'); }

TEST_F(HostE2E, AFloodingCallerWhoHangsUpLeavesTheHostToTheNextAtOnce) {
  std::ofstream(Files("host") / "PUBLIC.TXT") << "for everyone\r\n";
  int port = FreeTcpPort();
  e2e::TmuxSession host;
  ASSERT_NO_FATAL_FAILURE(StartHost(host, port));
  {
    SocketCaller flood(port);
    ASSERT_NO_FATAL_FAILURE(Greeted(flood, host));
    flood.Send("D");
    ASSERT_TRUE(flood.WaitFor("Which file do you want to download?", 30000)) << flood.heard();
    flood.Send("PUBLIC.TXT\r");
    ASSERT_TRUE(flood.WaitFor("Transfer using which protocol?", 30000)) << flood.heard();
    ASSERT_EQ(flood.Flood(Junk(100000), 30000), 100000u);
  }
  // Each refused byte used to wait for its beep to drain toward the gone line: 15 minutes and more.
  // A caller who comes while the last call is still up is turned away, and calls again.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::unique_ptr<SocketCaller> next;
  bool greeted = false;
  while (!greeted && std::chrono::steady_clock::now() < end) {
    next = std::make_unique<SocketCaller>(port);
    greeted = next->WaitFor("G = Goodbye", 30000);
  }
  ASSERT_TRUE(greeted) << next->heard() << host.Capture();
  next->Send("G");
  EXPECT_TRUE(next->WaitFor("Are you sure you want to quit?", 30000)) << next->heard();
}

TEST_F(HostE2E, TheOperatorsKeysComeBeforeAFloodingCaller) {
  int port = FreeTcpPort();
  e2e::TmuxSession host;
  ASSERT_NO_FATAL_FAILURE(StartHost(host, port));
  SocketCaller flood(port, 4096);
  ASSERT_NO_FATAL_FAILURE(Greeted(flood, host));
  flood.Send("D");
  ASSERT_TRUE(flood.WaitFor("Which file do you want to download?", 30000)) << flood.heard();
  // The caller sends and never reads: the host's echo and beeps back up toward it.
  flood.Flood(Junk(2000000), 5000);
  host.SendKeys({"M-x"});
  EXPECT_TRUE(host.WaitForText("Do you really want to quit?", 15000)) << host.Capture();
  flood.Hangup();
  host.SendKeys({"Y"});
}

}  // namespace

namespace {

TEST_F(HostE2E, APageReachesTheCallerWhileTheOperatorIsPaged) {
  int port = FreeTcpPort();
  e2e::TmuxSession host;
  ASSERT_NO_FATAL_FAILURE(StartHost(host, port));
  SocketCaller caller(port);
  ASSERT_NO_FATAL_FAILURE(Greeted(caller, host));
  const size_t before = caller.heard().size();
  auto start = std::chrono::steady_clock::now();
  caller.Send("P");
  ASSERT_TRUE(caller.WaitFor("Paging...", 30000)) << caller.heard();
  auto took = std::chrono::steady_clock::now() - start;
  // It must not wait for the operator's page to run its course (the menu comes after that).
  EXPECT_LT(took, std::chrono::seconds(8));
  EXPECT_EQ(caller.heard().find("MOrdax Host Commands", before), std::string::npos) << caller.heard().substr(before);
}

}  // namespace
