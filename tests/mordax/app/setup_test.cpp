// Save setup, Load setup and Display setup on a running terminal.
#include "mordax/app/setup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "mordax/comm/uart.h"
#include "mordax/app/app_objects.h"
#include "mordax/app/terminal_emulation.h"
#include "mordax/app/terminal_loop.h"
#include "mordax/ui/support.h"
#include "mordax/ui/window_stack.h"
#include "mordax/xfer/kermit.h"
#include "support/terminal_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace plat::key;

class SetupTest : public TerminalFixture {
 protected:
  void SetUp() override {
    TerminalFixture::SetUp();
    dir_ = fs::temp_directory_path() / ("mordax_setup_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    old_ = fs::current_path();
    fs::current_path(dir_);
    ForgetSetupNames();
    TransferDir = "C:\\MORDAX\\FILES";
    DefaultProtocol = '5';
    ModemInit = "";
    DialMode = 1;
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
    TerminalFixture::TearDown();
  }
  void Type(const std::string& s) {
    for (char c : s) m_.keyboard.Push(static_cast<uint8_t>(c));
  }
  std::vector<std::string> DisplayedLines() {
    std::vector<std::string> rows;
    OnFirstWait(
        [&] {
          for (int r = 4; r <= 23; ++r) rows.push_back(Row(r).substr(2, 75));
        },
        Esc);
    DisplaySetup();
    return rows;
  }
  fs::path dir_, old_;
};

TEST_F(SetupTest, DisplaySetupShowsTheRunningSettings) {
  std::vector<std::string> rows = DisplayedLines();
  ASSERT_EQ(rows.size(), 20u);
  EXPECT_NE(rows[0].find(" Current Configuration "), std::string::npos);
  EXPECT_NE(rows[19].find(" Press ESC "), std::string::npos);
  auto line = [&](int n) { return Trim(rows[n].substr(1, 73)); };
  EXPECT_EQ(line(1), "");
  EXPECT_EQ(line(2), "ANSI                   On");
  EXPECT_EQ(line(3), "Echo                   Off");
  EXPECT_EQ(line(4), "Convert CR to CR/LF    Off");
  EXPECT_EQ(line(5), "Hardware flow control  Off");
  EXPECT_EQ(line(6), "Software flow control  Off");
  EXPECT_EQ(line(7), "Modem dialing          Tone");
  EXPECT_EQ(line(8), "Emulation              ANSI-BBS");
  EXPECT_EQ(line(9), "Baud rate      2400             Kermit packets  9024");
  EXPECT_EQ(line(10), "Parity         None             Kermit window   31");
  EXPECT_EQ(line(11), "Data bits      8                DTR on   RTS on") << "the lines beside";
  EXPECT_EQ(line(12), "Stop bits      1                CTS on   DSR on   DCD off  RI off");
  EXPECT_EQ(line(13), "COM port       COM1   memory line A") << "and where the port leads";
  EXPECT_EQ(line(14), "") << "room for a destination too long for its line";
  EXPECT_EQ(line(15).rfind("Setup files in ", 0), 0u) << line(15);
  EXPECT_EQ(line(16), "Default filetrans protocol  ZMODEM");
  EXPECT_EQ(line(17), "Default download dir  C:\\MORDAX\\FILES");
  EXPECT_EQ(line(18), "Modem init string");
  EXPECT_EQ(rows[2].substr(1, 4), "    ") << "labels start with four blanks";
  EXPECT_EQ(WindowDepth(), 0);
}

TEST_F(SetupTest, UnknownProtocolShowsNoNameAndTheNextLabelFollows) {
  DefaultProtocol = '9';
  std::vector<std::string> rows = DisplayedLines();
  ASSERT_EQ(rows.size(), 20u);
  EXPECT_EQ(Trim(rows[16].substr(1, 73)), "Default filetrans protocol      Default download dir  C:\\MORDAX\\FILES");
}

TEST_F(SetupTest, SaveWritesTheRecordAndOffersTheNameAgain) {
  TransferDir = "D:\\DL";
  ModemInit = "ATZ";
  Keys({Enter});  // take the offered MORDAX.DAT
  SaveSetup();
  Config c;
  ASSERT_TRUE(ReadConfigFile("MORDAX.DAT", c));
  EXPECT_EQ(c.TransferDir, "D:\\DL");
  EXPECT_EQ(c.ModemInit, "ATZ");
  EXPECT_EQ(c.BaudRate, 2400);
  EXPECT_EQ(c.PortIndex, 0);
  EXPECT_EQ(c.PortOptions, TerminalPort->PortOptions());
  // A second save offers the name given the first time.
  Keys({'S', 'E', 'T', '.', 'D', 'A', 'T', Enter});
  SaveSetup();
  std::string offered;
  OnFirstWait([&] { offered = Row(1); }, Enter);
  SaveSetup();
  EXPECT_NE(offered.find("Enter name of file to save config: SET.DAT"), std::string::npos) << offered;
  EXPECT_TRUE(fs::exists("SET.DAT"));
}

TEST_F(SetupTest, SaveErrorsAreShown) {
  std::string shown;
  Type("nodir/X.DAT");
  Keys({Enter});
  OnFirstWait([&] { shown = Row(1); }, Esc);
  SaveSetup();
  EXPECT_EQ(Trim(shown), "Unable to open nodir/X.DAT");
  Keys({Esc});
  SaveSetup();  // Esc ends the command
  EXPECT_EQ(Row(1).substr(0, 7), "F1=Help");
}

TEST_F(SetupTest, LoadAppliesTheLineButNotTheInitString) {
  Config c = DefaultConfig();
  c.BaudRate = 9600;
  c.Parity = 2;
  c.DataBits = 7;
  c.ModemInit = "ATX4";
  c.TransferDir = "E:\\OTHER";
  c.DialMode = 2;
  ASSERT_EQ(WriteConfigFile("OTHER.DAT", c), ConfigWriteResult::Ok);
  ModemInit = "ATZ";
  Type("OTHER.DAT");
  Keys({Enter});
  LoadSetup();
  uint32_t baud = 0;
  uint8_t parity = 0, data = 0, stop = 0;
  TerminalPort->GetLine(baud, parity, data, stop, false);
  EXPECT_EQ(baud, 9600u);
  EXPECT_EQ(parity, 2);
  EXPECT_EQ(data, 7);
  EXPECT_EQ(DialMode, 2);
  EXPECT_EQ(ModemInit, "ATZ");
  EXPECT_EQ(TransferDir, "C:\\MORDAX\\FILES");
  EXPECT_NE(Sent().find("ATP\r"), std::string::npos) << "pulse dialing is sent at once";
}

TEST_F(SetupTest, LoadOfABadFileChangesNothing) {
  std::ofstream("SHORT.DAT", std::ios::binary) << std::string(529, 'x');
  std::string shown;
  Type("SHORT.DAT");
  Keys({Enter});
  OnFirstWait([&] { shown = Row(1); }, Esc);
  LoadSetup();
  EXPECT_EQ(Trim(shown), "Unable to read SHORT.DAT");
  uint32_t baud = 0;
  uint8_t parity = 0, data = 0, stop = 0;
  TerminalPort->GetLine(baud, parity, data, stop, false);
  EXPECT_EQ(baud, 2400u);
}

// The emulation lives beside the 530-byte record, in NAME.TRM.
TEST_F(SetupTest, EmulationIsKeptBesideTheRecord) {
  ApplyTerminalSettings({Emulation::kVt, false, {}});
  Keys({Enter});
  SaveSetup();
  EXPECT_EQ(fs::file_size("MORDAX.DAT"), kConfigSize) << "the record keeps its layout";
  TerminalSettings stored;
  ASSERT_TRUE(ReadTerminalSettings("MORDAX.TRM", stored));
  EXPECT_EQ(stored, (TerminalSettings{Emulation::kVt, false, {}}));
  {
    std::ifstream in("MORDAX.TRM");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "EMULATION=VT100\r\nCHARSET=CP437\r\nKERMIT-PACKET=9024\r\nKERMIT-WINDOW=31\r\n");
  }
  std::vector<std::string> rows = DisplayedLines();
  EXPECT_EQ(Trim(rows[8].substr(1, 73)), "Emulation              VT100/xterm CP437");

  // Loading a setup takes its companion; a setup without one keeps the running choice.
  ApplyTerminalSettings({});
  Type("MORDAX.DAT");
  Keys({Enter});
  LoadSetup();
  EXPECT_EQ(TerminalChoice, (TerminalSettings{Emulation::kVt, false, {}}));
  ASSERT_EQ(WriteConfigFile("PLAIN.DAT", DefaultConfig()), ConfigWriteResult::Ok);
  Type("PLAIN.DAT");
  Keys({Enter});
  LoadSetup();
  EXPECT_EQ(TerminalChoice, (TerminalSettings{Emulation::kVt, false, {}}));
  ApplyTerminalSettings({});
}

// The Kermit caps go to NAME.TRM with the emulation and come back with a
// loaded setup; F2 shows what is in force.
TEST_F(SetupTest, KermitCapsAreKeptBesideTheRecordAndShown) {
  ApplyTerminalSettings({Emulation::kAnsiBbs, true, {0, 0}});
  std::vector<std::string> rows = DisplayedLines();
  EXPECT_EQ(Trim(rows[9].substr(1, 73)), "Baud rate      2400             Kermit packets  80 (no long packets)");
  EXPECT_EQ(Trim(rows[10].substr(1, 73)), "Parity         None             Kermit window   1 (stop-and-wait)");
  ApplyTerminalSettings({Emulation::kAnsiBbs, true, {1000, 8}});
  Keys({Enter});
  SaveSetup();
  EXPECT_EQ(fs::file_size("MORDAX.DAT"), kConfigSize);
  ApplyTerminalSettings({Emulation::kAnsiBbs, true, {0, 0}});
  Type("MORDAX.DAT");
  Keys({Enter});
  LoadSetup();
  EXPECT_EQ(TerminalChoice.kermit, (KermitCaps{1000, 8}));
  EXPECT_EQ(kermitOffer.packetLength, 1000);
  EXPECT_EQ(kermitOffer.window, 8);
  rows = DisplayedLines();
  EXPECT_EQ(Trim(rows[9].substr(1, 73)), "Baud rate      2400             Kermit packets  1000");
  EXPECT_EQ(Trim(rows[10].substr(1, 73)), "Parity         None             Kermit window   8");
  ApplyTerminalSettings({});
}

// Each line stands alone: one that is missing or cannot be read keeps its default.
TEST(TerminalSettingsFile, KermitCapsRoundTripAndFallBack) {
  const std::string path = fs::temp_directory_path() / ("trmk_" + std::to_string(::getpid()));
  struct Case {
    const char* label;
    TerminalSettings written;
  } round_trips[] = {{"designed", {Emulation::kVt, true, {0, 0}}},
                     {"largest", {Emulation::kAnsiBbs, false, {9024, 31}}},
                     {"between", {Emulation::kAnsiBbs, true, {500, 4}}}};
  for (const Case& c : round_trips) {
    ASSERT_TRUE(WriteTerminalSettings(path, c.written)) << c.label;
    TerminalSettings back;
    ASSERT_TRUE(ReadTerminalSettings(path, back)) << c.label;
    EXPECT_EQ(back, c.written) << c.label;
  }
  struct Damaged {
    const char* text;
    KermitCaps read;
  } damaged[] = {{"EMULATION=VT100\r\n", {}},
                 {"KERMIT-PACKET=2000\r\n", {2000, kKermitWindowCapMax}},
                 {"KERMIT-WINDOW=4\n", {kKermitPacketCapMax, 4}},
                 {"kermit-packet = 100\nKERMIT-WINDOW=32\n", {100, kKermitWindowCapMax}},
                 {"KERMIT-PACKET=9025\nKERMIT-WINDOW=-1\n", {}},
                 {"KERMIT-PACKET=90x0\nKERMIT-WINDOW=\n", {}},
                 {"KERMIT-PACKET=99999999999\nKERMIT-WINDOW=4 packets\n", {}}};
  for (const Damaged& d : damaged) {
    std::ofstream(path, std::ios::binary) << d.text;
    TerminalSettings s;
    s.kermit = {1, 1};
    ASSERT_TRUE(ReadTerminalSettings(path, s)) << d.text;
    EXPECT_EQ(s.kermit, d.read) << d.text;
  }
  fs::remove(path);
}

// The console's choices: written only where they differ from the default, so
// that a file of the designed choices stays as it was.
TEST(TerminalSettingsFile, ConsoleChoicesRoundTripAndStayOutWhenDefault) {
  const std::string path = fs::temp_directory_path() / ("trmc_" + std::to_string(::getpid()));
  struct Case {
    ConsoleSettings console;
    const char* lines;  // what follows the Kermit lines
  } cases[] = {{{}, ""},
               {{false, kDefaultPulseMs, false}, "REOPEN=OFF\r\n"},
               {{true, 250, false}, "LINE-PULSE=250\r\n"},
               {{true, kDefaultPulseMs, true}, "CAPTURE-TIMES=ON\r\n"},
               {{false, 1, true}, "REOPEN=OFF\r\nLINE-PULSE=1\r\nCAPTURE-TIMES=ON\r\n"}};
  for (const Case& c : cases) {
    TerminalSettings written;
    written.console = c.console;
    ASSERT_TRUE(WriteTerminalSettings(path, written));
    std::ifstream f(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(f)), {});
    EXPECT_EQ(text, std::string("EMULATION=ANSI-BBS\r\nCHARSET=UTF-8\r\nKERMIT-PACKET=9024\r\nKERMIT-WINDOW=31\r\n") +
                        c.lines);
    TerminalSettings back;
    ASSERT_TRUE(ReadTerminalSettings(path, back));
    EXPECT_EQ(back.console, c.console) << c.lines;
  }
  // What cannot be read keeps the default.
  std::ofstream(path, std::ios::binary) << "REOPEN=maybe\nLINE-PULSE=0\nCAPTURE-TIMES=yes\n";
  TerminalSettings s;
  ASSERT_TRUE(ReadTerminalSettings(path, s));
  EXPECT_EQ(s.console, ConsoleSettings{});
  std::ofstream(path, std::ios::binary) << "LINE-PULSE=5001\n";
  ASSERT_TRUE(ReadTerminalSettings(path, s));
  EXPECT_EQ(s.console.pulseMs, kDefaultPulseMs);
  fs::remove(path);
}

// A file that names no emulation leaves the line's own (VT for ssh: and pty);
// one that names it wins.
TEST(TerminalSettingsFile, TheLinesOwnEmulationUnlessTheFileSaysOne) {
  const std::string path = fs::temp_directory_path() / ("trm_line_" + std::to_string(::getpid()));
  struct Case {
    const char* text;
    Emulation unsaved, read;
  } cases[] = {{"KERMIT-WINDOW=4\n", Emulation::kVt, Emulation::kVt},
               {"EMULATION=ANSI-BBS\n", Emulation::kVt, Emulation::kAnsiBbs},
               {"EMULATION=VT100\n", Emulation::kAnsiBbs, Emulation::kVt},
               {"EMULATION=WYSE60\n", Emulation::kVt, Emulation::kVt}};
  for (const Case& c : cases) {
    std::ofstream(path) << c.text;
    TerminalSettings s;
    ASSERT_TRUE(ReadTerminalSettings(path, s, c.unsaved)) << c.text;
    EXPECT_EQ(s.emulation, c.read) << c.text;
  }
  fs::remove(path);
}

TEST(TerminalSettingsFile, NamesAndUnknownLines) {
  EXPECT_EQ(TerminalSettingsFileName("MORDAX.DAT"), "MORDAX.TRM");
  EXPECT_EQ(TerminalSettingsFileName("C:\\SETUPS\\BBS"), "C:\\SETUPS\\BBS.TRM");
  EXPECT_EQ(TerminalSettingsFileName("dir.d/setup"), "dir.d/setup.TRM");
  const std::string path = fs::temp_directory_path() / ("trm_" + std::to_string(::getpid()));
  std::ofstream(path) << "# a note\nemulation = vt100\nCOLOURS=9\ncharset=UTF-8\n";
  TerminalSettings s;
  ASSERT_TRUE(ReadTerminalSettings(path, s));
  EXPECT_EQ(s, (TerminalSettings{Emulation::kVt, true, {}}));
  std::ofstream(path) << "EMULATION=WYSE60\n";
  ASSERT_TRUE(ReadTerminalSettings(path, s));
  EXPECT_EQ(s, TerminalSettings{}) << "what is not understood leaves the default";
  fs::remove(path);
  EXPECT_FALSE(ReadTerminalSettings(path, s));
}

}  // namespace

// The scrollback's size and the prefix mode go to NAME.TRM only when chosen,
// and a damaged line keeps its default.
TEST(TerminalSettingsFile, ScrollbackAndCommandPrefix) {
  const std::string path = fs::temp_directory_path() / ("trmw_" + std::to_string(::getpid()));
  auto file_text = [](const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  TerminalSettings prefixed;
  prefixed.emulation = Emulation::kVt;
  prefixed.scrollbackLines = 500;
  prefixed.commandPrefix = true;
  prefixed.prefixKey = 0x1D;  // Ctrl-]
  ASSERT_TRUE(WriteTerminalSettings(path, prefixed));
  TerminalSettings back;
  ASSERT_TRUE(ReadTerminalSettings(path, back));
  EXPECT_EQ(back, prefixed);
  EXPECT_NE(file_text(path).find("COMMAND-PREFIX=CTRL-]\r\n"), std::string::npos);
  ASSERT_TRUE(WriteTerminalSettings(path, TerminalSettings{}));
  EXPECT_EQ(file_text(path).find("SCROLLBACK"), std::string::npos);
  EXPECT_EQ(file_text(path).find("COMMAND-PREFIX"), std::string::npos);
  struct Case {
    const char* text;
    uint32_t lines;
    bool prefix;
    uint8_t key;
  } cases[] = {{"SCROLLBACK=0\r\n", 0, false, kPrefixCtrlA},
               {"SCROLLBACK=100000\r\ncommand-prefix = ctrl-b\r\n", 100000, true, 0x02},
               {"SCROLLBACK=100001\r\nCOMMAND-PREFIX=CTRL-M\r\n", kScrollbackDefault, false, kPrefixCtrlA},
               {"SCROLLBACK=lots\r\nCOMMAND-PREFIX=F10\r\n", kScrollbackDefault, false, kPrefixCtrlA},
               {"COMMAND-PREFIX=CTRL-A\r\nCOMMAND-PREFIX=OFF\r\n", kScrollbackDefault, false, kPrefixCtrlA}};
  for (const Case& c : cases) {
    std::ofstream(path, std::ios::binary) << c.text;
    TerminalSettings s;
    ASSERT_TRUE(ReadTerminalSettings(path, s)) << c.text;
    EXPECT_EQ(s.scrollbackLines, c.lines) << c.text;
    EXPECT_EQ(s.commandPrefix, c.prefix) << c.text;
    EXPECT_EQ(s.prefixKey, c.key) << c.text;
  }
  fs::remove(path);
  uint8_t key = 0;
  for (const char* bad : {"CTRL-H", "CTRL-I", "CTRL-[", "CTRL-", "ALT-A", "CTRL-AA"}) EXPECT_FALSE(PrefixKeyFromName(bad, key)) << bad;
  EXPECT_EQ(PrefixKeyName(0x01), "Ctrl-A");
}
