// Start-up from the command line to the open port, and the ways out.
#include "mordax/app/startup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/serial/lines.h"
#include "platform/serial/pc_hardware.h"
#include "mordax/app/app_objects.h"
#include "mordax/config/config.h"
#include "mordax/config/config_dir.h"
#include "mordax/config/terminal_settings.h"
#include "mordax/app/terminal_emulation.h"
#include "mordax/app/command_line.h"
#include "mordax/app/exit_handler.h"
#include "mordax/ui/input.h"
#include "mordax/ui/support.h"
#include "mordax/xfer/transfer.h"
#include "platform/exit_steps.h"
#include "platform/machine.h"

namespace {

namespace fs = std::filesystem;

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hw_.InstallCom(0).UseLine(com1_.End(0));
    hw_.InstallCom(1).UseLine(com2_.End(0));
    dir_ = fs::temp_directory_path() / ("mordax_start_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    old_ = fs::current_path();
    fs::current_path(dir_);
    ConfigFileName = "MORDAX.DAT";
    m_.pump.Add(&probe_);
    // The user's own configuration directory is never read here.
    for (const char* name : {"XDG_CONFIG_HOME", "HOME"}) {
      const char* v = std::getenv(name);
      saved_env_.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
    }
    ::setenv("XDG_CONFIG_HOME", (dir_ / "xdg").c_str(), 1);
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_env_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    SetConfigDirectory("");
    m_.pump.Remove(&probe_);
    TerminalModem.reset();
    TerminalPort.reset();
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  std::string Sent(MemoryLinePair& line) {
    for (int i = 0; i < 20; ++i) m_.pump.Pump();
    return line.Take(1);
  }
  void WriteSetup(const std::string& name, const Config& c) {
    ASSERT_EQ(WriteConfigFile(name, c), ConfigWriteResult::Ok);
  }
  // Every distinct text row 1 showed while starting.
  std::vector<std::string> messages_;
  struct Probe : plat::IdleSource {
    std::function<void()> f;
    void Service() override { f(); }
  } probe_;
  plat::Machine m_;
  PcHardware hw_{true};
  MemoryLinePair com1_, com2_;
  fs::path dir_, old_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;

 public:
  StartupTest() {
    probe_.f = [this] {
      std::string row = Trim(m_.screen.RowText(0));
      if (!row.empty() && (messages_.empty() || messages_.back() != row)) messages_.push_back(row);
    };
  }
};

TEST_F(StartupTest, NoConfigFileUsesTheDefaultsAndSendsNothing) {
  StartMordax({"/XYZ"});
  EXPECT_EQ(ConfigFileName, "/XYZ");
  ASSERT_TRUE(TerminalPort);
  EXPECT_EQ(TerminalPort->PortComIndex(), 0);
  uint32_t baud = 0;
  uint8_t parity = 9, data = 0, stop = 0;
  TerminalPort->GetLine(baud, parity, data, stop, false);
  EXPECT_EQ(baud, 2400u);
  EXPECT_EQ(parity, 0);
  EXPECT_EQ(data, 8);
  EXPECT_EQ(stop, 1);
  EXPECT_EQ(Sent(com1_), "") << "an empty init string sends nothing, not even a carriage return";
  EXPECT_NE(std::find(messages_.begin(), messages_.end(), "No config file found, using defaults"),
            messages_.end());
  EXPECT_EQ(m_.screen.RowText(0).substr(0, 7), "F1=Help");
  EXPECT_EQ(m_.screen.RowText(21).substr(59, 8), "Ver 2.00") << "the title stays under the status line";
  EXPECT_EQ(DialMode, 1);
  // The transfer commands reach the application's port.
  ASSERT_TRUE(TransferEnv.port);
  EXPECT_EQ(TransferEnv.port(), TerminalPort.get());
}

TEST_F(StartupTest, PortSwitchOverridesTheFileInEitherOrder) {
  Config c = DefaultConfig();
  c.PortIndex = 0;
  c.ModemInit = "ATZ";
  c.BaudRate = 19200;
  WriteSetup("SETUP2.DAT", c);
  for (auto args : {std::vector<std::string>{"/com2", "SETUP2.DAT"}, std::vector<std::string>{"SETUP2.DAT", "/com2"}}) {
    TerminalModem.reset();
    TerminalPort.reset();
    StartMordax(args);
    ASSERT_TRUE(TerminalPort);
    EXPECT_EQ(TerminalPort->PortComIndex(), 1);
    EXPECT_EQ(Sent(com2_), "ATZ\r");
    EXPECT_EQ(Sent(com1_), "");
    EXPECT_EQ(ModemInit, "ATZ");
  }
}

TEST_F(StartupTest, FirstFileWinsAndItsSettingsAreTaken) {
  Config a = DefaultConfig();
  a.TransferDir = "A:\\";
  a.DefaultProtocol = '3';
  a.MouseCR = 1;
  a.DialMode = 2;
  WriteSetup("A.DAT", a);
  Config b = DefaultConfig();
  b.TransferDir = "B:\\";
  WriteSetup("B.DAT", b);
  StartMordax({"A.DAT", "B.DAT"});
  EXPECT_EQ(TransferDir, "A:\\");
  EXPECT_EQ(DefaultProtocol, '3');
  EXPECT_TRUE(MouseCR);
  EXPECT_EQ(DialMode, 2);
  EXPECT_EQ(Sent(com1_), "") << "start-up sends no dial-mode command";
  MouseCR = false;
}

// Without a MORDAX.DAT here, the setup and its companion come from the user's
// configuration directory; one here, or one named, still wins.
TEST_F(StartupTest, SetupComesFromTheUserConfigDirectoryWhenNoneIsHere) {
  struct Case {
    const char* what;
    const char* xdg;          // XDG_CONFIG_HOME, or none
    const char* here;         // a file in the current directory first, or none
    std::vector<std::string> args;
    std::string directory;    // the configuration directory chosen
    int32_t baud;
    Emulation emulation;
  };
  const std::string xdg = (dir_ / "xdg").string(), home_config = (dir_ / "home/.config").string();
  const std::vector<Case> cases = {
      {"XDG", xdg.c_str(), nullptr, {}, xdg + "/mordax", 9600, Emulation::kVt},
      {"HOME without XDG", nullptr, nullptr, {}, home_config + "/mordax", 4800, Emulation::kAnsiBbs},
      {"a relative XDG counts for nothing", "rel", nullptr, {}, home_config + "/mordax", 4800, Emulation::kAnsiBbs},
      {"MORDAX.DAT here wins", xdg.c_str(), "MORDAX.DAT", {}, "", 19200, Emulation::kAnsiBbs},
      {"a phone directory here keeps all here", xdg.c_str(), "MORDAX.PHO", {}, "", 2400, Emulation::kAnsiBbs},
      {"so does a MORDAX.TRM", xdg.c_str(), "MORDAX.TRM", {}, "", 2400, Emulation::kVt},
      {"a named file wins", xdg.c_str(), "OWN.DAT", {"OWN.DAT"}, "", 19200, Emulation::kAnsiBbs},
  };
  Config c = DefaultConfig();
  c.BaudRate = 9600;
  fs::create_directories(dir_ / "xdg/mordax");
  WriteSetup((dir_ / "xdg/mordax/MORDAX.DAT").string(), c);
  ASSERT_TRUE(WriteTerminalSettings((dir_ / "xdg/mordax/MORDAX.TRM").string(), {Emulation::kVt, true, {}}));
  c.BaudRate = 4800;
  fs::create_directories(dir_ / "home/.config/mordax");
  WriteSetup((dir_ / "home/.config/mordax/MORDAX.DAT").string(), c);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    if (k.xdg)
      ::setenv("XDG_CONFIG_HOME", k.xdg, 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
    fs::remove("MORDAX.DAT");
    fs::remove("MORDAX.PHO");
    fs::remove("OWN.DAT");
    fs::remove("MORDAX.TRM");
    if (k.here && std::string(k.here) == "MORDAX.PHO") {
      std::ofstream("MORDAX.PHO") << "\r\n";
    } else if (k.here && std::string(k.here) == "MORDAX.TRM") {
      std::ofstream("MORDAX.TRM") << "EMULATION=VT100\r\n";
    } else if (k.here) {
      Config here = DefaultConfig();
      here.BaudRate = 19200;
      WriteSetup(k.here, here);
    }
    TerminalModem.reset();
    TerminalPort.reset();
    ConfigFileName = "MORDAX.DAT";
    StartMordax(k.args);
    EXPECT_EQ(ConfigDirectory(), k.directory);
    ASSERT_TRUE(TerminalPort);
    uint32_t baud = 0;
    uint8_t parity = 0, data = 0, stop = 0;
    TerminalPort->GetLine(baud, parity, data, stop, false);
    EXPECT_EQ(baud, uint32_t(k.baud));
    EXPECT_EQ(TerminalChoice.emulation, k.emulation);
    ApplyTerminalSettings({});
  }
  // Relative names are taken there; absolute and drive names stand.
  SetConfigDirectory("/cfg");
  EXPECT_EQ(ConfigPath("MORDAX.PHO"), "/cfg/MORDAX.PHO");
  EXPECT_EQ(ConfigPath("/tmp/X.DAT"), "/tmp/X.DAT");
  EXPECT_EQ(ConfigPath("C:\\X.DAT"), "C:\\X.DAT");
  SetConfigDirectory("");
  EXPECT_EQ(ConfigPath("MORDAX.PHO"), "MORDAX.PHO");
}

TEST_F(StartupTest, BadConfigFileEndsWithCode1) {
  std::ofstream("BAD.DAT", std::ios::binary) << std::string(529, '\0');
  EXPECT_EXIT(StartMordax({"BAD.DAT"}), ::testing::ExitedWithCode(1), "");
}

TEST_F(StartupTest, UnopenablePortEndsWithCode1) {
  EXPECT_EXIT(StartMordax({"/COM4"}), ::testing::ExitedWithCode(1), "");
}

TEST_F(StartupTest, UserBreakEndsWith255OnlyWithCheckBreak) {
  StartMordax({"/CHECKBREAK"});
  EXPECT_EXIT(
      {
        plat::RequestBreak();
        KeyWaiting();
      },
      ::testing::ExitedWithCode(255), "");
  CheckBreak = false;
  plat::RequestBreak();
  KeyWaiting();
  EXPECT_FALSE(plat::BreakRequested()) << "without /CHECKBREAK the break is dropped";
}

class ExitHandlerTest : public StartupTest {};

TEST_F(ExitHandlerTest, RunTimeErrorScreen) {
  StartMordax({});
  RunTimeErrorHandler(204, 0x12340056);
  std::vector<std::string> rows;
  probe_.f = [&] {
    if (rows.empty() && !m_.keyboard.HasKey()) {
      for (int r = 0; r < 12; ++r) rows.push_back(m_.screen.RowText(r));
      m_.keyboard.Push('x');
    }
  };
  ExitHandler();
  ASSERT_EQ(rows.size(), 12u);
  EXPECT_EQ(Trim(rows[0]), "A serious error has occurred within Tessvaldrine Link");
  EXPECT_EQ(Trim(rows[1]), "Be sure you have enough memory (360kb free) and a com");
  EXPECT_EQ(rows[2].substr(0, 40), "        port installed in your computer.");
  EXPECT_EQ(Trim(rows[3]) + Trim(rows[4]) + Trim(rows[5]), "");
  EXPECT_EQ(Trim(rows[6]), "Please write the following information down.");
  EXPECT_EQ(Trim(rows[7]), "Then contact Tessvaldrine Technical Support.");
  EXPECT_EQ(rows[10].substr(0, 20), "      Exit Code: 204");
  EXPECT_EQ(rows[11].substr(0, 26), "      Address  : 1234:0056");
  EXPECT_FALSE(TerminalPort);
  EXPECT_FALSE(TerminalModem);
  EXPECT_EQ(m_.screen.RowText(0), std::string(80, ' '));
  EXPECT_EQ(ExitCode, 204) << "the code is kept for the process status";
  ExitCode = 0;
}

TEST_F(ExitHandlerTest, UserBreakScreen) {
  StartMordax({});
  ExitCode = 255;
  std::string row2;
  probe_.f = [&] {
    if (row2.empty()) row2 = Trim(m_.screen.RowText(1));
  };
  m_.sound.ClearPlayed();
  uint64_t t0 = m_.clock->NowMs();
  ExitHandler();
  EXPECT_EQ(row2, "Tessvaldrine Link has been anormally terminated by the user.");
  EXPECT_FALSE(m_.sound.Played().empty()) << "the bell first";
  EXPECT_GE(m_.clock->NowMs() - t0, 1500u);
  EXPECT_FALSE(TerminalPort);
  ExitCode = 0;
}

TEST_F(ExitHandlerTest, NormalEndLeavesACleanScreenAndReleasesThePort) {
  StartMordax({});
  bool closed_capture = false;
  CloseCaptureHook = [&] { closed_capture = true; };
  ExitCode = 0;
  ExitHandler();
  CloseCaptureHook = nullptr;
  EXPECT_TRUE(closed_capture);
  EXPECT_FALSE(TerminalPort);
  for (int r = 0; r < 25; ++r) EXPECT_EQ(m_.screen.RowText(r), std::string(80, ' ')) << r;
  EXPECT_TRUE(m_.screen.CursorVisible());
  EXPECT_EQ(m_.screen.Get(0, 0).attr, 0x07);
}

TEST_F(ExitHandlerTest, ProcessStatusFollowsTheWayOut) {
  // A fatal error and a break are not reported as success.
  EXPECT_EXIT(
      {
        StartMordax({});
        EndMordax(1);
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(
      {
        StartMordax({});
        EndMordax(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
