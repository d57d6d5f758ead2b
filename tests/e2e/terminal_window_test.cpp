// The real mordax binary in windows of several sizes: it runs at 80x24 (the
// status line folded away until the menu bar needs the row), refuses only a
// smaller one, and under the VT emulation its TerminalWindow takes the whole
// window below the status line, the program on the pty seeing each size.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/tmux_session.h"

namespace {

namespace fs = std::filesystem;

const std::string kMordax = TV_BINARY_DIR "/bin/mordax";

class TerminalWindowE2E : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = e2e::MakeTestDir("mordax_window_e2e"); }
  void TearDown() override {
    if (shell_ > 0) {
      kill(-shell_, SIGKILL);
      waitpid(shell_, nullptr, 0);
    }
    e2e::RemoveTestDir(dir_.string());
  }
  void UseVt() { std::ofstream(dir_ / "MORDAX.TRM") << "EMULATION=VT100\r\nCHARSET=UTF-8\r\n"; }
  // A pty line starts in VT unless the setup says otherwise.
  void UseAnsiBbs() { std::ofstream(dir_ / "MORDAX.TRM") << "EMULATION=ANSI-BBS\r\n"; }
  bool Start(e2e::TmuxSession& s, int cols, int rows) {
    e2e::SessionOptions o;
    o.cols = cols;
    o.rows = rows;
    o.dir = dir_.string();
    o.env.push_back({"MORDAX_COM1", "pty:" + (dir_ / "line").string()});
    return s.Start({kMordax}, o);
  }
  void WaitForTerminal(e2e::TmuxSession& s) {
    ASSERT_TRUE(s.WaitForText("Phone number list.", 8000)) << s.Capture();
    ASSERT_TRUE(s.SendKeys({"Escape"}));
  }
  // bash on the pty's slave as its controlling terminal; the size is the one the line was told.
  bool StartShell() {
    const fs::path link = dir_ / "line";
    for (int i = 0; i < 100 && !fs::exists(link); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!fs::exists(link)) return false;
    shell_ = fork();
    if (shell_ == 0) {
      setsid();
      setenv("TERM", "xterm", 1);
      setenv("PS1", "ok> ", 1);
      setenv("INPUTRC", "/dev/null", 1);
      setenv("LANG", "C.UTF-8", 1);
      setenv("HOME", dir_.c_str(), 1);
      execlp("sh", "sh", "-c", "exec <\"$0\" >\"$0\" 2>&1; stty sane; exec bash --norc --noprofile -i", link.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    return shell_ > 0;
  }
  // MORDAX in a window of the size, at its terminal, and bash on its line.
  void StartWithShell(e2e::TmuxSession& s, int cols, int rows) {
    ASSERT_TRUE(Start(s, cols, rows)) << s.last_error();
    WaitForTerminal(s);
    ASSERT_TRUE(StartShell());
    ASSERT_TRUE(s.WaitForText("ok>", 8000)) << s.Capture();
  }
  // Polls until the pane has count lines that are line.
  static bool WaitForLines(e2e::TmuxSession& s, const std::string& line, int count) {
    for (int i = 0; i < 100; ++i) {
      int seen = 0;
      for (const std::string& l : s.Lines()) seen += l == line;
      if (seen >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  fs::path dir_;
  pid_t shell_ = -1;
};

TEST_F(TerminalWindowE2E, RunsAt80x24WithTheStatusLineFoldedAway) {
  e2e::TmuxSession s;
  ASSERT_NO_FATAL_FAILURE(StartWithShell(s, 80, 24));
  ASSERT_TRUE(s.SendText("stty size\r"));
  // The designed 24-row TerminalWindow fills the terminal: the host is told 24x80.
  ASSERT_TRUE(s.WaitForText("24 80", 5000)) << s.Capture();
  std::string screen = s.Capture();
  EXPECT_EQ(screen.find("please make it"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("F10=Menu"), std::string::npos) << "the status line folds away\n" << screen;
  // The menu bar takes the row while it is open.
  ASSERT_TRUE(s.SendKeys({"F10"}));
  ASSERT_TRUE(s.WaitForText("DialList", 5000)) << s.Capture();
  EXPECT_NE(s.Lines()[0].find("DialList"), std::string::npos) << s.Capture();
  ASSERT_TRUE(s.SendKeys({"Escape"}));
  s.Kill();
}

TEST_F(TerminalWindowE2E, ASmallerTerminalIsToldTheSizeItNeeds) {
  e2e::TmuxSession s;
  ASSERT_TRUE(Start(s, 80, 23)) << s.last_error();
  EXPECT_TRUE(s.WaitForText("please make it at least 80x24", 8000)) << s.Capture();
  ASSERT_TRUE(s.Resize(80, 24));
  EXPECT_TRUE(s.WaitForText("Phone number list.", 8000)) << s.Capture();
  s.Kill();
}

// Under ANSI-BBS the screen stays the designed 80x25 in a larger window, the host told 24x80.
TEST_F(TerminalWindowE2E, AnsiBbsKeepsTheDesignedScreenInALargeWindow) {
  e2e::TmuxSession s;
  UseAnsiBbs();
  ASSERT_NO_FATAL_FAILURE(StartWithShell(s, 132, 40));
  ASSERT_TRUE(s.WaitForText("F10=Menu", 5000)) << s.Capture();
  ASSERT_TRUE(s.SendText("stty size\r"));
  ASSERT_TRUE(s.WaitForText("24 80", 5000)) << s.Capture();
  const auto lines = s.Lines();
  ASSERT_GE(lines.size(), 1u);
  EXPECT_LE(lines[0].size(), 80u) << lines[0];
  s.Kill();
}

TEST_F(TerminalWindowE2E, VtWindowTakesTheWindowAndFollowsAResize) {
  UseVt();
  e2e::TmuxSession s;
  ASSERT_NO_FATAL_FAILURE(StartWithShell(s, 132, 40));
  ASSERT_TRUE(s.WaitForText("F10=Menu", 5000)) << s.Capture();
  ASSERT_TRUE(s.SendText("stty size\r"));
  ASSERT_TRUE(s.WaitForText("39 132", 5000)) << s.Capture();
  // Text as wide as the window, on the window's last row.
  ASSERT_TRUE(s.SendText("clear; printf '\\033[39;1H%0132d' 7\r"));
  ASSERT_TRUE(s.WaitForText(std::string(131, '0') + "7", 5000)) << s.Capture();
  // The prompt after it scrolled the whole 39-row window up by one.
  EXPECT_EQ(s.Lines().at(38), std::string(131, '0') + "7") << s.Capture();
  EXPECT_EQ(s.Lines().at(39), "ok>") << s.Capture();
  // A program on the line is sent SIGWINCH with each new size.
  ASSERT_TRUE(s.SendText("clear; bash -c 'trap \"stty size\" WINCH; while :; do sleep 0.1; done'\r"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(s.Resize(100, 30));
  ASSERT_TRUE(s.WaitForText("29 100", 5000)) << s.Capture();
  ASSERT_TRUE(s.Resize(80, 24));
  ASSERT_TRUE(s.WaitForText("24 80", 5000)) << s.Capture();
  ASSERT_TRUE(s.Resize(100, 30));
  ASSERT_TRUE(WaitForLines(s, "29 100", 2)) << s.Capture();
  ASSERT_TRUE(s.SendKeys({"C-c"}));
  ASSERT_TRUE(s.SendText("stty size\r"));
  ASSERT_TRUE(s.WaitForText("ok> stty size\n29 100", 5000)) << s.Capture();
  ASSERT_TRUE(s.WaitForText("F10=Menu", 5000)) << s.Capture();
  s.Kill();
}

// What scrolled off the top is read back with Shift-PgUp and found with "/";
// another key brings the live screen back and goes to the host.
TEST_F(TerminalWindowE2E, ScrollbackPagesBackAndFinds) {
  UseVt();
  e2e::TmuxSession s;
  ASSERT_NO_FATAL_FAILURE(StartWithShell(s, 80, 24));
  ASSERT_TRUE(s.SendText("seq -f 'line %g' 300\r"));
  ASSERT_TRUE(s.WaitForText("line 300\n", 5000)) << s.Capture();
  ASSERT_TRUE(s.SendKeys({"S-PPage"}));
  ASSERT_TRUE(s.WaitForText("Scrollback:", 5000)) << s.Capture();
  std::string screen = s.Capture();
  EXPECT_NE(screen.find("line 260\n"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("line 300"), std::string::npos) << screen;
  ASSERT_TRUE(s.SendKeys({"S-PPage"}));
  ASSERT_TRUE(s.WaitForText("line 240\n", 5000)) << s.Capture();
  ASSERT_TRUE(s.SendText("/"));
  ASSERT_TRUE(s.WaitForText("Find in the scrollback:", 5000)) << s.Capture();
  ASSERT_TRUE(s.SendText("line 42\r"));
  ASSERT_TRUE(s.WaitForText("line 42\nline 43\n", 5000)) << s.Capture();
  EXPECT_EQ(s.Lines().at(1), "line 42") << s.Capture();
  // A typed key: the live screen, and the key reaches bash.
  ASSERT_TRUE(s.SendText("x"));
  ASSERT_TRUE(s.WaitForText("ok> x", 5000)) << s.Capture();
  EXPECT_EQ(s.Capture().find("Scrollback:"), std::string::npos) << s.Capture();
  EXPECT_NE(s.Capture().find("line 300\n"), std::string::npos) << s.Capture();
  s.Kill();
}

// With the commands behind Ctrl-A every key reaches the host: htop quits on
// its F10; Ctrl-A twice is readline's Ctrl-A; Ctrl-A then F1 or x are MORDAX's.
TEST_F(TerminalWindowE2E, CommandsBehindThePrefixLeaveEveryKeyToTheHost) {
  if (!e2e::HaveProgram("htop")) GTEST_SKIP() << "htop is not installed (scripts/setup.sh installs it)";
  std::ofstream(dir_ / "MORDAX.TRM") << "EMULATION=VT100\r\nCHARSET=UTF-8\r\nCOMMAND-PREFIX=CTRL-A\r\n";
  e2e::TmuxSession s;
  ASSERT_NO_FATAL_FAILURE(StartWithShell(s, 100, 30));
  ASSERT_TRUE(s.WaitForText("Ctrl-A F10=Menu", 5000)) << s.Capture();
  ASSERT_TRUE(s.SendText("htop\r"));
  ASSERT_TRUE(s.WaitForText("F10Quit", 8000)) << s.Capture();
  ASSERT_TRUE(s.SendKeys({"F10"}));
  ASSERT_TRUE(s.WaitForText("ok> htop\nok>", 8000)) << "htop must have taken its F10\n" << s.Capture();
  EXPECT_EQ(s.Capture().find("DialList"), std::string::npos) << s.Capture();

  ASSERT_TRUE(s.SendText("echo b"));
  ASSERT_TRUE(s.SendKeys({"C-a"}));
  ASSERT_TRUE(s.SendKeys({"C-a"}));
  ASSERT_TRUE(s.SendText("#\r"));
  ASSERT_TRUE(s.WaitForText("ok> #echo b\nok>", 5000)) << s.Capture();

  ASSERT_TRUE(s.SendKeys({"C-a"}));
  ASSERT_TRUE(s.SendKeys({"F1"}));
  ASSERT_TRUE(s.WaitForText("Commands: Ctrl-A, then the key", 5000)) << s.Capture();
  ASSERT_TRUE(s.SendKeys({"Escape"}));
  ASSERT_TRUE(s.SendKeys({"C-a"}));
  ASSERT_TRUE(s.SendText("x"));
  ASSERT_TRUE(s.WaitForText("Do you really want to quit?", 5000)) << s.Capture();
  ASSERT_TRUE(s.SendText("Y"));
  ASSERT_TRUE(s.WaitForText("Do you want to hang up?", 5000)) << s.Capture();  // the pty has a carrier
  ASSERT_TRUE(s.SendText("N"));
  EXPECT_TRUE(s.WaitForExit(8000).has_value()) << s.Capture();
}

// A host that asks for the mouse gets the clicks in the TerminalWindow, at
// its own coordinates: mc's key bar opens its menu and quits.
TEST_F(TerminalWindowE2E, McTakesMouseClicks) {
  if (!e2e::HaveProgram("mc")) GTEST_SKIP() << "mc is not installed (scripts/setup.sh installs it)";
  UseVt();
  e2e::TmuxSession s;
  ASSERT_NO_FATAL_FAILURE(StartWithShell(s, 100, 30));
  ASSERT_TRUE(s.SendText("mc -u\r"));
  ASSERT_TRUE(s.WaitForText("10Quit", 15000)) << s.Capture();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // The user's terminal's report of a left click on a word of the last row (SGR, 1-based pane cells).
  auto click = [&](const std::string& word) {
    const auto lines = s.Lines();
    if (lines.size() != 30u || lines[29].find(word) == std::string::npos) return false;
    const std::string at = ";" + std::to_string(lines[29].find(word) + 2) + ";30";
    return s.SendText("\x1b[<0" + at + "M\x1b[<0" + at + "m");
  };
  ASSERT_TRUE(click("PullDn")) << s.Capture();
  ASSERT_TRUE(s.WaitForText("Options", 5000)) << "mc's menu opens\n" << s.Capture();
  ASSERT_TRUE(s.SendKeys({"Escape"}));
  ASSERT_TRUE(s.SendKeys({"Escape"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(click("Quit")) << s.Capture();
  ASSERT_TRUE(s.WaitForText("\nok>\n", 8000)) << "mc has quit: a new prompt\n" << s.Capture();
  s.Kill();
}

// The host's window title is the user's terminal's while MORDAX runs; the
// terminal's own comes back when it ends.
TEST_F(TerminalWindowE2E, TheHostsTitleIsShownAndPutBack) {
  UseVt();
  e2e::TmuxSession s;
  ASSERT_NO_FATAL_FAILURE(StartWithShell(s, 80, 24));
  const std::string own = s.Format("#{pane_title}");
  ASSERT_TRUE(s.SendText("printf '\\033]2;remote: build log\\007'\r"));
  std::string title;
  for (int i = 0; i < 100 && (title = s.Format("#{pane_title}")) != "remote: build log"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(title, "remote: build log");
  ASSERT_TRUE(s.SendKeys({"M-x"}));
  ASSERT_TRUE(s.WaitForText("Do you really want to quit?", 5000)) << s.Capture();
  ASSERT_TRUE(s.SendText("Y"));
  ASSERT_TRUE(s.WaitForText("Do you want to hang up?", 5000)) << s.Capture();
  ASSERT_TRUE(s.SendText("N"));
  ASSERT_TRUE(s.WaitForExit(8000).has_value()) << s.Capture();
  EXPECT_EQ(s.Format("#{pane_title}"), own);
}

// A paste from the user's terminal goes to the host in the bracketed-paste
// marks bash asked for: its line end does not run the first line.
TEST_F(TerminalWindowE2E, APasteReachesTheHostInItsMarks) {
  UseVt();
  e2e::TmuxSession s;
  ASSERT_NO_FATAL_FAILURE(StartWithShell(s, 80, 24));
  const std::string tmux = "tmux -L " + s.socket_name();
  ASSERT_EQ(std::system((tmux + " set-buffer -- \"$(printf 'echo pasted-$((6*7))\\necho second')\"").c_str()), 0);
  ASSERT_EQ(std::system((tmux + " paste-buffer -p -t main").c_str()), 0);
  ASSERT_TRUE(s.WaitForText("echo second", 5000)) << s.Capture();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(s.Capture().find("pasted-42"), std::string::npos) << "nothing runs before Enter\n" << s.Capture();
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.WaitForText("pasted-42\nsecond", 5000)) << s.Capture();
  s.Kill();
}

// A drag with the left button copies what it covers to the clipboard through
// the user's terminal (OSC 52: here tmux's buffer); the text stays as it was.
TEST_F(TerminalWindowE2E, ADragCopiesToTheClipboard) {
  UseVt();
  e2e::TmuxSession s;
  ASSERT_NO_FATAL_FAILURE(StartWithShell(s, 80, 24));
  const std::string tmux = "tmux -L " + s.socket_name();
  ASSERT_EQ(std::system((tmux + " set -g set-clipboard on").c_str()), 0);
  ASSERT_TRUE(s.SendText("clear; printf 'first line here\\nsecond line\\n'\r"));
  ASSERT_TRUE(s.WaitForText("first line here\nsecond line\n", 5000)) << s.Capture();
  const auto lines = s.Lines();
  int row = 0;
  while (row < static_cast<int>(lines.size()) && lines[static_cast<size_t>(row)] != "first line here") ++row;
  ASSERT_LT(row, static_cast<int>(lines.size())) << s.Capture();
  // From "line" on the first row to "second" on the next (1-based pane cells).
  const std::string from = ";7;" + std::to_string(row + 1), to = ";6;" + std::to_string(row + 2);
  ASSERT_TRUE(s.SendText("\x1b[<0" + from + "M\x1b[<32;10;" + std::to_string(row + 1) + "M\x1b[<32" + to + "M"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(s.SendText("\x1b[<0" + to + "m"));
  std::string copied;
  for (int i = 0; i < 100; ++i) {
    copied = e2e::CommandOutput(tmux + " show-buffer 2>/dev/null");
    if (!copied.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(copied, "line here\nsecond");
  EXPECT_EQ(s.Lines().at(static_cast<size_t>(row)), "first line here") << s.Capture();
  s.Kill();
}

// Over telnet the host hears each size by NAWS: a real telnet server (run as
// inetd runs it) whose program says its size at the start and on each SIGWINCH.
TEST_F(TerminalWindowE2E, TelnetHostsAreToldEachSize) {
  const char* telnetd = "/usr/sbin/telnetd";
  if (access(telnetd, X_OK) != 0) GTEST_SKIP() << "no telnetd (scripts/setup.sh installs inetutils-telnetd)";
  UseVt();
  const fs::path script = dir_ / "sizes.sh";
  std::ofstream(script) << "#!/bin/sh\ntrap 'echo \"size $(stty size)\"' WINCH\necho \"size $(stty size)\"\n"
                           "while :; do sleep 0.1; done\n";
  fs::permissions(script, fs::perms::owner_all);
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  e2e::TmuxSession s;
  e2e::SessionOptions o;
  o.cols = 132;
  o.rows = 40;
  o.dir = dir_.string();
  o.env.push_back({"MORDAX_COM1", "telnet:127.0.0.1:" + std::to_string(ntohs(a.sin_port))});
  ASSERT_TRUE(s.Start({kMordax}, o)) << s.last_error();
  pollfd p{listener, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1) << "MORDAX did not connect\n" << s.Capture();
  const int connection = ::accept(listener, nullptr, nullptr);
  ::close(listener);
  ASSERT_GE(connection, 0);
  shell_ = fork();
  if (shell_ == 0) {
    setpgid(0, 0);
    for (int fd = 0; fd < 3; ++fd) dup2(connection, fd);
    execl(telnetd, telnetd, "-h", "-E", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(connection);
  WaitForTerminal(s);
  ASSERT_TRUE(s.WaitForText("size 39 132", 8000)) << s.Capture();
  ASSERT_TRUE(s.Resize(100, 30));
  ASSERT_TRUE(s.WaitForText("size 29 100", 8000)) << s.Capture();
  s.Kill();
}

// Over SSH the session's pty follows the window: OpenSSH's sshd on a port
// the system chose, a key login, and the shell's stty after a resize.
TEST_F(TerminalWindowE2E, SshSessionsFollowEachSize) {
  const char* sshd = "/usr/sbin/sshd";
  if (access(sshd, X_OK) != 0) GTEST_SKIP() << "no OpenSSH server (scripts/setup.sh installs openssh-server)";
  UseVt();
  const passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  fs::create_directories(dir_ / "home/.ssh");
  const std::string keygen = "ssh-keygen -q -t ed25519 -N '' -f ";
  ASSERT_EQ(std::system((keygen + (dir_ / "host_key").string()).c_str()), 0);
  ASSERT_EQ(std::system((keygen + (dir_ / "home/.ssh/id_ed25519").string()).c_str()), 0);
  fs::copy_file(dir_ / "home/.ssh/id_ed25519.pub", dir_ / "authorized_keys");
  if (getuid() == 0) fs::create_directories("/run/sshd");
  // sshd listens on what the system gives it: a socket of ours passed as inetd would, one connection.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  std::ofstream(dir_ / "sshd_config") << "HostKey " << (dir_ / "host_key").string() << "\nAuthorizedKeysFile "
                                      << (dir_ / "authorized_keys").string()
                                      << "\nStrictModes no\nUsePAM no\nPasswordAuthentication no\n"
                                         "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n"
                                         "PrintMotd no\nPrintLastLog no\n";
  e2e::TmuxSession s;
  e2e::SessionOptions o;
  o.cols = 132;
  o.rows = 40;
  o.dir = dir_.string();
  o.env.push_back({"HOME", (dir_ / "home").string()});
  o.env.push_back({"SSH_AUTH_SOCK", ""});
  o.env.push_back({"MORDAX_COM1", "ssh:" + std::string(pw->pw_name) + "@127.0.0.1:" + std::to_string(ntohs(a.sin_port))});
  ASSERT_TRUE(s.Start({kMordax}, o)) << s.last_error();
  pollfd p{listener, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1) << "MORDAX did not connect\n" << s.Capture();
  const int connection = ::accept(listener, nullptr, nullptr);
  ::close(listener);
  ASSERT_GE(connection, 0);
  shell_ = fork();
  if (shell_ == 0) {
    setpgid(0, 0);
    dup2(connection, 0);
    dup2(connection, 1);
    const std::string log = (dir_ / "sshd.log").string();
    execl(sshd, sshd, "-i", "-e", "-f", (dir_ / "sshd_config").c_str(), "-E", log.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(connection);
  const bool asked = s.WaitForText("is not known yet", 10000);
  if (asked) {
    ASSERT_TRUE(s.SendText("y"));
  }
  if (!asked || !s.WaitForText("Phone number list.", 10000)) {
    // As another user than root, sshd may refuse to run or to log in.
    if (getuid() != 0) GTEST_SKIP() << "sshd would not log this user in: " << e2e::Slurp((dir_ / "sshd.log").string());
    FAIL() << s.Capture() << e2e::Slurp((dir_ / "sshd.log").string());
  }
  ASSERT_TRUE(s.SendKeys({"Escape"}));
  ASSERT_TRUE(s.WaitForText("F10=Menu", 8000)) << s.Capture();
  ASSERT_TRUE(s.SendText("PS1='ok> '; stty size\r"));
  ASSERT_TRUE(s.WaitForText("\n39 132", 8000)) << s.Capture();
  ASSERT_TRUE(s.Resize(100, 30));
  // tmux passes a resize on in its own time: ask until the shell sees it.
  bool seen = false;
  for (int i = 0; i < 20 && !seen; ++i) {
    ASSERT_TRUE(s.SendText("clear; stty size\r"));
    seen = s.WaitForText("\n29 100", 500);
  }
  EXPECT_TRUE(seen) << s.Capture();
  s.Kill();
}

}  // namespace
