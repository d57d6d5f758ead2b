// The terminal window's size told to the far side of each line that can be
// told: a pty's window size (the program on it gets SIGWINCH), and telnet
// NAWS to a real telnet server (inetutils telnetd, run as inetd runs it),
// whose program sees the size with stty. SSH's window change is in ssh_line_test.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/serial/line_terminal.h"
#include "platform/serial/lines.h"
#include "support/line_driving.h"

namespace fs = std::filesystem;

namespace {

using line_driving::ReadUntil;

struct WindowSizeTest : testing::Test {
  void TearDown() override { SetLineTerminal({}); }
};

winsize SlaveSize(const std::string& slave) {
  winsize ws{};
  int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
  if (fd >= 0) {
    ::ioctl(fd, TIOCGWINSZ, &ws);
    ::close(fd);
  }
  return ws;
}

TEST_F(WindowSizeTest, APtyTakesEachNewSize) {
  SetLineTerminal({"xterm", 132, 39});
  PtyLine line(0);
  std::string error;
  ASSERT_TRUE(line.Open(error)) << error;
  winsize ws = SlaveSize(line.slave_path());
  EXPECT_EQ(ws.ws_row, 39);
  EXPECT_EQ(ws.ws_col, 132);
  SetLineTerminal({"xterm", 100, 29});
  line.WindowSizeChanged();
  ws = SlaveSize(line.slave_path());
  EXPECT_EQ(ws.ws_row, 29);
  EXPECT_EQ(ws.ws_col, 100);
  line.Close();
}

// A listening socket on a loopback port the system chose; -1 when none.
int LoopbackListener(uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  port = ntohs(a.sin_port);
  return fd;
}

TEST_F(WindowSizeTest, TelnetTellsTheServerEachSizeByNaws) {
  const char* telnetd = "/usr/sbin/telnetd";
  if (access(telnetd, X_OK) != 0) GTEST_SKIP() << "no telnetd (scripts/setup.sh installs inetutils-telnetd)";
  char tmpl[] = "/tmp/naws-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  fs::path dir = tmpl;
  // The program the server runs in place of a login: it says its size at the start and on each SIGWINCH.
  const fs::path script = dir / "sizes.sh";
  std::ofstream(script) << "#!/bin/sh\ntrap 'echo \"size $(stty size)\"' WINCH\necho \"size $(stty size)\"\n"
                           "while :; do sleep 0.1; done\n";
  fs::permissions(script, fs::perms::owner_all);
  // The server as inetd runs it: on the accepted connection, a port the system chose.
  uint16_t port = 0;
  const int listener = LoopbackListener(port);
  ASSERT_GE(listener, 0);
  SetLineTerminal({"xterm", 80, 24});
  TcpLine line("127.0.0.1", port, true);
  std::string error;
  ASSERT_TRUE(line.Open(error)) << error;
  int connection = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(connection, 0);
  pid_t server = fork();
  if (server == 0) {
    setpgid(0, 0);
    for (int fd = 0; fd < 3; ++fd) dup2(connection, fd);
    execl(telnetd, telnetd, "-h", "-E", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(connection);
  ::close(listener);
  std::string got = ReadUntil(line, "size 24 80");
  EXPECT_NE(got.find("size 24 80"), std::string::npos) << got;
  SetLineTerminal({"xterm", 132, 39});
  line.WindowSizeChanged();
  got = ReadUntil(line, "size 39 132");
  EXPECT_NE(got.find("size 39 132"), std::string::npos) << got;
  SetLineTerminal({"xterm", 100, 29});
  line.WindowSizeChanged();
  got = ReadUntil(line, "size 29 100");
  EXPECT_NE(got.find("size 29 100"), std::string::npos) << got;
  line.Close();
  kill(-server, SIGKILL);
  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
  fs::remove_all(dir);
}

// A raw TCP line has nobody to tell: nothing is sent.
TEST_F(WindowSizeTest, ARawTcpLineSendsNothing) {
  uint16_t port = 0;
  const int listener = LoopbackListener(port);
  ASSERT_GE(listener, 0);
  TcpLine line("127.0.0.1", port, false);
  std::string error;
  ASSERT_TRUE(line.Open(error)) << error;
  int peer = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  SetLineTerminal({"xterm", 132, 39});
  line.WindowSizeChanged();
  pollfd p{peer, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 200), 0) << "a raw line must carry only the user's bytes";
  line.Close();
  ::close(peer);
  ::close(listener);
}

}  // namespace
