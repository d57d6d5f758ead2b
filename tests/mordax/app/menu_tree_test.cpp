#include "mordax/app/menu_tree.h"

#include <filesystem>

#include "platform/support/key_script.h"
#include "mordax/dial/dialer.h"
#include "mordax/app/app_objects.h"
#include "mordax/config/config.h"
#include "mordax/app/setup.h"
#include "mordax/app/terminal_emulation.h"
#include "mordax/app/terminal_loop.h"
#include "mordax/xfer/kermit.h"
#include "mordax/ui/input.h"
#include "mordax/ui/menu_bar.h"
#include "mordax/ui/support.h"
#include "mordax/ui/text_window.h"
#include "platform/keyboard.h"
#include "support/terminal_fixture.h"

namespace fs = std::filesystem;
using namespace plat::key;

namespace {

const char kDialHelp[] = "Phone number list.  Select a number from this list to dial.";

class MenuTest : public TerminalFixture {
 protected:
  void SetUp() override {
    TerminalFixture::SetUp();
    char tmpl[] = "/tmp/mordax_menu_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_ = fs::current_path();
    fs::current_path(dir_);
    ForgetSetupNames();
    InstallMenuAndDialCommands();
    QuitRequested = false;
    DialedFlag = false;
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
    Terminal() = TerminalHooks{};
    SetHotKeyCommand(32, nullptr);  // the hot keys outlive the test
    TerminalFixture::TearDown();
  }
  uint32_t Baud() {
    uint32_t b = 0;
    uint8_t p = 0, d = 0, s = 0;
    TerminalPort->GetLine(b, p, d, s, false);
    return b;
  }
  bool ScreenHas(const std::string& text) {
    for (int r = 1; r <= 25; ++r)
      if (Row(r).find(text) != std::string::npos) return true;
    return false;
  }
  std::string Help() { return Row(25); }
  KeyScript keys_{m_};
  fs::path dir_, old_;
};

TEST_F(MenuTest, OpensOnDialListWithItsHelpLineAndGivesTheScreenBack) {
  std::string row2 = Row(2), row25 = Row(25);
  keys_.Then(
      [&] {
        EXPECT_EQ(Help(), PadRight(kDialHelp, 80));
        EXPECT_NE(Row(1).find("    Tessvaldrine Link    "), std::string::npos);
        EXPECT_EQ(Row(2).substr(3, 8), "DialList");
        EXPECT_EQ(ReadAttr(2, 4), 0x71);  // highlighted
        EXPECT_NE(Row(2).find("FileTransfer"), std::string::npos);
        EXPECT_EQ(Row(2)[78], '\xB1');
      },
      {Esc});
  MenuCommand(kMenuFirstItem);
  EXPECT_EQ(keys_.Starved(), 0);
  EXPECT_EQ(Row(2), row2);
  EXPECT_EQ(Row(25), row25);
}

TEST_F(MenuTest, StartOfTheLoopF10AndTheRightButtonOpenIt) {
  int seen = 0;
  auto open = [&] { return Help() == PadRight(kDialHelp, 80); };
  auto look = [&] { ++seen; };
  keys_.When(open, look, {Esc});
  Terminal().run_menu(kMenuFirstItem);  // what the loop's start does
  keys_.Keys({F10}).When(open, look, {Esc});
  Run();
  m_.mouse.SetPresent(true);
  InitMouseLayer();
  m_.mouse.Report(40, 10, plat::kMouseRight);
  m_.mouse.Report(40, 10, 0);
  keys_.When(open, look, {Esc});
  Run();
  MouseInUse = false;
  EXPECT_EQ(seen, 3);
}

TEST_F(MenuTest, BaudRate57600ReopensOnBaudRateAndDisplaySetupShowsIt) {
  keys_.Keys({'S', 'B'})
      .Then([&] { EXPECT_TRUE(ScreenHas("115200")); }, {'5'})  // "57600"
      .Then(
          [&] {
            EXPECT_EQ(Baud(), 57600u);
            EXPECT_EQ(Help(), PadRight("Set the default baud rate.", 80));
          },
          {'D'})
      .Then([&] { EXPECT_TRUE(ScreenHas("Baud rate      57600")); }, {Esc})
      .Then([&] { EXPECT_EQ(Help(), PadRight("Show the current communications settings.", 80)); }, {Esc, Esc});
  MenuCommand(kMenuFirstItem);
  EXPECT_EQ(keys_.Starved(), 0);
  EXPECT_TRUE(keys_.Done());
}

TEST_F(MenuTest, ModemInitTakesSixtyOneCharactersAndSaveLoadRoundTrip) {
  const std::string seventy(70, 'Z');
  keys_.Keys({'S', 'M'});
  for (char c : seventy) keys_.Keys({uint16_t(uint8_t(c))});
  keys_.Keys({Enter})
      .Then([&] { EXPECT_EQ(ModemInit, std::string(61, 'Z')); }, {'S'})
      .Then([&] { EXPECT_NE(Row(1).find("Enter name of file to save config: "), std::string::npos); }, {Enter})
      .Then([&] {
        EXPECT_TRUE(fs::exists("MORDAX.DAT"));
        ModemInit = "changed";
        TerminalPort->SetBaud(1200);
      },
            {'L'})
      .Then([&] { EXPECT_NE(Row(1).find("Enter name of config file to load: "), std::string::npos); }, {Enter})
      .When([&] { return Help() == PadRight("Load a setup from disk.", 80); }, nullptr, {Esc, Esc});
  uint32_t baud = Baud();
  MenuCommand(21);
  EXPECT_TRUE(keys_.Done());
  EXPECT_EQ(keys_.Starved(), 0);
  EXPECT_EQ(Baud(), baud);
  EXPECT_EQ(ModemInit, "changed");  // a loaded setup leaves the running init string alone
  Config c;
  ASSERT_TRUE(ReadConfigFile("MORDAX.DAT", c));
  EXPECT_EQ(c.ModemInit, std::string(61, 'Z'));
}

// Setup > Kermit: each cap is asked for, refused outside its limits with the
// old one kept, and offered by the next Kermit transfer.
TEST_F(MenuTest, KermitCapsAreAskedForAndOfferedAtOnce) {
  ApplyTerminalSettings({});
  const std::string packet_prompt = "Longest Kermit packet (0 = 80): ";
  const std::string window_prompt = "Kermit window (0 = one packet at a time): ";
  keys_.Keys({'S', 'K', 'P'})
      .Then([&] { EXPECT_NE(Row(1).find(packet_prompt + "9024"), std::string::npos) << Row(1); }, {'5', '0', Enter})
      .Then([&] { EXPECT_NE(Row(1).find("Enter 0 or 95 to 9024"), std::string::npos) << Row(1); }, {Esc})
      .When([&] { return Help() == PadRight("Cap Kermit's packet length and window.   (0 for lines that need 80 and one.)", 80); },
            [&] { EXPECT_EQ(TerminalChoice.kermit.packetLength, 9024); }, {'K', 'P'})
      .Then(nullptr, {'2', '0', '0', '0', Enter})
      .When([&] { return Help().find("Cap Kermit") == 0; }, nullptr, {'K', 'W'})
      .Then([&] { EXPECT_NE(Row(1).find(window_prompt + "31"), std::string::npos) << Row(1); }, {'3', '2', Enter})
      .Then([&] { EXPECT_NE(Row(1).find("Enter 0 or 1 to 31"), std::string::npos) << Row(1); }, {Esc})
      .When([&] { return Help().find("Cap Kermit") == 0; }, nullptr, {'K', 'W', '0', Enter})
      .When([&] { return Help().find("Cap Kermit") == 0; }, nullptr, {Esc, Esc});
  MenuCommand(kMenuFirstItem);
  EXPECT_TRUE(keys_.Done());
  EXPECT_EQ(keys_.Starved(), 0);
  EXPECT_EQ(TerminalChoice.kermit, (KermitCaps{2000, 0}));
  EXPECT_EQ(kermitOffer.packetLength, 2000);
  EXPECT_EQ(kermitOffer.window, 0);
  // Choosing an emulation leaves the caps alone.
  DispatchCommand(99);
  EXPECT_EQ(TerminalChoice.kermit, (KermitCaps{2000, 0}));
  ApplyTerminalSettings({});
  EXPECT_EQ(kermitOffer.packetLength, kKermitPacketCapMax);
}

TEST_F(MenuTest, ReopeningTable) {
  struct Case {
    int chosen, reopen;
  } cases[] = {{0, 59},  {60, 59}, {75, 59}, {19, 19}, {21, 21}, {81, 81}, {86, 86}, {25, 24}, {28, 24},
               {30, 29}, {38, 29}, {40, 39}, {41, 39}, {43, 42}, {47, 42}, {49, 48}, {50, 48}, {52, 51},
               {58, 51}, {102, 101}, {103, 101}, {101, 101}, {61, 60}, {62, 60}, {64, 63}, {67, 66}, {70, 69}, {71, 69}, {73, 72}, {74, 72},
               {76, 75}, {78, 75}, {83, 82}, {85, 82}, {92, 0},  {93, 0},  {4, -1},  {18, -1}, {20, -1},
               {87, -1}, {89, -1}, {90, -1}, {91, -1}, {94, -1}, {96, -1}};
  for (const Case& c : cases) EXPECT_EQ(MenuReopenItem(c.chosen), c.reopen) << c.chosen;
  DialedFlag = false;
  EXPECT_EQ(MenuReopenItem(1), 1);
  DialedFlag = true;
  EXPECT_EQ(MenuReopenItem(1), -1);
}

TEST_F(MenuTest, EveryItemOfTheTreeIsReachable) {
  MenuBar bar(2, 2, 79, "");
  BuildMenuTree(bar);
  EXPECT_EQ(bar.Check(), 0);
  // Each number is highlighted when the menu opens on it, with its help line.
  struct Case {
    int number;
    const char* help;
  } cases[] = {{94, "External protocol.  Executes EXTDOWN.BAT if it exists."},
               {95, "External Protocol.  Executes EXTUP.BAT if it exists."},
               {0, "Choose wheather to add a carriage return after mouse click."},
               {23, "Set up a modem initialization string.   (Usually not needed.)"},
               {96, "Capture the screen to disk"},
               {85, "Get a directory list."},
               {37, ""}};
  for (const Case& c : cases) {
    keys_.Then([&] { EXPECT_EQ(Help(), PadRight(c.help, 80)) << c.number; }, {Esc, Esc, Esc, Esc, Esc});
    int chosen = -1;
    EXPECT_FALSE(RunMenu(c.number, chosen));
    while (m_.keyboard.HasKey()) m_.keyboard.Take();
  }
  EXPECT_EQ(keys_.Starved(), 0);
}

TEST_F(MenuTest, SettingsAppliedAtOnce) {
  DispatchCommand(43);
  DispatchCommand(40);
  DispatchCommand(50);
  uint32_t b = 0;
  uint8_t p = 0, d = 0, s = 0;
  TerminalPort->GetLine(b, p, d, s, false);
  EXPECT_EQ(p, ParityEven);
  EXPECT_EQ(d, 7);
  EXPECT_EQ(s, 2);
  DispatchCommand(70);
  EXPECT_EQ(TerminalPort->HwFlowOptions(), 10);
  DispatchCommand(71);
  EXPECT_EQ(TerminalPort->HwFlowOptions(), 0);
  DispatchCommand(73);
  EXPECT_TRUE(TerminalPort->SwFlowOn());
  DispatchCommand(74);
  EXPECT_FALSE(TerminalPort->SwFlowOn());
  DispatchCommand(62);
  EXPECT_FALSE(AnsiEnabled);
  DispatchCommand(64);
  EXPECT_TRUE(LocalEcho);
  DispatchCommand(68);
  EXPECT_TRUE(AddLineFeed);
  DispatchCommand(92);
  EXPECT_TRUE(MouseCR);
  DispatchCommand(57);
  EXPECT_EQ(DefaultProtocol, '6');
  DispatchCommand(77);
  EXPECT_EQ(DialMode, 1);
  DispatchCommand(78);
  EXPECT_EQ(DialMode, 0);
  DispatchCommand(87);
  EXPECT_TRUE(QuitRequested);
}

TEST_F(MenuTest, ComPortThatCannotBeOpenedKeepsTheOldOne) {
  TerminalPort->SetBaud(9600);
  keys_.When([&] { return Row(1).find("Unable to open COM4") != std::string::npos; }, nullptr, {Enter});
  DispatchCommand(28);
  EXPECT_TRUE(keys_.Done());
  ASSERT_TRUE(TerminalPort);
  EXPECT_EQ(TerminalPort->PortComIndex(), 0);
  EXPECT_EQ(Baud(), 9600u);
  EXPECT_EQ(TerminalModem->Port, TerminalPort.get());
}

TEST_F(MenuTest, ComPortMovesWithTheSameSettings) {
  MemoryLinePair other;
  hw_.InstallCom(1).UseLine(other.End(0));
  TerminalPort->SetBaud(19200);
  DispatchCommand(70);
  DispatchCommand(26);
  ASSERT_TRUE(TerminalPort);
  EXPECT_EQ(TerminalPort->PortComIndex(), 1);
  EXPECT_EQ(Baud(), 19200u);
  EXPECT_EQ(TerminalPort->HwFlowOptions(), 10);
  EXPECT_EQ(TerminalModem->Port, TerminalPort.get());
  DispatchCommand(25);
  EXPECT_EQ(TerminalPort->PortComIndex(), 0);
}

TEST_F(MenuTest, ClicksChooseItems) {
  m_.mouse.SetPresent(true);
  InitMouseLayer();
  auto click = [&](int col, int row) {
    m_.mouse.Report(col, row, plat::kMouseLeft);
    m_.mouse.Report(col, row, 0);
  };
  keys_.Then([&] { click(48, 2); }, {})                                        // Setup
      .When([&] { return ScreenHas("Display setup"); }, [&] { click(40, 11); }, {})  // Baud rate
      .When([&] { return ScreenHas("115200"); }, [&] { click(64, 10); }, {})          // 1200
      .When([&] { return Baud() == 1200 && Help() == PadRight("Set the default baud rate.", 80); },
            [&] { click(5, 20); }, {})  // outside: nothing
      .Then([&] {
        m_.mouse.Report(5, 20, plat::kMouseRight);
        m_.mouse.Report(5, 20, 0);
      },
            {});
  MenuCommand(kMenuFirstItem);
  MouseInUse = false;
  EXPECT_EQ(Baud(), 1200u);
  EXPECT_TRUE(keys_.Done());
  EXPECT_EQ(keys_.Starved(), 0);
}

TEST_F(MenuTest, EscInThePickListReopensOnDialList) {
  keys_.Keys({Enter})  // DialList: the pick list of a missing directory
      .Then([&] { EXPECT_TRUE(ScreenHas("MORDAX.PHO was not found.")); }, {Esc})
      .Then([&] { EXPECT_EQ(Help(), PadRight(kDialHelp, 80)); }, {Esc});
  MenuCommand(kMenuFirstItem);
  EXPECT_TRUE(keys_.Done());
  EXPECT_EQ(keys_.Starved(), 0);
}

TEST_F(MenuTest, QuitClosesTheMenu) {
  keys_.Keys({'Q'});
  MenuCommand(kMenuFirstItem);
  EXPECT_TRUE(QuitRequested);
  EXPECT_EQ(keys_.Starved(), 0);
}

}  // namespace
