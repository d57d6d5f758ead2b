// The user's side: the name guessed off the screen, the status window's
// layout and figures, the line settings around a transfer, protocol choice.
#include <gtest/gtest.h>

#include "mordax/comm/status.h"
#include "mordax/comm/uart.h"
#include "mordax/ui/text_window.h"
#include "mordax/ui/window_stack.h"
#include "mordax/xfer/ascii.h"
#include "mordax/ui/eight_bit_line.h"
#include "mordax/xfer/kermit.h"
#include "mordax/xfer/transfer.h"
#include "mordax/xfer/xmodem.h"
#include "mordax/xfer/ymodem.h"
#include "support/line_harness.h"

namespace {

using namespace xfertest;

void Row(int row, const std::string& text) {
  FastWrite(std::string(80, ' '), row, 1, 0x07);
  FastWrite(text, row, 1, 0x07);
}

TEST(GuessDownloadName, TakesTheNewestPlainShortName) {
  plat::Machine m;
  struct Case {
    std::string above, last, expected;
  } cases[] = {
      {"Files: ARC.ZIP:", "Sending README.TXT now", "README.TXT"},
      {"Files: ARC.ZIP", "nothing here", "ARC.ZIP"},
      {"Files: ARC.ZIP:", "nothing here", ""},    // a colon could name a drive: never offered
      {"", "get C:EVIL.EXE", "EVIL.EXE"},        // the drive goes like a directory
      {"", "VERYLONGNAME.TXT is too long", ""},
      {"", "see /home/user/long/path/A.TXT", ""},  // longer than 12 characters
      {"", "get ../EVIL.EXE", "EVIL.EXE"},        // offered only as a plain name
      {"", "get ../x/EVIL.EXE", ""},              // longer than 12 characters with its path
      {"", "no names at all", ""},
  };
  for (const Case& c : cases) {
    for (int r = 1; r <= 25; ++r) Row(r, "");
    Row(24, c.above);
    Row(25, c.last);
    EXPECT_EQ(GuessDownloadName(), c.expected) << c.last;
  }
}

std::string Inside(int row, int col, int len) { return FastRead(len, 4 + row, 10 + col); }

struct StatusWindow : ::testing::Test {
  FdPair fds;
  std::unique_ptr<TestLine> line;
  void SetUp() override {
    line = std::make_unique<TestLine>(fds.a, LineFaults{}, 2400);
    ASSERT_TRUE(line->port);
    ResetWindowStack();
    TransferEnv = {};
  }
};

TEST_F(StatusWindow, LayoutOfAnEmptyFileAtTheStart) {
  XmodemProtocol p(*line->port, true, false);
  p.currentPath = "/tmp/dl/empty.txt";
  TransferDirection = 0;
  LastStatus = 9909;
  TransferStatusWindow(p, true, false);
  EXPECT_TRUE(TransferRunning);
  EXPECT_NE(FastRead(60, 4, 10).find(" Protocol Upload "), std::string::npos);
  EXPECT_NE(FastRead(60, 22, 10).find(" Press ESC to abort "), std::string::npos);
  EXPECT_EQ(Inside(1, 2, 9), "Protocol:");
  EXPECT_EQ(Inside(1, 18, 10), "Xmodem1K  ");
  EXPECT_EQ(Inside(1, 33, 11), "Bytes sent:");
  EXPECT_EQ(Inside(2, 18, 9), "Crc16    ");
  EXPECT_EQ(Inside(3, 18, 12), "EMPTY.TXT   ");
  EXPECT_EQ(Inside(4, 18, 8), "        ");  // blank size
  EXPECT_EQ(Inside(5, 18, 8), "    1024");
  EXPECT_EQ(Inside(6, 18, 8), "        ");  // blank total blocks
  EXPECT_EQ(Inside(8, 49, 9), "    0 CPS");
  EXPECT_EQ(Inside(9, 50, 8), "      0%");
  EXPECT_EQ(Inside(12, 18, 40), std::string(40, '\xB0'));
  EXPECT_EQ(Inside(13, 18, 30), "Protocol handshake in progress");
  EXPECT_EQ(Inside(14, 1, 58), std::string(58, '\xC4'));
  EXPECT_EQ(Inside(15, 18, 8), "    2400");
  EXPECT_EQ(Inside(16, 50, 4), "None");
  EXPECT_EQ(Inside(17, 23, 3), "Off");
  EXPECT_EQ(Inside(17, 55, 3), "Off");
  EXPECT_EQ(LastStatus, 9909);  // the window leaves the status alone
  TransferStatusWindow(p, false, true);
  EXPECT_FALSE(TransferRunning);
  EXPECT_EQ(WindowDepth(), 0);
}

TEST_F(StatusWindow, ProgressThroughputAndEfficiency) {
  line->backend->realSpeed = true;  // a serial line at 2400 bps
  YmodemProtocol p(*line->port, true, false);
  TransferDirection = 1;
  TransferStatusWindow(p, true, false);
  p.currentPath = "REPORT.DAT";
  p.fileSize = 10240;
  p.bytesDone = 5120;
  p.elapsedTicks = 182;
  p.totalErrors = 2;
  p.blockErrors = 1;
  LastStatus = 0;
  plat::DelayMs(120);  // past the redraw interval
  TransferStatusWindow(p, false, false);
  EXPECT_EQ(Inside(1, 33, 15), "Bytes received:");
  EXPECT_EQ(Inside(1, 50, 8), "    5120");
  EXPECT_EQ(Inside(2, 50, 8), "    5120");
  EXPECT_EQ(Inside(3, 50, 8), "       5");
  EXPECT_EQ(Inside(4, 18, 8), "   10240");
  EXPECT_EQ(Inside(4, 50, 8), "       5");
  EXPECT_EQ(Inside(5, 50, 8), "       1");
  EXPECT_EQ(Inside(6, 18, 8), "      11");
  EXPECT_EQ(Inside(6, 50, 8), "       2");
  EXPECT_EQ(Inside(9, 18, 4), "0:10");
  EXPECT_EQ(Inside(8, 49, 9), "  512 CPS");  // 5120 bytes in 10 s
  EXPECT_EQ(Inside(9, 50, 8), "    213%");   // of a 2400 bps line's 240 characters a second
  EXPECT_EQ(Inside(12, 18, 40), std::string(20, '\xB2') + std::string(20, '\xB0'));
  EXPECT_EQ(Inside(13, 18, 4), "Ok  ");
  // Within the redraw interval a refresh with the same status draws nothing;
  // a new status, or the interval passing, draws at once.
  p.bytesDone = 6144;
  TransferStatusWindow(p, false, false);
  EXPECT_EQ(Inside(1, 50, 8), "    5120");
  plat::DelayMs(120);
  TransferStatusWindow(p, false, false);
  EXPECT_EQ(Inside(1, 50, 8), "    6144");
  LastStatus = 9915;
  TransferStatusWindow(p, false, false);
  EXPECT_EQ(Inside(13, 18, 34), "Incorrect CRC or checksum received");
  TransferStatusWindow(p, false, true);
}

TEST_F(StatusWindow, FiguresStayInTheirFieldsAndTheWindowInItsFrame) {
  line->backend->realSpeed = true;
  for (int r = 1; r <= 25; ++r) FastWrite(std::string(80, '.'), r, 1, 0x07);
  const auto before = plat::M().screen.Cells();
  XmodemProtocol p(*line->port, true, false);
  TransferDirection = 1;
  LastStatus = 0;
  TransferStatusWindow(p, true, false);
  p.currentPath = "/tmp/dl/a-rather-long-name-of-a-download.tar.gz";
  p.fileSize = 2000000000;
  p.bytesDone = 1999999999;
  p.elapsedTicks = 1;  // a twentieth of a second: billions of characters a second
  plat::DelayMs(120);
  TransferStatusWindow(p, false, false);
  EXPECT_EQ(Inside(1, 50, 8), "1999999K");
  EXPECT_EQ(Inside(4, 18, 8), "2000000K");
  EXPECT_EQ(Inside(3, 18, 15), "A-RATHER-LONG- ") << "the name ends before the next label";
  EXPECT_EQ(Inside(3, 33, 16), "Blocks received:");
  const std::string cps = Inside(8, 49, 9);
  EXPECT_EQ(cps.substr(cps.size() - 4), " CPS") << cps;
  const std::string efficiency = Inside(9, 50, 8);
  EXPECT_EQ(efficiency.back(), '%') << efficiency;
  EXPECT_EQ(Inside(8, 18, 8), "99999:59") << "an estimate beyond the field stops at its end";
  for (int row = 5; row <= 21; ++row) EXPECT_EQ(FastRead(1, row, 69), "\xB3") << "frame at row " << row;
  for (int row = 1; row <= 25; ++row)
    for (int col = 1; col <= 80; ++col)
      if (row < 4 || row > 22 || col < 10 || col > 69) {
        ASSERT_EQ(FastRead(1, row, col), ".") << "written outside the window at " << row << "," << col;
      }
  TransferStatusWindow(p, false, true);
  EXPECT_EQ(plat::M().screen.Cells(), before) << "nothing of the window stays behind";
}

TEST_F(StatusWindow, WhereTheSpeedMeansNothingTheLinesRateIsMeasured) {
  // The test line is a socket: the port's 2400 bps say nothing of it.
  YmodemProtocol p(*line->port, true, false);
  TransferDirection = 1;
  LastStatus = 0;
  TransferStatusWindow(p, true, false);
  p.currentPath = "REPORT.DAT";
  p.fileSize = 10240;
  plat::DelayMs(120);
  TransferStatusWindow(p, false, false);
  EXPECT_EQ(Inside(8, 18, 8), "        ") << "no estimate before anything has moved";
  EXPECT_EQ(Inside(9, 50, 8), "      0%");

  // 6000 bytes on the line, 5120 of them data, in 10 s.
  Peer far(fds.b);
  far.Write(std::vector<uint8_t>(6000, 'x'));
  std::string got;
  for (int i = 0; i < 2000 && got.size() < 6000; ++i) {
    plat::M().pump.Idle(1);
    while (line->port->CharReady()) {
      uint8_t c = 0;
      line->port->GetChar(c);
      got.push_back(static_cast<char>(c));
    }
  }
  ASSERT_EQ(got.size(), 6000u);
  p.bytesDone = 5120;
  p.elapsedTicks = 182;
  plat::DelayMs(120);
  TransferStatusWindow(p, false, false);
  EXPECT_EQ(Inside(8, 49, 9), "  512 CPS");
  EXPECT_EQ(Inside(9, 50, 8), "     85%") << "5120 of the 6000 bytes the line carried";
  EXPECT_EQ(Inside(8, 18, 8), "0:20    ") << "10240 bytes at the 512 a second seen";
  EXPECT_EQ(Inside(10, 18, 8), "0:10    ");
  TransferStatusWindow(p, false, true);
}

// Kermit's window line: one packet of 80 characters until the Send-Init
// exchange agrees on more (the agreed figures are in the Kermit tests).
TEST_F(StatusWindow, KermitShowsItsPacketLengthAndWindow) {
  KermitProtocol k(*line->port, kermitDefaults, ProtocolDefaultOptions);
  TransferDirection = 1;
  LastStatus = 9909;
  TransferStatusWindow(k, true, false);
  EXPECT_EQ(Inside(5, 18, 8), "      80");
  EXPECT_EQ(Inside(7, 2, 7), "Window:");
  EXPECT_EQ(Inside(7, 18, 8), "       1");
  TransferStatusWindow(k, false, true);
  XmodemProtocol x(*line->port, true, false);
  TransferStatusWindow(x, true, false);
  EXPECT_EQ(Inside(7, 2, 7), "       ");  // only Kermit has one
  TransferStatusWindow(x, false, true);
}

TEST_F(StatusWindow, EightBitLineAroundATransfer) {
  line->port->SetLine(0, ParityEven, 7, 2);
  {
    EightBitLine scope(*line->port);
    uint32_t baud;
    uint8_t parity, data, stop;
    line->port->GetLine(baud, parity, data, stop, false);
    EXPECT_EQ(parity, ParityNone);
    EXPECT_EQ(data, 8);
    EXPECT_EQ(stop, 1);
    EXPECT_EQ(baud, 2400u);
  }
  uint32_t baud;
  uint8_t parity, data, stop;
  line->port->GetLine(baud, parity, data, stop, false);
  EXPECT_EQ(parity, ParityEven);
  EXPECT_EQ(data, 7);
  EXPECT_EQ(stop, 2);
}

TEST_F(StatusWindow, ProtocolChoiceByDigit) {
  struct Case {
    char digit;
    uint8_t id;
    uint16_t blockSize;
    bool batch;
  } cases[] = {{'1', kProtXmodem, 128, false},
               {'2', kProtXmodem1K, 1024, false},
               {'3', kProtYmodem, 1024, true},
               {'4', kProtYmodemG, 1024, true}};
  for (const Case& c : cases) {
    auto p = CreateProtocol(*line->port, true, c.digit);
    ASSERT_TRUE(p) << c.digit;
    EXPECT_EQ(p->protocolId, c.id);
    EXPECT_EQ(p->blockSize, c.blockSize);
    EXPECT_EQ(p->supportsBatch, c.batch);
    EXPECT_EQ(p->startWaitTicks, 182);
    EXPECT_EQ(static_cast<XmodemProtocol&>(*p).blockWaitTicks, 182);
    EXPECT_TRUE(p->statusHook);
  }
  struct Other {
    char digit;
    uint8_t id;
  } others[] = {{'5', kProtZmodem}, {'6', kProtKermit}, {'7', kProtAscii}};
  for (const Other& o : others) {
    auto p = CreateProtocol(*line->port, false, o.digit);
    ASSERT_TRUE(p) << o.digit;
    EXPECT_EQ(p->protocolId, o.id);
    EXPECT_TRUE(p->statusHook);
  }
  auto ascii = CreateProtocol(*line->port, true, '7');
  EXPECT_EQ(static_cast<AsciiProtocol&>(*ascii).charDelayMs, 20);
  EXPECT_EQ(static_cast<AsciiProtocol&>(*ascii).lineDelayMs, 100);
  EXPECT_TRUE(ascii->optionFlags & kOptAsciiTransfer);
  EXPECT_FALSE(CreateProtocol(*line->port, true, '9'));
  EXPECT_FALSE(CreateProtocol(*line->port, true, '0'));
}

}  // namespace
