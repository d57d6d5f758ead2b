// Alt-D end to end in-process: the phone directory names 127.0.0.1:PORT, COM1
// is unmapped and so the built-in modem, which dials a local TCP server; the
// entry's autologon script answers the server's login prompt.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/support/key_script.h"
#include "platform/serial/pc_hardware.h"
#include "mordax/comm/uart.h"
#include "mordax/dial/dialer.h"
#include "mordax/dial/phone_directory.h"
#include "mordax/app/app_objects.h"
#include "mordax/app/menu_tree.h"
#include "mordax/app/port_handlers.h"
#include "mordax/app/terminal_loop.h"
#include "mordax/ui/input.h"
#include "mordax/ui/text_window.h"
#include "mordax/ui/window_stack.h"
#include "platform/keyboard.h"
#include "platform/machine.h"

namespace fs = std::filesystem;

namespace {

// A BBS on 127.0.0.1 that greets, asks "login:" and keeps what it gets.
class LoginServer : public plat::IdleSource {
 public:
  LoginServer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 1) != 0) return;
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~LoginServer() override {
    if (conn_ >= 0) ::close(conn_);
    if (listen_ >= 0) ::close(listen_);
  }
  void Service() override {
    if (conn_ < 0) {
      conn_ = ::accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (conn_ >= 0) {
        const char hello[] = "Welcome to the test board\r\nlogin:";
        (void)!::write(conn_, hello, sizeof hello - 1);
      }
      return;
    }
    char buf[256];
    ssize_t n = ::read(conn_, buf, sizeof buf);
    if (n > 0) got.append(buf, size_t(n));
  }
  uint16_t port = 0;
  std::string got;

 private:
  int listen_ = -1, conn_ = -1;
};

class DialSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("MORDAX_COM1");
    hw_ = std::make_unique<PcHardware>();
    InitUartLayer();
    char tmpl[] = "/tmp/mordax_dial_session_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_ = fs::current_path();
    fs::current_path(dir_);
    ResetWindowStack();
    FullScreenWindow();
    MouseInUse = false;
    DialMode = 0;
    TerminalPort = OpenTerminalPort(0, 2400, ParityNone, 8, 1, 0, false, DefaultPortOptions);
    ASSERT_TRUE(TerminalPort);
    CreateTerminalModem();
    Terminal() = TerminalHooks{};
    SetHotKeyCommand(32, nullptr);  // the hot keys outlive the test
    InstallMenuAndDialCommands();
    ASSERT_TRUE(StartTerminal());
    m_.pump.Add(&server_);
  }
  void TearDown() override {
    m_.pump.Remove(&server_);
    TerminalModem.reset();
    TerminalPort.reset();
    CloseAllPorts();
    hw_.reset();
    Terminal() = TerminalHooks{};
    SetHotKeyCommand(32, nullptr);
    fs::current_path(old_);
    fs::remove_all(dir_);
  }

  plat::Machine m_{std::make_unique<plat::RealClock>()};
  std::unique_ptr<PcHardware> hw_;
  LoginServer server_;
  KeyScript keys_{m_};
  fs::path dir_, old_;
};

TEST_F(DialSessionTest, AltDDialsTheBuiltInModemAndTheScriptLogsIn) {
  ASSERT_NE(server_.port, 0);
  std::string number = "127.0.0.1:" + std::to_string(server_.port);
  std::ofstream("MORDAX.PHO", std::ios::binary)
      << LineFromForm({"Local test board", number, "2400", "8", "N", "1", "LOGIN"}) << "\r\n";
  std::ofstream("LOGIN.SCR", std::ios::binary) << "WAITFOR login:\r\nSENDTXT guest\r\n";
  keys_.Keys({plat::key::Enter});
  ASSERT_TRUE(RunHotKey(32));  // Alt-D
  EXPECT_TRUE(DialedFlag);
  // What the script sent reaches the server (bounded wait for the last bytes).
  for (int i = 0; i < 200 && server_.got.find("guest\r") == std::string::npos; ++i) m_.pump.Idle(10);
  EXPECT_NE(server_.got.find("guest\r"), std::string::npos) << server_.got;
  // The WAITFOR showed what it consumed on the terminal screen.
  bool shown = false;
  for (int r = 0; r < 25; ++r) shown |= m_.screen.RowText(r).find("Welcome to the test board") != std::string::npos;
  EXPECT_TRUE(shown);
  EXPECT_EQ(keys_.Starved(), 0);
}

}  // namespace
