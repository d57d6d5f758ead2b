// The real mordax binary under tmux: the menu bar that start-up opens, a
// setup change through it, and Alt-D dialing a local TCP board through the
// built-in modem with the entry's autologon script.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "support/tmux_session.h"

namespace {

namespace fs = std::filesystem;

const std::string kMordax = TV_BINARY_DIR "/bin/mordax";

std::string Pad(std::string s, size_t n) {
  s.resize(n, ' ');
  return s;
}

class MenuDialE2E : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = e2e::MakeTestDir("mordax_menu_e2e"); }
  void TearDown() override { e2e::RemoveTestDir(dir_.string()); }
  e2e::SessionOptions Options() {
    e2e::SessionOptions o;
    o.dir = dir_.string();
    o.env = {{"MORDAX_COM1", "modem"}};
    return o;
  }
  fs::path dir_;
};

TEST_F(MenuDialE2E, StartUpMenuBaudRateAndDisplaySetup) {
  e2e::TmuxSession s;
  ASSERT_TRUE(s.Start({kMordax}, Options())) << s.last_error();
  ASSERT_TRUE(s.WaitForText("Phone number list.  Select a number from this list to dial.", 8000)) << s.Capture();
  EXPECT_NE(s.Capture().find("Tessvaldrine Link"), std::string::npos);
  ASSERT_TRUE(s.SendText("SB"));
  ASSERT_TRUE(s.WaitForText("115200")) << s.Capture();
  ASSERT_TRUE(s.SendText("5"));  // 57600; the menu comes back on "Baud rate"
  ASSERT_TRUE(s.WaitForText("Set the default baud rate.")) << s.Capture();
  ASSERT_TRUE(s.SendText("D"));
  ASSERT_TRUE(s.WaitForText("Baud rate      57600")) << s.Capture();
  ASSERT_TRUE(s.SendKeys({"Escape"}));
  ASSERT_TRUE(s.WaitForText("Show the current communications settings.")) << s.Capture();
  ASSERT_TRUE(s.SendKeys({"Escape"}));
  ASSERT_TRUE(s.SendKeys({"Escape"}));
  ASSERT_TRUE(s.SendKeys({"Escape"}));
  ASSERT_TRUE(s.WaitForText("F10=Menu")) << s.Capture();
  // F10 opens it again on DialList.
  ASSERT_TRUE(s.SendKeys({"F10"}));
  ASSERT_TRUE(s.WaitForText("Phone number list.")) << s.Capture();
  ASSERT_TRUE(s.SendText("Q"));
  ASSERT_TRUE(s.WaitForText("Do you really want to quit? ")) << s.Capture();
  ASSERT_TRUE(s.SendText("Y"));
  EXPECT_EQ(s.WaitForExit(5000), 0);
}

TEST_F(MenuDialE2E, AltDDialsTheBuiltInModemAndTheScriptLogsIn) {
  int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(server, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(server, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string number = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));

  std::ofstream(dir_ / "MORDAX.PHO", std::ios::binary)
      << Pad("Local test board", 30) << ' ' << Pad(number, 19) << ' ' << Pad("2400", 6) << ' ' << "8N1"
      << ' ' << Pad("LOGIN", 12) << "\r\n";
  std::ofstream(dir_ / "LOGIN.SCR", std::ios::binary) << "WAITFOR login:\r\nSENDTXT guest\r\n";

  // The board: greets, asks for the login and keeps what comes, for at most 20 s.
  std::mutex mu;
  std::string got;
  std::atomic<bool> stop{false};
  std::thread board([&] {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    pollfd p{server, POLLIN, 0};
    int conn = -1;
    while (!stop && std::chrono::steady_clock::now() < until) {
      if (conn < 0) {
        if (::poll(&p, 1, 50) > 0) {
          conn = ::accept(server, nullptr, nullptr);
          const char hello[] = "Welcome to the test board\r\nlogin:";
          (void)!::write(conn, hello, sizeof hello - 1);
        }
        continue;
      }
      pollfd c{conn, POLLIN, 0};
      if (::poll(&c, 1, 50) <= 0) continue;
      char buf[256];
      ssize_t n = ::read(conn, buf, sizeof buf);
      if (n <= 0) break;
      std::lock_guard<std::mutex> lock(mu);
      got.append(buf, size_t(n));
    }
    if (conn >= 0) ::close(conn);
  });

  e2e::TmuxSession s;
  ASSERT_TRUE(s.Start({kMordax}, Options())) << s.last_error();
  ASSERT_TRUE(s.WaitForText("Phone number list.", 8000)) << s.Capture();
  ASSERT_TRUE(s.SendKeys({"Escape"}));
  ASSERT_TRUE(s.WaitForText("F10=Menu")) << s.Capture();
  ASSERT_TRUE(s.SendKeys({"M-d"}));
  ASSERT_TRUE(s.WaitForText(" Phone Number Selection ")) << s.Capture();
  EXPECT_NE(s.Capture().find("Local test board"), std::string::npos);
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  EXPECT_TRUE(s.WaitForText("Welcome to the test board", 10000)) << s.Capture();
  bool logged_in = false;
  for (int i = 0; i < 200 && !logged_in; ++i) {
    {
      std::lock_guard<std::mutex> lock(mu);
      logged_in = got.find("guest\r") != std::string::npos;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(logged_in);
  stop = true;
  board.join();
  ::close(server);
  s.Kill();
}

}  // namespace

namespace {

// The phone-entry form in a real terminal: F10 saves it (a terminal cannot type Ctrl-Enter).
TEST_F(MenuDialE2E, PhoneEntryFormSavesWithF10) {
  e2e::TmuxSession s;
  ASSERT_TRUE(s.Start({kMordax}, Options())) << s.last_error();
  ASSERT_TRUE(s.WaitForText("Phone number list.", 8000)) << s.Capture();
  ASSERT_TRUE(s.SendKeys({"Enter"}));  // DialList opens the directory
  ASSERT_TRUE(s.WaitForText("Phone Number Selection", 5000)) << s.Capture();
  ASSERT_TRUE(s.SendKeys({"F9"}));
  ASSERT_TRUE(s.WaitForText("Press F10 or CTRL-Enter to save changes", 5000)) << s.Capture();
  ASSERT_TRUE(s.SendText("Lighthouse BBS"));
  ASSERT_TRUE(s.SendKeys({"F10"}));
  ASSERT_TRUE(s.WaitForText("Phone Number Selection", 5000)) << s.Capture();
  // No MORDAX.DAT or MORDAX.PHO here: it goes to the user's configuration directory.
  std::string saved;
  for (int waited = 0; waited < 5000 && saved.find("Lighthouse BBS") == std::string::npos; waited += 50) {
    std::ifstream f(dir_ / ".config" / "mordax" / "MORDAX.PHO");
    saved.assign(std::istreambuf_iterator<char>(f), {});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(saved.rfind("Lighthouse BBS", 0), 0u) << saved;
  EXPECT_EQ(saved.find("was not found"), std::string::npos) << saved;
  EXPECT_FALSE(fs::exists(dir_ / "MORDAX.PHO"));
}

// Without a MORDAX.DAT in the current directory the setup is saved to
// ~/.config/mordax (XDG_CONFIG_HOME empty), F2 says so, and the next start
// reads it from there; a MORDAX.DAT put in the current directory then wins.
TEST_F(MenuDialE2E, SetupIsKeptInTheUserConfigDirectory) {
  auto options = Options();
  fs::create_directories(dir_ / "home");
  options.env.push_back({"HOME", (dir_ / "home").string()});
  options.env.push_back({"XDG_CONFIG_HOME", ""});
  const fs::path kept = dir_ / "home" / ".config" / "mordax";
  {
    e2e::TmuxSession s;
    ASSERT_TRUE(s.Start({kMordax}, options)) << s.last_error();
    ASSERT_TRUE(s.WaitForText("Phone number list.", 8000)) << s.Capture();
    ASSERT_TRUE(s.SendText("SB"));
    ASSERT_TRUE(s.WaitForText("115200")) << s.Capture();
    ASSERT_TRUE(s.SendText("5"));  // 57600
    ASSERT_TRUE(s.WaitForText("Set the default baud rate.")) << s.Capture();
    ASSERT_TRUE(s.SendText("S"));
    ASSERT_TRUE(s.WaitForText("Enter name of file to save config: MORDAX.DAT")) << s.Capture();
    ASSERT_TRUE(s.SendKeys({"Enter"}));
    for (int i = 0; i < 100 && !fs::exists(kept / "MORDAX.TRM"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(fs::exists(kept / "MORDAX.DAT"));
    EXPECT_TRUE(fs::exists(kept / "MORDAX.TRM"));
    EXPECT_FALSE(fs::exists(dir_ / "MORDAX.DAT"));
    ASSERT_TRUE(s.SendText("D"));
    ASSERT_TRUE(s.WaitForText("Setup files in ~/.config/mordax")) << s.Capture();
    s.Kill();
  }
  {
    e2e::TmuxSession s;
    ASSERT_TRUE(s.Start({kMordax}, options)) << s.last_error();
    ASSERT_TRUE(s.WaitForText("Phone number list.", 8000)) << s.Capture();
    ASSERT_TRUE(s.SendText("SD"));
    ASSERT_TRUE(s.WaitForText("Baud rate      57600")) << s.Capture();
    s.Kill();
  }
  ASSERT_EQ(std::system(("cp '" + (kept / "MORDAX.DAT").string() + "' '" + (dir_ / "MORDAX.DAT").string() + "'").c_str()), 0);
  {
    // One here: it is read, and F2 names this directory.
    std::fstream f(dir_ / "MORDAX.DAT", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(3);
    const char baud[4] = {char(0x80), 0x25, 0, 0};  // 9600
    f.write(baud, 4);
  }
  e2e::TmuxSession s;
  ASSERT_TRUE(s.Start({kMordax}, options)) << s.last_error();
  ASSERT_TRUE(s.WaitForText("Phone number list.", 8000)) << s.Capture();
  ASSERT_TRUE(s.SendText("SD"));
  ASSERT_TRUE(s.WaitForText("Baud rate      9600")) << s.Capture();
  EXPECT_TRUE(s.WaitForText("Setup files in " + dir_.string().substr(0, 40))) << s.Capture();
  s.Kill();
}

}  // namespace
