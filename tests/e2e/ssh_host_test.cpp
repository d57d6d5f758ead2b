// MORDAX as an SSH user meets it, against a real OpenSSH server on the
// loopback: the host-key and password questions asked from wherever the line
// is opened (the port's own mapping, ATDT on the built-in modem, the phone
// directory) and shown whole, the end of a session said and connected again,
// a declined key that leaves the program running, and the terminal type the
// host is told; and the type a real telnet server is told.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iomanip>
#include <string>
#include <vector>

#include "support/sshd_server.h"
#include "support/tmux_session.h"

namespace {

const std::string kMordax = TV_BINARY_DIR "/bin/mordax";

class SshHostE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = e2e::MakeTestDir("ssh_e2e");
    if (!e2e::HaveProgram("infocmp")) GTEST_SKIP() << "no infocmp (ncurses-bin)";
  }
  void TearDown() override { e2e::RemoveTestDir(dir_); }

  void StartServer() {
    std::string why;
    if (!server_.Start(why)) {
      if (why.rfind("skip", 0) == 0) GTEST_SKIP() << why;
      FAIL() << why;
    }
  }
  // MORDAX with its HOME where the server's user key is; COM1 mapped to com1 (empty: the built-in modem).
  void StartMordax(e2e::TmuxSession& s, const std::string& com1) {
    e2e::SessionOptions o;
    o.dir = dir_;
    o.env.push_back({"MORDAX_LOCK_DIR", dir_});
    o.env.push_back({"HOME", server_.home()});
    o.env.push_back({"SSH_AUTH_SOCK", ""});
    if (!com1.empty()) o.env.push_back({"MORDAX_COM1", com1});
    ASSERT_TRUE(s.Start({kMordax}, o)) << s.last_error();
  }
  void LeaveTitle(e2e::TmuxSession& s) {
    ASSERT_TRUE(s.WaitForText("Phone number list.", 20000)) << s.Capture();
    ASSERT_TRUE(s.SendKeys({"Escape"}));
    ASSERT_TRUE(s.WaitForText("F10=Menu", 8000)) << s.Capture();
  }
  // The message line (row 1) once it holds text.
  std::string MessageLineWith(e2e::TmuxSession& s, const std::string& text, int timeout_ms = 20000) {
    if (!s.WaitForText(text, timeout_ms)) return "";
    auto lines = s.Lines();
    return lines.empty() ? "" : lines[0];
  }
  // Answers the unknown-host question, checking it is shown whole.
  void TrustHostKey(e2e::TmuxSession& s, const std::string& answer) {
    ASSERT_TRUE(s.WaitForText("Trust it?", 20000)) << s.Capture();
    const std::string screen = s.Capture();
    EXPECT_NE(screen.find("SHA256:"), std::string::npos) << screen;
    EXPECT_NE(screen.find("127.0.0.1:" + std::to_string(server_.port())), std::string::npos)
        << "the host is named\n" << screen;
    EXPECT_NE(screen.find("Trust it? [N]"), std::string::npos) << "the default is seen\n" << screen;
    ASSERT_TRUE(s.SendText(answer));
  }
  // Esc until the menus are gone, and not once more (it would reach the host).
  void LeaveMenus(e2e::TmuxSession& s) {
    for (int i = 0; i < 5; ++i) {
      // A menu reopened after a choice is gone for a moment.
      if (!s.WaitForText("DialList", 1500)) return;
      std::string before = s.Capture();
      ASSERT_TRUE(s.SendKeys({"Escape"}));
      for (int waited = 0; waited < 3000 && s.Capture() == before; waited += 50) usleep(50000);
    }
  }
  // Runs a command at the remote shell and waits for its mark.
  void Remote(e2e::TmuxSession& s, const std::string& command, const std::string& mark) {
    ASSERT_TRUE(s.SendText(command + "\r"));
    ASSERT_TRUE(s.WaitForText(mark, 15000)) << s.Capture() << "\n" << server_.Log();
  }

  std::string dir_;
  e2e::SshdServer server_;
};

// The host-key question used to be asked inside the modem's poll, where no
// key was ever read: MORDAX froze until kill -9.
TEST_F(SshHostE2E, AtdtSshOnTheBuiltInModemAsksTheHostKeyAndLogsIn) {
  StartServer();
  e2e::TmuxSession s;
  StartMordax(s, "");
  LeaveTitle(s);
  ASSERT_TRUE(s.SendText("ATDT " + server_.Address() + "\r"));
  TrustHostKey(s, "Y");
  // A modem line keeps ANSI-BBS: the host is told a type its terminfo knows.
  Remote(s, "infocmp >/dev/null && echo \"T=$TERM K=$((40+2))\"", "K=42");
  EXPECT_NE(s.Capture().find("T=ansi K=42"), std::string::npos) << s.Capture();
  s.Kill();
}

// A termination signal while the question waits inside the modem is acted on.
TEST_F(SshHostE2E, ATermSignalAtTheHostKeyQuestionEndsTheProgram) {
  StartServer();
  e2e::TmuxSession s;
  StartMordax(s, "");
  LeaveTitle(s);
  ASSERT_TRUE(s.SendText("ATDT " + server_.Address() + "\r"));
  ASSERT_TRUE(s.WaitForText("Trust it?", 20000)) << s.Capture();
  const pid_t mordax = s.FindProgram("mordax");
  ASSERT_GT(mordax, 0);
  ASSERT_EQ(::kill(mordax, SIGTERM), 0);
  EXPECT_EQ(s.WaitForExit(10000), 128 + SIGTERM) << s.Capture();
}

// The same question while the dialer waits for the call and a script then
// logs on: the phone directory's entry dials ssh: on the built-in modem.
TEST_F(SshHostE2E, ThePhoneDirectoryDialsSshAndItsScriptRuns) {
  StartServer();
  const std::string number = "ssh:localhost:" + std::to_string(server_.port());  // the user: ours
  ASSERT_LE(number.size(), 19u) << "the directory's number field";
  std::ofstream(dir_ + "/MORDAX.PHO", std::ios::binary)
      << std::left << std::setw(30) << "Test host by SSH" << ' ' << std::setw(19) << number << ' '
      << std::setw(6) << "2400" << ' ' << "8N1" << ' ' << std::setw(12) << "LOGON" << "\r\n";
  std::ofstream(dir_ + "/LOGON.SCR", std::ios::binary) << "WAITFOR # \r\nSENDTXT echo \"S=$((6*7))\"\r\n";
  e2e::TmuxSession s;
  StartMordax(s, "");
  LeaveTitle(s);
  ASSERT_TRUE(s.SendKeys({"M-d"}));
  ASSERT_TRUE(s.WaitForText(" Phone Number Selection ")) << s.Capture();
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.WaitForText("Trust it?", 20000)) << s.Capture();
  ASSERT_TRUE(s.SendText("Y"));
  ASSERT_TRUE(s.WaitForText("S=42", 20000)) << s.Capture() << "\n" << server_.Log();
  s.Kill();
}

TEST_F(SshHostE2E, AnEndedSessionIsToldAndConnectsAgain) {
  StartServer();
  e2e::TmuxSession s;
  StartMordax(s, server_.Address());
  TrustHostKey(s, "Y");
  LeaveTitle(s);
  // An ssh: line without a saved choice runs the VT emulation, and tells the host so.
  Remote(s, "echo \"T=$TERM R=$((6*7))\"", "R=42");
  EXPECT_NE(s.Capture().find("T=xterm R=42"), std::string::npos) << s.Capture();

  // Setup / Emulation opens on the choice in force: Enter keeps it.
  ASSERT_TRUE(s.SendKeys({"F10"}));
  ASSERT_TRUE(s.WaitForText("Phone number list.")) << s.Capture();
  ASSERT_TRUE(s.SendText("S"));
  ASSERT_TRUE(s.WaitForText("Emulation")) << s.Capture();
  ASSERT_TRUE(s.SendText("E"));
  ASSERT_TRUE(s.WaitForText("VT100/xterm CP437")) << s.Capture();
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.WaitForText("ANSI-BBS for bulletin boards")) << s.Capture();
  EXPECT_EQ(s.Capture().find("keeps TERM"), std::string::npos) << "the emulation changed\n" << s.Capture();
  // Another one: the live session keeps what it was told, and the user hears so.
  ASSERT_TRUE(s.SendText("E"));
  ASSERT_TRUE(s.WaitForText("VT100/xterm CP437")) << s.Capture();
  ASSERT_TRUE(s.SendText("A"));
  ASSERT_TRUE(s.WaitForText("ANSI-BBS for bulletin boards")) << s.Capture();
  EXPECT_EQ(s.Capture().find("keeps TERM"), std::string::npos) << "said under the menu\n" << s.Capture();
  LeaveMenus(s);
  ASSERT_TRUE(s.WaitForText("The host keeps TERM=xterm until the next connection.")) << s.Capture();
  ASSERT_TRUE(s.SendText("exit\r"));
  const std::string told = MessageLineWith(s, "Connection closed by " + server_.Address());
  EXPECT_NE(told.find("Alt-D connects again."), std::string::npos) << s.Capture();

  // Alt-D connects again, without asking of a key now known; the new session hears the new type.
  ASSERT_TRUE(s.SendKeys({"M-d"}));
  Remote(s, "echo \"T=$TERM again $((2+3))\"", "again 5");
  EXPECT_NE(s.Capture().find("T=ansi again 5"), std::string::npos) << s.Capture();
  EXPECT_EQ(s.Capture().find("Trust it?"), std::string::npos) << s.Capture();
  s.Kill();
}

TEST_F(SshHostE2E, ADeclinedHostKeyLeavesThePortClosedAndRuns) {
  StartServer();
  e2e::TmuxSession s;
  StartMordax(s, server_.Address());
  TrustHostKey(s, "N");
  ASSERT_TRUE(s.WaitForText("Phone number list.", 20000)) << s.Capture();
  ASSERT_TRUE(s.SendKeys({"Escape"}));
  const std::string told = MessageLineWith(s, "not trusted", 10000);
  EXPECT_NE(told.find("127.0.0.1:" + std::to_string(server_.port())), std::string::npos) << s.Capture();
  EXPECT_NE(told.find("Alt-D connects again."), std::string::npos) << s.Capture();
  EXPECT_FALSE(s.Dead()) << s.Capture();

  // Setup / Com Port / Com1 opens it again and asks again.
  ASSERT_TRUE(s.SendKeys({"F10"}));
  ASSERT_TRUE(s.WaitForText("Phone number list.")) << s.Capture();
  ASSERT_TRUE(s.SendText("S"));
  ASSERT_TRUE(s.WaitForText("Com Port")) << s.Capture();
  ASSERT_TRUE(s.SendText("C"));
  ASSERT_TRUE(s.WaitForText("Com1")) << s.Capture();
  ASSERT_TRUE(s.SendText("1"));
  TrustHostKey(s, "Y");
  LeaveMenus(s);
  ASSERT_TRUE(s.WaitForText("F10=Menu")) << s.Capture();
  Remote(s, "echo \"open $((3+4))\"", "open 7");
  s.Kill();
}

TEST_F(SshHostE2E, AWrongPasswordIsSaidToBeRefused) {
  server_.WithoutUserKey();
  StartServer();
  e2e::TmuxSession s;
  StartMordax(s, server_.Address());
  TrustHostKey(s, "Y");
  ASSERT_TRUE(s.WaitForText("Password for", 20000)) << s.Capture();
  ASSERT_TRUE(s.SendText("not-the-password\r"));
  ASSERT_TRUE(s.WaitForText("refused", 20000)) << s.Capture();
  EXPECT_NE(s.Capture().find("Password for"), std::string::npos) << "asked again\n" << s.Capture();
  EXPECT_EQ(s.Capture().find("not-the-password"), std::string::npos) << s.Capture();
  s.Kill();
}

// A telnet board under ANSI-BBS is told "ANSI": inetutils' telnetd makes it
// the shell's TERM, one that terminfo knows.
TEST_F(SshHostE2E, ATelnetServerIsToldAnsi) {
  if (!e2e::HaveProgram("socat") || ::access("/usr/sbin/telnetd", X_OK) != 0)
    GTEST_SKIP() << "no socat or telnetd (scripts/setup.sh installs socat and inetutils-telnetd)";
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(probe);
  const std::string port = std::to_string(ntohs(a.sin_port));
  // The server: a shell without a login, for this loopback port and this test only.
  pid_t server = ::fork();
  if (server == 0) {
    ::setsid();
    const std::string listen = "TCP-LISTEN:" + port + ",bind=127.0.0.1,reuseaddr,fork";
    ::execlp("socat", "socat", listen.c_str(), "EXEC:/usr/sbin/telnetd -h -E /bin/sh", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  struct Stop {
    pid_t pid;
    ~Stop() {
      ::kill(-pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  } stop{server};
  usleep(300000);  // socat listening
  e2e::TmuxSession s;
  StartMordax(s, "telnet:127.0.0.1:" + port);
  LeaveTitle(s);
  Remote(s, "infocmp >/dev/null && echo \"T=$TERM K=$((40+2))\"", "K=42");
  EXPECT_NE(s.Capture().find("T=ansi K=42"), std::string::npos) << s.Capture();
  s.Kill();
}

}  // namespace
