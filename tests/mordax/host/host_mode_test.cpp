// Host mode's dialogue with a caller on the far end of an in-memory line:
// line reading, the menus, the file list, and the names a stranger may use.
#include "mordax/host/host_mode.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/serial/lines.h"
#include "platform/serial/pc_hardware.h"
#include "mordax/comm/crc.h"
#include "mordax/comm/port.h"
#include "mordax/comm/status.h"
#include "mordax/comm/uart.h"
#include "mordax/config/config.h"
#include "mordax/ui/text_window.h"
#include "mordax/ui/window_stack.h"
#include "mordax/xfer/transfer.h"
#include "platform/machine.h"

namespace fs = std::filesystem;

namespace {

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/tv-host-XXXXXX";
    dir_ = mkdtemp(templ);
    outside_ = dir_.parent_path() / (dir_.filename().string() + "-outside");
    fs::create_directory(outside_);
    std::ofstream(outside_ / "SECRET.TXT") << "not for callers";
    TransferDir = dir_.string();
    hw_.InstallUart(0x3F8, 4).UseLine(line_.End(0));
    port_ = AppPort::InitAppPort(0, 9600, ParityNone, 8, 1, 4096, 2078, 0, false, DefaultPortOptions);
    ASSERT_TRUE(port_);
    HostEnv.port = [this] { return port_.get(); };
    HostEnv.modem = [] { return nullptr; };
    TransferEnv.port = [this] { return port_.get(); };
    ResetWindowStack();
    FullScreenWindow();
    old_ = fs::current_path();
  }
  void TearDown() override {
    StartCall(false);
    HostEnv = HostHooks{};
    TransferEnv.port = nullptr;
    port_.reset();
    fs::current_path(old_);
    fs::remove_all(dir_);
    fs::remove_all(outside_);
  }
  void Caller(const std::string& bytes) { line_.Feed(1, bytes); }
  std::string Heard() { return line_.Take(1); }
  // The caller's first character, as the serving loop takes it.
  void ServeNext() {
    for (int i = 0; i < 100 && !port_->CharReady(); ++i) m_.pump.Idle(10);
    uint8_t cmd = 0;
    port_->GetChar(cmd);
    HostCommand(cmd, false);
  }

  plat::Machine m_;
  PcHardware hw_{true};
  MemoryLinePair line_{1 << 20};  // room for whole menus: the test reads only at the end
  std::unique_ptr<AppPort> port_;
  fs::path dir_, outside_, old_;
};

TEST_F(HostTest, ReadLineEchoesCorrectsAndRefusesSeparators) {
  Caller("ab\bc\\d/e\r");
  std::string line;
  HostReadLine(line);
  EXPECT_EQ(line, "acde");
  EXPECT_EQ(Heard(), "ab\b \bc\ad\ae");
}

TEST_F(HostTest, CrLfGivesAnEmptySecondLine) {
  Caller("NAME.TXT\r\n");
  std::string first, second;
  HostReadLine(first);
  HostReadLine(second);
  EXPECT_EQ(first, "NAME.TXT");
  EXPECT_EQ(second, "");
}

TEST_F(HostTest, OverlongLinesAreCutWithABell) {
  Caller(std::string(100, 'x') + "\r");
  std::string line;
  HostReadLine(line);
  EXPECT_EQ(line.size(), 79u);
  std::string heard = Heard();
  EXPECT_EQ(std::count(heard.begin(), heard.end(), '\a'), 21);
}

TEST_F(HostTest, MenusAreSentLineByLine) {
  ShowHostMenu();
  std::string menu = Heard();
  EXPECT_EQ(menu.substr(0, 4), "\r\n\r\n");
  EXPECT_NE(menu.find("|  MOrdax Host Commands:             |\n\r"), std::string::npos);
  EXPECT_NE(menu.find("|    G = Goodbye                     |\n\r"), std::string::npos);
  ShowProtocolMenu();
  std::string protocols = Heard();
  EXPECT_NE(protocols.find("|    5 = Zmodem       |\n\r"), std::string::npos);
  std::string ask = "\r\nTransfer using which protocol? ";
  EXPECT_EQ(protocols.substr(protocols.size() - ask.size()), ask);
}

TEST_F(HostTest, ListOfAnEmptyDirectorySaysSo) {
  Caller("\r");
  HostListFiles();
  EXPECT_EQ(Heard(), "\r\n\r\n\r\nNo files to display.\r\n\r\n\r\n\r\nPress Enter.");
}

TEST_F(HostTest, ListShowsNamesAndSizesThreeALine) {
  for (const char* n : {"A.TXT", "B.TXT", "C.TXT", "D.TXT"}) std::ofstream(dir_ / n) << "1234";
  Caller("\r");
  HostListFiles();
  std::string heard = Heard();
  std::string entry = "A.TXT - 4";
  entry.append(26 - entry.size(), ' ');
  EXPECT_NE(heard.find(entry), std::string::npos);
  EXPECT_NE(heard.find("C.TXT - 4                 \r\nD.TXT - 4"), std::string::npos);
  EXPECT_EQ(heard.find("No files"), std::string::npos);
}

TEST_F(HostTest, NamesFromOutsideTheTransferDirectoryDoNotExist) {
  struct Case {
    const char* typed;  // what the caller types
    const char* read;   // what host mode takes of it
  } cases[] = {
      {"../x", "..x"},
      {"/etc/passwd", "etcpasswd"},
      {"..\\x", "..x"},
      {"C:SECRET.TXT", "C:SECRET.TXT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    Caller(std::string("D") + c.typed + "\r1\r");
    ServeNext();
    std::string heard = Heard();
    EXPECT_NE(heard.find(std::string(c.read) + " does not exist"), std::string::npos) << heard;
    EXPECT_EQ(fs::current_path(), old_);  // the working directory is put back
  }
  EXPECT_FALSE(HostNameAllowed("../" + outside_.filename().string() + "/SECRET.TXT"));
  EXPECT_TRUE(HostNameAllowed("*.ZIP"));
}

// A link in the transfer directory leads outside it: a caller neither sees it
// nor gets it, whatever it is called or matched by.
TEST_F(HostTest, LinksInTheTransferDirectoryAreNeitherListedNorServed) {
  std::ofstream(dir_ / "PLAIN.TXT") << "1234";
  fs::create_symlink(outside_ / "SECRET.TXT", dir_ / "LINK.TXT");
  fs::create_symlink(outside_ / "GONE.TXT", dir_ / "DEAD.TXT");
  Caller("\r");
  HostListFiles();
  std::string heard = Heard();
  EXPECT_NE(heard.find("PLAIN.TXT - 4"), std::string::npos) << heard;
  EXPECT_EQ(heard.find("LINK.TXT"), std::string::npos) << heard;
  EXPECT_EQ(heard.find("DEAD.TXT"), std::string::npos) << heard;
  for (const char* name : {"LINK.TXT", "link.txt", "DEAD.TXT", "LINK.*"}) {
    SCOPED_TRACE(name);
    Caller(std::string("D") + name + "\r5\r");
    ServeNext();
    EXPECT_NE(Heard().find(std::string(name) + " does not exist"), std::string::npos);
  }
}

// The carrier of a caller's call, as the modem shows it on DCD.
TEST_F(HostTest, ACallerWhoseCarrierIsGoneIsNeitherReadNorAnswered) {
  StartCall(true);
  EXPECT_FALSE(CallerGone());
  line_.ForceInputs(0, kLineDcd, 0);
  Caller("DFILE.TXT\r");  // what a modem in command mode echoes back
  ServeNext();
  EXPECT_TRUE(CallerGone());
  EXPECT_EQ(Heard(), "");  // not one character more went out
  // The operator's own session has no carrier to lose.
  StartCall(false);
  EXPECT_FALSE(CallerGone());
  line_.ForceInputs(0, kLineDcd, kLineDcd);
}

TEST_F(HostTest, ATransferStopsWhenTheCarrierGoes) {
  std::ofstream(dir_ / "FILE.TXT") << std::string(5000, 'x');
  StartCall(true);
  line_.ForceInputs(0, kLineDcd, 0);
  HostDownload("FILE.TXT", '1');
  EXPECT_EQ(StatusBase(LastStatus), 9902) << StatusText(LastStatus);  // cancelled, not timed out
  line_.ForceInputs(0, kLineDcd, kLineDcd);
}

TEST_F(HostTest, ACallerWhoSaysNothingForTheIdleLimitIsGone) {
  HostEnv.idleLimitMs = 60000;
  StartCall(true);
  std::string line;
  HostReadLine(line);  // the fake clock runs on while nothing comes
  EXPECT_TRUE(line.empty());
  EXPECT_TRUE(CallerGone());
  HostEnv.idleLimitMs = 0;  // never
  StartCall(true);
  m_.fake_clock()->AdvanceMs(24 * 3600 * 1000ull);
  EXPECT_FALSE(CallerGone());
}

// The caller's XMODEM sender of one block: it answers what the host's
// receiver says once the host has asked for the file's name.
class XmodemCaller : public plat::IdleSource {
 public:
  XmodemCaller(MemoryLinePair& line, const std::string& data) : line_(line), data_(data) {
    data_.resize(128, '\x1A');
    plat::M().pump.Add(this);
  }
  ~XmodemCaller() override { plat::M().pump.Remove(this); }
  void Service() override {
    std::string got = line_.Take(1);
    heard_ += got;
    if (!armed_) {
      armed_ = heard_.find("filename be on the host? ") != std::string::npos;
      return;
    }
    for (char c : got) {
      if (state_ == 0 && c == 'C') {
        uint16_t crc = UpdateCrc16Block(reinterpret_cast<const uint8_t*>(data_.data()), data_.size(), 0);
        crc = UpdateCrc16(0, UpdateCrc16(0, crc));  // the check of the augmented message
        line_.Feed(1, std::string("\x01\x01\xFE") + data_ + char(crc >> 8) + char(crc & 0xFF));
        state_ = 1;
      } else if (state_ >= 1 && (c == '\x06' || c == '\x15')) {
        line_.Feed(1, "\x04");  // EOT after the block's ACK, and again after its NAK
        state_ = 2;
      }
    }
  }
  const std::string& heard() const { return heard_; }

 private:
  MemoryLinePair& line_;
  std::string data_, heard_;
  bool armed_ = false;
  int state_ = 0;
};

TEST_F(HostTest, UploadsLandInATransferDirectoryOfAnyLength) {
  fs::path deep = dir_ / std::string(60, 'a') / std::string(60, 'b');
  fs::create_directories(deep);
  TransferDir = deep.string();
  XmodemCaller sender(line_, "uploaded by the caller");
  Caller("U1\rNOTE.TXT\r");
  ServeNext();
  EXPECT_NE(sender.heard().find("Download complete"), std::string::npos) << sender.heard();
  std::ifstream in(deep / "NOTE.TXT", std::ios::binary);
  std::string got(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(got.substr(0, 22), "uploaded by the caller") << sender.heard();
  std::vector<std::string> beside;
  for (const auto& e : fs::recursive_directory_iterator(dir_))
    if (e.is_regular_file() && e.path() != deep / "NOTE.TXT") beside.push_back(e.path().string());
  EXPECT_TRUE(beside.empty()) << beside.front();
}

TEST_F(HostTest, AnUploadIsNeverWrittenThroughALink) {
  fs::create_symlink(outside_ / "SECRET.TXT", dir_ / "NOTE.TXT");
  XmodemCaller sender(line_, "overwritten");
  Caller("U1\rNOTE.TXT\rY\r");
  ServeNext();
  EXPECT_NE(sender.heard().find("already exists, overwrite?"), std::string::npos) << sender.heard();
  EXPECT_NE(sender.heard().find("Download failed"), std::string::npos) << sender.heard();
  std::ifstream in(outside_ / "SECRET.TXT");
  std::string kept(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(kept, "not for callers");
  EXPECT_TRUE(fs::is_symlink(dir_ / "NOTE.TXT"));
}

TEST_F(HostTest, InvalidProtocolForADownloadIsSaid) {
  std::ofstream(dir_ / "FILE.TXT") << "x";
  Caller("DFILE.TXT\r\n");  // the LF ends the protocol answer empty
  ServeNext();
  EXPECT_NE(Heard().find("\r\nInvalid protocol entered."), std::string::npos);
}

TEST_F(HostTest, GoodbyeAsksAndNoShowsTheMenuAgain) {
  Caller("Gn");
  ServeNext();
  std::string heard = Heard();
  EXPECT_NE(heard.find("\r\nAre you sure you want to quit? "), std::string::npos);
  EXPECT_NE(heard.find("MOrdax Host Commands"), std::string::npos);
  EXPECT_EQ(heard.find("session has ended"), std::string::npos);
}

TEST_F(HostTest, EndCallSaysGoodbyeAndDropsDtrForAMoment) {
  bool dtr_before = false, rts = false;
  port_->GetModemLines(dtr_before, rts);
  EndCall();
  EXPECT_NE(Heard().find("\r\nMORDAX host session has ended ...\r\n"), std::string::npos);
  bool dtr_after = false;
  port_->GetModemLines(dtr_after, rts);
  EXPECT_EQ(dtr_after, dtr_before);
}

// Host mode on a line whose device has gone waits for no caller in silence:
// it says so, and the operator's Alt-L still leaves.
TEST_F(HostTest, AGoneDeviceIsSaidWhileWaitingForACaller) {
  line_.Unplug(0);
  struct Operator : plat::IdleSource {
    plat::Machine* m;
    uint64_t give_up_ms = 0;
    bool told = false;
    void Service() override {
      for (int r = 0; r < 25 && !told; ++r)
        told = m->screen.RowText(r).find("Device read error: the line's device is gone, no caller can come.") !=
               std::string::npos;
      bool leave = told || m->clock->NowMs() > give_up_ms;
      if (leave && HostModeActive && !m->keyboard.HasKey()) m->keyboard.Push(plat::key::AltL);
    }
  } op;
  op.m = &m_;
  op.give_up_ms = m_.clock->NowMs() + 20000;
  m_.pump.Add(&op);
  HostMode();
  m_.pump.Remove(&op);
  EXPECT_TRUE(op.told);
  EXPECT_FALSE(HostModeActive);
}

TEST_F(HostTest, LeavingHostModePutsTheLocalEchoBackAsItWas) {
  for (bool echo_before : {false, true}) {
    for (uint16_t leave : {plat::key::AltL, plat::key::AltC}) {
      bool echo = echo_before, echo_in_host = false, echo_at_chat = !echo_before;
      HostEnv.localEcho = [&] { return echo; };
      HostEnv.setLocalEcho = [&](bool on) {
        echo = on;
        if (HostModeActive) echo_in_host = on;
      };
      HostEnv.toggleChat = [&] { echo_at_chat = echo; };
      // The operator's key, while host mode runs (waiting for a caller empties the keyboard).
      struct Operator : plat::IdleSource {
        plat::Keyboard* keyboard;
        uint16_t key;
        void Service() override {
          if (HostModeActive && !keyboard->HasKey()) keyboard->Push(key);
        }
      } op;
      op.keyboard = &m_.keyboard;
      op.key = leave;
      m_.pump.Add(&op);
      HostMode();
      m_.pump.Remove(&op);
      m_.keyboard.Clear();
      EXPECT_TRUE(echo_in_host) << "host mode echoes the operator's keys";
      EXPECT_EQ(echo, echo_before) << "after host mode, left with key " << leave;
      if (leave == plat::key::AltC) {
        EXPECT_EQ(echo_at_chat, echo_before) << "chat mode starts from the old echo";
      }
    }
  }
}

}  // namespace

namespace {

// The operator's keys come before whatever a caller has sent, and a caller
// that never reads never keeps the operator waiting.
TEST_F(HostTest, TheOperatorsKeysComeFirst) {
  StartCall(true);
  Caller("caller\r");
  m_.keyboard.Push('o');
  m_.keyboard.Push('k');
  m_.keyboard.Push(plat::key::Enter);
  std::string line;
  HostReadLine(line);
  EXPECT_EQ(line, "ok");

  // Alt-X in the middle of a caller's line leaves host mode and asks to quit.
  bool quit = false;
  HostEnv.quit = [&quit] { quit = true; };
  HostModeActive = true;
  m_.keyboard.Push(plat::key::AltX);
  Caller(std::string(500, 'j'));
  HostReadLine(line);
  EXPECT_FALSE(HostModeActive);
  EXPECT_TRUE(quit);
}

TEST_F(HostTest, ACallerThatNeverReadsDoesNotHoldTheOperator) {
  StartCall(true);
  // The caller holds the line (CTS off) and reads nothing.
  port_->HwFlowEnable(3000, 1000, HwRequireCts);
  line_.ForceInputs(0, kLineCts, 0);
  m_.keyboard.Push('k');
  const uint64_t start = m_.clock->NowMs();
  HostSend(std::string(3000, 'y'));
  // Each character used to wait the whole drain limit (30 s) for the line:
  // 3000 of them far more than ten such waits.
  EXPECT_LT(m_.clock->NowMs() - start, 10 * 30000u);
  line_.ForceInputs(0, kLineCts, kLineCts);
  EXPECT_TRUE(m_.keyboard.HasKey());  // the key is left for whoever reads it
}

}  // namespace
