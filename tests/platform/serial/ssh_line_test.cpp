// SSH as a line against a real OpenSSH server that the test starts on
// 127.0.0.1 with its own host key, a test user key and a test-only
// sshd_config on a free port: the unknown-host question, a login and a
// command run in a pty of the terminal's type and size, a passphrase asked
// for, a refused key, a changed host key refused, and a host that stops
// reading while the terminal writes on.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine.h"
#include "platform/serial/hayes_modem.h"
#include "platform/serial/line_terminal.h"
#include "platform/serial/lines.h"
#include "support/line_driving.h"

namespace fs = std::filesystem;

namespace {

using line_driving::ReadUntil;
using line_driving::Type;

const char* const kSshd = "/usr/sbin/sshd";

int Shell(const std::string& command) { return std::system(command.c_str()); }

uint16_t FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// The server's per-connection processes below the listening one: the ones
// that read the connection (not the shell they run, whose job control would
// take a stop as the user's).
std::vector<pid_t> ConnectionProcesses(pid_t server) {
  std::vector<std::pair<pid_t, pid_t>> parent_of;  // pid, ppid
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    size_t close = text.rfind(')');
    if (close == std::string::npos || text.compare(0, close, name + " (sshd") != 0) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    parent_of.emplace_back(std::stoi(name), ppid);
  }
  std::vector<pid_t> found{server};
  for (size_t i = 0; i < found.size(); ++i)
    for (const auto& [pid, ppid] : parent_of)
      if (ppid == found[i]) found.push_back(pid);
  found.erase(found.begin());
  return found;
}

// Stops a host's server, so that nothing reads its end of the connection,
// and always lets them go on: when released, when destroyed (a failed
// assertion), or after a while of its own (a test stuck inside a call).
class StoppedHost {
 public:
  StoppedHost(pid_t server, std::chrono::seconds give_up) : pids_(ConnectionProcesses(server)) {
    for (pid_t p : pids_) kill(p, SIGSTOP);
    watchdog_ = std::thread([this, give_up] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!released_cv_.wait_for(lock, give_up, [this] { return released_; })) timed_out_ = true;
      ContinueLocked();
    });
  }
  ~StoppedHost() {
    Release();
    watchdog_.join();
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    ContinueLocked();
    released_cv_.notify_all();
  }
  size_t Count() const { return pids_.size(); }
  bool TimedOut() const { return timed_out_; }

 private:
  void ContinueLocked() {
    if (continued_) return;
    for (pid_t p : pids_) kill(p, SIGCONT);
    continued_ = true;
  }
  std::vector<pid_t> pids_;
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false, continued_ = false;
  std::atomic<bool> timed_out_{false};
  std::thread watchdog_;
};

struct SshLineTest : testing::Test {
  plat::Machine machine{std::make_unique<plat::RealClock>()};  // the built-in modem's clock
  fs::path dir;
  std::string user;
  uint16_t port = 0;
  pid_t sshd = -1;
  std::vector<std::string> questions;
  std::vector<std::string> secrets_asked;
  bool trust = true;
  std::string passphrase;
  std::string old_home;

  void SetUp() override {
    if (access(kSshd, X_OK) != 0) GTEST_SKIP() << "no OpenSSH server (scripts/setup.sh installs openssh-server)";
    char tmpl[] = "/tmp/sshline-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    user = pw->pw_name;
    fs::create_directories(dir / "home/.ssh");
    // The server's own host key, and the user's key that it accepts.
    ASSERT_EQ(Shell("ssh-keygen -q -t ed25519 -N '' -f " + (dir / "host_key").string()), 0);
    ASSERT_EQ(Shell("ssh-keygen -q -t ed25519 -N '' -f " + (dir / "home/.ssh/id_ed25519").string()), 0);
    fs::copy_file(dir / "home/.ssh/id_ed25519.pub", dir / "authorized_keys");
    if (getuid() == 0) fs::create_directories("/run/sshd");  // the server's privilege-separation directory
    old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", (dir / "home").c_str(), 1);
    unsetenv("SSH_AUTH_SOCK");
    SetLinePrompts({[this](const std::string& q) {
                      questions.push_back(q);
                      return trust;
                    },
                    [this](const std::string& prompt, std::string& secret) {
                      secrets_asked.push_back(prompt);
                      secret = passphrase;
                      return !passphrase.empty();
                    }});
    SetLineTerminal({"xterm", 80, 24});
    StartServer(dir / "host_key");
    if (IsSkipped()) return;
  }

  void TearDown() override {
    StopServer();
    SetLinePrompts({});
    SetLineTerminal({});
    if (!old_home.empty()) setenv("HOME", old_home.c_str(), 1);
    if (!dir.empty()) fs::remove_all(dir);
  }

  void StartServer(const fs::path& host_key) {
    port = FreePort();
    std::ofstream conf(dir / "sshd_config");
    conf << "Port " << port << "\nListenAddress 127.0.0.1\nHostKey " << host_key.string()
         << "\nAuthorizedKeysFile " << (dir / "authorized_keys").string()
         << "\nPidFile " << (dir / "sshd.pid").string()
         << "\nStrictModes no\nUsePAM no\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
            "PermitRootLogin prohibit-password\nPrintMotd no\nPrintLastLog no\nAcceptEnv none\n";
    conf.close();
    sshd = fork();
    if (sshd == 0) {
      std::string log = (dir / "sshd.log").string();
      execl(kSshd, kSshd, "-D", "-e", "-f", (dir / "sshd_config").c_str(), "-E", log.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    // Listening once a connection is taken.
    for (int i = 0; i < 100; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(port);
      bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ::close(fd);
      if (up) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (getuid() != 0) GTEST_SKIP() << "sshd would not start for this user: " << Log();
    FAIL() << "sshd did not start: " << Log();
  }

  void StopServer() {
    if (sshd > 0) {
      kill(sshd, SIGTERM);
      waitpid(sshd, nullptr, 0);
      sshd = -1;
    }
  }

  std::string Log() {
    std::ifstream in(dir / "sshd.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::unique_ptr<LineBackend> Line(std::string& error) {
    return CreateLineBackend("ssh:" + user + "@127.0.0.1:" + std::to_string(port), 0, error);
  }

};

TEST_F(SshLineTest, UnknownHostIsAskedThenALoginRunsACommand) {
  std::string error;
  auto line = Line(error);
  ASSERT_TRUE(line) << error;
  ASSERT_TRUE(line->Open(error)) << error << "\n" << Log();
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_NE(questions[0].find("127.0.0.1:" + std::to_string(port) + " is not known yet. Its key is SHA256:"),
            std::string::npos)
      << questions[0];
  EXPECT_TRUE(secrets_asked.empty()) << "the key has no passphrase";
  EXPECT_TRUE(line->ModemStatus() & kLineDcd);
  Type(*line, "echo \"T=$TERM S=$(stty size) R=$((6*7))\"; exit\n");
  std::string out = ReadUntil(*line, "R=42");
  EXPECT_NE(out.find("T=xterm S=24 80 R=42"), std::string::npos) << out;
  ReadUntil(*line, "\x01", 3000);  // the shell ends: the carrier drops
  EXPECT_FALSE(line->ModemStatus() & kLineDcd);
  EXPECT_TRUE(line->Ended()) << "an ended session can be connected again";
  EXPECT_EQ(line->EndReason(), "") << "the host ended it";
  line->Close();

  // Known now: no question the second time; the same line connects again.
  std::ifstream known(dir / "home/.ssh/known_hosts");
  std::string recorded((std::istreambuf_iterator<char>(known)), {});
  EXPECT_NE(recorded.find("[127.0.0.1]:" + std::to_string(port)), std::string::npos) << recorded;
  ASSERT_TRUE(line->Open(error)) << error;
  EXPECT_EQ(questions.size(), 1u);
  EXPECT_FALSE(line->Ended());
  EXPECT_TRUE(line->ModemStatus() & kLineDcd);
}

TEST_F(SshLineTest, AnUntrustedHostIsNotConnected) {
  trust = false;
  std::string error;
  auto line = Line(error);
  // The port stays open, unconnected, to be connected again; the program goes on.
  EXPECT_TRUE(line->Open(error)) << error;
  EXPECT_EQ(questions.size(), 1u);
  EXPECT_TRUE(line->Ended());
  EXPECT_FALSE(line->ModemStatus() & kLineDcd);
  EXPECT_NE(line->EndReason().find("not trusted"), std::string::npos) << line->EndReason();
  EXPECT_FALSE(fs::exists(dir / "home/.ssh/known_hosts"));
  // Asked again when it connects again.
  trust = true;
  line->Close();
  ASSERT_TRUE(line->Open(error)) << error;
  EXPECT_EQ(questions.size(), 2u);
  EXPECT_FALSE(line->Ended());
  EXPECT_TRUE(line->ModemStatus() & kLineDcd);
}

TEST_F(SshLineTest, AChangedHostKeyIsRefused) {
  std::string error;
  ASSERT_TRUE(Line(error)->Open(error)) << error;
  // The same address with another key: the host was replaced, or someone is in between.
  StopServer();
  ASSERT_EQ(Shell("ssh-keygen -q -t ed25519 -N '' -f " + (dir / "other_key").string()), 0);
  uint16_t old_port = port;
  StartServer(dir / "other_key");
  // The changed key must be seen on the address known_hosts has.
  std::ifstream in(dir / "home/.ssh/known_hosts");
  std::string known((std::istreambuf_iterator<char>(in)), {});
  in.close();
  const std::string from = "[127.0.0.1]:" + std::to_string(old_port), to = "[127.0.0.1]:" + std::to_string(port);
  known.replace(known.find(from), from.size(), to);
  std::ofstream(dir / "home/.ssh/known_hosts") << known;
  questions.clear();
  auto line = Line(error);
  EXPECT_FALSE(line->Open(error));
  EXPECT_TRUE(questions.empty()) << "a changed key is never asked about";
  EXPECT_NE(error.find("HOST KEY CHANGED"), std::string::npos) << error;
  EXPECT_NE(error.find("SHA256:"), std::string::npos) << error;
}

TEST_F(SshLineTest, AKeyWithAPassphraseAsksForIt) {
  ASSERT_EQ(Shell("ssh-keygen -q -p -P '' -N 'open sesame' -f " + (dir / "home/.ssh/id_ed25519").string() +
                  " >/dev/null"),
            0);
  std::string error;
  passphrase = "wrong";
  trust = true;
  auto refused = Line(error);
  EXPECT_TRUE(refused->Open(error)) << error;
  EXPECT_FALSE(secrets_asked.empty());
  EXPECT_TRUE(refused->Ended());
  EXPECT_NE(refused->EndReason().find("did not accept the login"), std::string::npos) << refused->EndReason();
  passphrase = "open sesame";
  secrets_asked.clear();
  auto line = Line(error);
  ASSERT_TRUE(line->Open(error)) << error << "\n" << Log();
  ASSERT_FALSE(secrets_asked.empty());
  EXPECT_NE(secrets_asked[0].find("Passphrase"), std::string::npos) << secrets_asked[0];
}

// The built-in modem dials SSH as it dials telnet: ATDT ssh:user@host:port.
TEST_F(SshLineTest, BuiltInModemDialsSsh) {
  std::string error;
  auto backend = MakeHayesModemLine("", error);
  ASSERT_TRUE(backend) << error;
  ASSERT_TRUE(backend->Open(error)) << error;
  backend->SetModemControl(kLineDtr | kLineRts);
  backend->SetLineFormat(9600, 0x03);
  Type(*backend, "ATE0DT ssh:" + user + "@127.0.0.1:" + std::to_string(port) + "\r");
  std::string got = ReadUntil(*backend, "CONNECT");
  ASSERT_NE(got.find("CONNECT"), std::string::npos) << got << "\n" << Log();
  EXPECT_EQ(questions.size(), 1u) << "the unknown host was asked about";
  Type(*backend, "echo \"via=$((40+2))\"\n");
  EXPECT_NE(ReadUntil(*backend, "via=42").find("via=42"), std::string::npos);
  backend->Close();

  // A refused host key: the reason, then NO CARRIER.
  trust = false;
  fs::remove(dir / "home/.ssh/known_hosts");
  ASSERT_TRUE(backend->Open(error)) << error;
  backend->SetModemControl(kLineDtr | kLineRts);
  Type(*backend, "ATE0DTssh:" + user + "@127.0.0.1:" + std::to_string(port) + "\r");
  got = ReadUntil(*backend, "NO CARRIER");
  EXPECT_NE(got.find("not trusted"), std::string::npos) << got;
  EXPECT_NE(got.find("NO CARRIER"), std::string::npos) << got;
}

// A host that stops reading its socket, while its window still has room: the
// terminal's writes never wait for it, what they take stays bounded, and
// once the host reads again everything written arrives.
TEST_F(SshLineTest, AHostThatStopsReadingNeverHoldsAWrite) {
  std::string error;
  // Loopback's buffers grow past the host's 2 MB window and would hide the
  // wait; a socket sized as on a network link keeps them smaller than it.
  int fd = ConnectTcp("127.0.0.1", port, 5000, error);
  ASSERT_GE(fd, 0) << error;
  int send_buffer = 65536;
  ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer), 0);
  auto line = std::make_unique<SshLine>(SshAddress{user, "127.0.0.1", port}, fd);
  ASSERT_TRUE(line->Open(error)) << error << "\n" << Log();
  constexpr size_t kFlood = 3'000'000;
  Type(*line, "stty raw -echo; echo ready=$((1+1)); head -c " + std::to_string(kFlood) +
                  " >/dev/null; stty sane; echo got=$((6*7))\n");
  ASSERT_NE(ReadUntil(*line, "ready=2").find("ready=2"), std::string::npos);

  const std::vector<uint8_t> block(size_t{1} << 20, 'x');  // a caller may offer a lot at once
  size_t taken = 0;
  auto longest = std::chrono::steady_clock::duration::zero();
  // The program's idle step: poll the line, then move what it takes.
  auto pump = [&](std::chrono::milliseconds for_how_long) {
    auto end = std::chrono::steady_clock::now() + for_how_long;
    while (std::chrono::steady_clock::now() < end && taken < kFlood) {
      std::vector<pollfd> fds;
      line->CollectFds(fds, true);
      int wait = line->NextDeadlineMs();
      ::poll(fds.data(), fds.size(), wait < 0 || wait > 20 ? 20 : wait);
      line->Service();
      uint8_t in[4096];
      while (line->Read(in, sizeof in) > 0) {
      }
      auto start = std::chrono::steady_clock::now();
      taken += line->Write(block.data(), std::min(block.size(), kFlood - taken));
      longest = std::max(longest, std::chrono::steady_clock::now() - start);
    }
  };
  {
    StoppedHost host(sshd, std::chrono::seconds(8));
    ASSERT_GE(host.Count(), 1u) << "the server's connection processes";
    pump(std::chrono::milliseconds(3000));
    EXPECT_FALSE(host.TimedOut()) << "a write waited for the stopped host";
    EXPECT_LT(longest, std::chrono::seconds(1)) << "one write held the terminal";
    // The kernel's buffers and a little of libssh's, far short of the 2 MB window.
    EXPECT_LT(taken, size_t{768} << 10) << "taken while the host read nothing";
    EXPECT_EQ(line->Fault(), LineFault::kNone);
    // What libssh holds for the host is waited for even when the UART has nothing more.
    std::vector<pollfd> fds;
    line->CollectFds(fds, false);
    ASSERT_EQ(fds.size(), 1u);
    EXPECT_TRUE(fds[0].events & POLLOUT);
    host.Release();
  }
  // The host reads again: the rest goes, and all of it arrived.
  pump(std::chrono::milliseconds(60000));
  EXPECT_EQ(taken, kFlood);
  std::string out = ReadUntil(*line, "got=42", 20000);
  EXPECT_NE(out.find("got=42"), std::string::npos)
      << out.size() << " bytes came back, ending: " << out.substr(out.size() - std::min<size_t>(out.size(), 200));
  EXPECT_TRUE(line->ModemStatus() & kLineDcd);

  // Hanging up on a host that reads nothing does not wait for it either.
  StoppedHost host(sshd, std::chrono::seconds(8));
  taken = 0;
  pump(std::chrono::milliseconds(1000));
  auto start = std::chrono::steady_clock::now();
  line->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_FALSE(host.TimedOut());
}

TEST(SshAddress, Forms) {
  struct Case {
    const char* text;
    bool ok;
    const char* user;
    const char* host;
    uint16_t port;
  } cases[] = {
      {"me@host", true, "me", "host", 22},         {"me@host:2222", true, "me", "host", 2222},
      {"host", true, "", "host", 22},              {"me@[::1]:2200", true, "me", "::1", 2200},
      {"me@host:0", false, "", "", 0},             {"me@host:x", false, "", "", 0},
      {"@host", false, "", "", 0},                 {"me@", false, "", "", 0},
  };
  for (const Case& c : cases) {
    SshAddress a;
    std::string error;
    EXPECT_EQ(ParseSshAddress(c.text, a, error), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_FALSE(error.empty()) << c.text;
      continue;
    }
    EXPECT_EQ(a.user, c.user) << c.text;
    EXPECT_EQ(a.host, c.host) << c.text;
    EXPECT_EQ(a.port, c.port) << c.text;
  }
}

}  // namespace

// A new window size reaches the session's pty as a window change: the shell sees it.
TEST_F(SshLineTest, AWindowChangeReachesTheSessionsPty) {
  std::string error;
  auto line = Line(error);
  ASSERT_TRUE(line) << error;
  ASSERT_TRUE(line->Open(error)) << error << "\n" << Log();
  SetLineTerminal({"xterm", 132, 39});
  line->WindowSizeChanged();
  Type(*line, "echo \"S=$(stty size) R=$((6*7))\"\n");
  std::string out = ReadUntil(*line, "R=42");
  EXPECT_NE(out.find("S=39 132 R=42"), std::string::npos) << out;
  SetLineTerminal({"xterm", 100, 29});
  line->WindowSizeChanged();
  Type(*line, "echo \"S=$(stty size) R=$((6*8))\"; exit\n");
  out = ReadUntil(*line, "R=48");
  EXPECT_NE(out.find("S=29 100 R=48"), std::string::npos) << out;
  line->Close();
}
