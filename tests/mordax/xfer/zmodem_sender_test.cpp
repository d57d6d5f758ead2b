// The ZMODEM sender against a scripted receiver: start-up, file information,
// the choice of subpacket ends, repositioning, skips, check requests and the
// end of the session. The sender runs in a child process; the test plays the
// receiver frame by frame.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "mordax/comm/status.h"
#include "mordax/comm/crc.h"
#include "mordax/xfer/zmodem_protocol.h"
#include "support/line_harness.h"
#include "support/zmodem_peer.h"

namespace {

using namespace xfertest;

constexpr uint8_t kCrc32Receiver = CANFDX | CANOVIO | CANFC32;

struct SenderRun {
  TempDir dir;
  FdPair fds;
  std::unique_ptr<ZmodemChild> child;
  std::unique_ptr<ZmodemPeer> peer;

  // Starts a sender for mask (relative to dir) with the transfer commands' settings.
  void Start(const std::string& mask, std::function<void(ZmodemProtocol&)> more = {}) {
    std::string full = dir.File(mask);
    child = std::make_unique<ZmodemChild>(fds.b, true, [full, more](ZmodemProtocol& p) {
      QuickWaits(p);
      p.SetFileManagement(true, false, 4);
      p.SetResume(true);
      p.SetSendMask(full);
      if (more) more(p);
    });
    peer = std::make_unique<ZmodemPeer>(fds.a);
  }
  // The start string and ZRQINIT, answered by a ZRINIT with buffer size and flags.
  void Handshake(uint16_t buffer = 0, uint8_t flags = kCrc32Receiver) {
    ZEvent rq = peer->NextHeader();
    ASSERT_TRUE(rq.Is(ZRQINIT));
    EXPECT_EQ(rq.format, 'B');
    EXPECT_EQ(peer->raw.substr(0, 3), "rz\r");
    peer->SendHexFlags(ZRINIT, flags, 0, static_cast<uint8_t>(buffer >> 8), static_cast<uint8_t>(buffer));
  }
  // Reads data frames from pos until ZEOF, answering ZCRCW with ZACK; returns the data.
  std::string Collect(int32_t pos, std::vector<uint8_t>* ends = nullptr) {
    std::string got;
    for (;;) {
      ZEvent h = peer->NextHeader();
      if (h.Is(ZEOF)) {
        EXPECT_EQ(h.Pos(), pos + static_cast<int32_t>(got.size()));
        return got;
      }
      if (!h.Is(ZDATA)) {
        ADD_FAILURE() << "expected ZDATA, got kind " << h.kind << " type " << int(h.type);
        return got;
      }
      EXPECT_EQ(h.Pos(), pos + static_cast<int32_t>(got.size()));
      for (const ZEvent& s : peer->FrameSubpackets()) {
        if (s.kind != ZEvent::kSubpacket) {
          ADD_FAILURE() << "bad subpacket";
          return got;
        }
        got += s.data;
        if (ends) ends->push_back(s.end);
        if (s.end == ZCRCW) peer->SendHex(ZACK, pos + static_cast<int32_t>(got.size()));
      }
    }
  }
  // ZRINIT after the file, ZFIN, and the "OO".
  void Finish() {
    peer->SendHexFlags(ZRINIT, kCrc32Receiver);
    ZEvent fin = peer->AwaitHeader(ZFIN);
    ASSERT_TRUE(fin.Is(ZFIN));
    peer->SendHex(ZFIN);
    EXPECT_NE(peer->ReadQuiet(300).find("OO"), std::string::npos);
  }
};

TEST(ZmodemSender, WholeSessionWithCrc32) {
  SenderRun run;
  std::string data = PatternData(3000, 1);
  run.dir.Write("Report.TXT", data);
  struct utimbuf t{1700000000, 1700000000};
  ::utime(run.dir.File("Report.TXT").c_str(), &t);
  ::chmod(run.dir.File("Report.TXT").c_str(), 0640);
  run.Start("Report.TXT");
  run.Handshake();
  ZEvent file = run.peer->NextHeader();
  ASSERT_TRUE(file.Is(ZFILE));
  EXPECT_EQ(file.format, 'C');
  EXPECT_EQ(file.Flag(ZF0), 0);  // no request to resume, even with resume allowed
  EXPECT_EQ(file.Flag(ZF1), 4);
  ZEvent info = run.peer->NextSubpacket();
  ASSERT_EQ(info.kind, ZEvent::kSubpacket);
  EXPECT_EQ(info.end, ZCRCW);
  // Name in lower case, size, octal time of 12 digits, octal mode as sz writes it.
  EXPECT_EQ(info.data, std::string("report.txt\0" "3000 014524770400 100640\0", 36));
  run.peer->SendHex(ZRPOS, 0);
  std::vector<uint8_t> ends;
  EXPECT_EQ(run.Collect(0, &ends), data);
  EXPECT_EQ(ends, (std::vector<uint8_t>{ZCRCG, ZCRCG, ZCRCE}));
  run.Finish();
  EXPECT_EQ(run.child->Status(), 0);
}

TEST(ZmodemSender, Crc16ReceiverGetsCrc16Frames) {
  SenderRun run;
  std::string data = PatternData(1500, 2);
  run.dir.Write("A.BIN", data);
  run.Start("A.BIN");
  run.Handshake(0, CANFDX | CANOVIO);
  ZEvent file = run.peer->NextHeader();
  ASSERT_TRUE(file.Is(ZFILE));
  EXPECT_EQ(file.format, 'A');
  ASSERT_EQ(run.peer->NextSubpacket().kind, ZEvent::kSubpacket);
  run.peer->SendHex(ZRPOS, 0);
  ZEvent d = run.peer->NextHeader();
  ASSERT_TRUE(d.Is(ZDATA));
  EXPECT_EQ(d.format, 'A');
  std::string got;
  for (const ZEvent& s : run.peer->FrameSubpackets()) {
    ASSERT_EQ(s.kind, ZEvent::kSubpacket);
    got += s.data;
  }
  EXPECT_EQ(got, data);
  ZEvent eof = run.peer->NextHeader();
  EXPECT_TRUE(eof.Is(ZEOF));
  EXPECT_EQ(eof.format, 'A');
  run.Finish();
  EXPECT_EQ(run.child->Status(), 0);
}

TEST(ZmodemSender, ReceiverBufferOf2048GetsZcrcwEverySecondSubpacket) {
  SenderRun run;
  std::string data = PatternData(5000, 3);
  run.dir.Write("W.BIN", data);
  run.Start("W.BIN");
  run.Handshake(2048);
  ASSERT_TRUE(run.peer->NextHeader().Is(ZFILE));
  run.peer->NextSubpacket();
  run.peer->SendHex(ZRPOS, 0);
  std::vector<uint8_t> ends;
  EXPECT_EQ(run.Collect(0, &ends), data);
  EXPECT_EQ(ends, (std::vector<uint8_t>{ZCRCG, ZCRCW, ZCRCG, ZCRCW, ZCRCE}));
  run.Finish();
  EXPECT_EQ(run.child->Status(), 0);
}

TEST(ZmodemSender, NoiseDuringAFrameSwitchesToZcrcw) {
  SenderRun run;
  std::string data = PatternData(30000, 4);
  run.dir.Write("N.BIN", data);
  run.Start("N.BIN");
  run.Handshake();
  ASSERT_TRUE(run.peer->NextHeader().Is(ZFILE));
  run.peer->NextSubpacket();
  // Four stray characters arrive with the ZRPOS: the frame that follows must
  // stop at a subpacket that waits (ZCRCW); the next frame streams again.
  uint8_t header[kZMaxHeaderBytes];
  const uint8_t zero[4] = {};
  std::string line(reinterpret_cast<char*>(header), run.peer->encoder.HexHeader(ZRPOS, zero, header));
  run.peer->SendRaw(line + "abcd");
  std::vector<uint8_t> ends;
  EXPECT_EQ(run.Collect(0, &ends), data);
  size_t wait = 0;
  while (wait < ends.size() && ends[wait] == ZCRCG) ++wait;
  ASSERT_LT(wait + 1, ends.size());
  EXPECT_EQ(ends[wait], ZCRCW);
  EXPECT_EQ(ends[wait + 1], ZCRCG);
  EXPECT_EQ(std::count(ends.begin(), ends.end(), ZCRCW), 1);
  run.Finish();
  EXPECT_EQ(run.child->Status(), 0);
}

TEST(ZmodemSender, RewindingZrposSendsTheDataAgain) {
  SenderRun run;
  std::string data = PatternData(40000, 5);
  run.dir.Write("R.BIN", data);
  run.Start("R.BIN");
  run.Handshake();
  ASSERT_TRUE(run.peer->NextHeader().Is(ZFILE));
  run.peer->NextSubpacket();
  run.peer->SendHex(ZRPOS, 0);
  ASSERT_TRUE(run.peer->NextHeader().Is(ZDATA));
  std::string first;
  for (int i = 0; i < 3; ++i) first += run.peer->NextSubpacket().data;
  EXPECT_EQ(first, data.substr(0, 3072));
  // As if the fourth subpacket had been damaged: back to 1000.
  run.peer->SendHex(ZRPOS, 1000);
  ZEvent again = run.peer->AwaitHeader(ZDATA);
  while (again.Is(ZDATA) && again.Pos() != 1000) again = run.peer->AwaitHeader(ZDATA);
  ASSERT_TRUE(again.Is(ZDATA));
  std::string rest;
  for (;;) {
    bool end = false;
    for (const ZEvent& s : run.peer->FrameSubpackets()) {
      ASSERT_EQ(s.kind, ZEvent::kSubpacket);
      rest += s.data;
      end = s.end == ZCRCE;
    }
    if (end) break;
    ASSERT_TRUE(run.peer->NextHeader().Is(ZDATA));
  }
  EXPECT_EQ(rest, data.substr(1000));
  ZEvent eof = run.peer->NextHeader();
  ASSERT_TRUE(eof.Is(ZEOF));
  EXPECT_EQ(eof.Pos(), 40000);
  run.Finish();
  EXPECT_EQ(run.child->Status(), 0);
}

TEST(ZmodemSender, FileWithoutTimeIsAnnouncedWithoutTimeField) {
  SenderRun run;
  run.dir.Write("OLD.TXT", "x");
  struct utimbuf t{0, 0};
  ::utime(run.dir.File("OLD.TXT").c_str(), &t);
  run.Start("OLD.TXT");
  run.Handshake();
  ASSERT_TRUE(run.peer->NextHeader().Is(ZFILE));
  EXPECT_EQ(run.peer->NextSubpacket().data, std::string("old.txt\0" "1\0", 10));
  run.peer->SendHex(ZSKIP);
  ASSERT_TRUE(run.peer->AwaitHeader(ZFIN).Is(ZFIN));
  run.peer->SendHex(ZFIN);
  EXPECT_EQ(run.child->Status(), 0);
}

TEST(ZmodemSender, AtCrIsEscapedOnTheLine) {
  SenderRun run;
  run.dir.Write("AT.TXT", std::string("x@\r\ry\x18\x11", 7));
  run.Start("AT.TXT");
  run.Handshake();
  ASSERT_TRUE(run.peer->NextHeader().Is(ZFILE));
  run.peer->NextSubpacket();
  size_t before = run.peer->raw.size();
  run.peer->SendHex(ZRPOS, 0);
  EXPECT_EQ(run.Collect(0), std::string("x@\r\ry\x18\x11", 7));
  std::string line = run.peer->raw.substr(before);
  // @ CR goes as @ ZDLE M; a CR after it is plain again; CAN and XON are escaped.
  EXPECT_NE(line.find(std::string("x@\x18M\ry\x18X\x18Q", 10)), std::string::npos);
  run.Finish();
  EXPECT_EQ(run.child->Status(), 0);
}

TEST(ZmodemSender, EscapeAllWhenTheReceiverAsks) {
  SenderRun run;
  run.dir.Write("C.TXT", std::string("a\x01\x1b\x0d\x81z", 6));
  run.Start("C.TXT");
  run.Handshake(0, kCrc32Receiver | ESCCTL);
  ASSERT_TRUE(run.peer->NextHeader().Is(ZFILE));
  run.peer->NextSubpacket();
  size_t before = run.peer->raw.size();
  run.peer->SendHex(ZRPOS, 0);
  EXPECT_EQ(run.Collect(0), std::string("a\x01\x1b\x0d\x81z", 6));
  std::string line = run.peer->raw.substr(before);
  EXPECT_NE(line.find("a\x18" "A\x18[\x18M\x18\xc1z"), std::string::npos);
  run.Finish();
  EXPECT_EQ(run.child->Status(), 0);
}

TEST(ZmodemSender, SkippedFileAndCrcRequestInABatch) {
  SenderRun run;
  std::string one = PatternData(100, 6), two = PatternData(2000, 7);
  run.dir.Write("ONE.BIN", one);
  run.dir.Write("TWO.BIN", two);
  run.Start("*.BIN");
  run.Handshake();
  ASSERT_TRUE(run.peer->NextHeader().Is(ZFILE));
  EXPECT_EQ(run.peer->NextSubpacket().data.substr(0, 8), std::string("one.bin\0", 8));
  run.peer->SendHex(ZSKIP);
  ASSERT_TRUE(run.peer->NextHeader().Is(ZFILE));
  EXPECT_EQ(run.peer->NextSubpacket().data.substr(0, 8), std::string("two.bin\0", 8));
  // The receiver asks for the CRC of the first 1000 bytes.
  run.peer->SendHex(ZCRC, 1000);
  ZEvent crc = run.peer->NextHeader();
  ASSERT_TRUE(crc.Is(ZCRC));
  uint32_t expect = ~ZCrc32Block(kZCrc32Start, reinterpret_cast<const uint8_t*>(two.data()), 1000);
  EXPECT_EQ(static_cast<uint32_t>(crc.Pos()), expect);
  ASSERT_TRUE(run.peer->NextHeader().Is(ZFILE));  // announced again
  run.peer->NextSubpacket();
  run.peer->SendHex(ZRPOS, 1500);  // it has the first 1500 bytes
  EXPECT_EQ(run.Collect(1500), two.substr(1500));
  run.Finish();
  EXPECT_EQ(run.child->Status(), 0);
}

TEST(ZmodemSender, FailuresEndWithTheirCodes) {
  {  // a receiver that never answers
    SenderRun run;
    run.dir.Write("Q.BIN", "q");
    run.Start("Q.BIN", [](ZmodemProtocol& p) { p.startWaitTicks = 2; });
    EXPECT_EQ(run.child->Status(), ecZNoHandshake);
  }
  {  // a receiver that cancels in the middle of the data
    SenderRun run;
    run.dir.Write("C.BIN", PatternData(200000, 8));
    run.Start("C.BIN");
    run.Handshake();
    ASSERT_TRUE(run.peer->NextHeader().Is(ZFILE));
    run.peer->NextSubpacket();
    run.peer->SendHex(ZRPOS, 0);
    ASSERT_TRUE(run.peer->NextHeader().Is(ZDATA));
    run.peer->NextSubpacket();
    run.peer->SendRaw(std::string(kZmodemCancel, kZmodemCancelLength));
    EXPECT_EQ(run.child->Status(), ecCancelRequested);
  }
  {  // a file that does not exist
    SenderRun run;
    run.Start("NONE.BIN");
    EXPECT_NE(run.child->Status(), 0);
  }
}

TEST(ZmodemSender, AReceiverThatFallsSilentIsGivenUpWithinTwoWaits) {
  // Each wait for a header is 2 s here (20 s in use): the sender gives up
  // after two silent ones, not after its eleven tries.
  for (bool afterData : {false, true}) {
    SCOPED_TRACE(afterData ? "silent after the ZEOF" : "silent after the ZFILE");
    SenderRun run;
    run.dir.Write("GONE.BIN", PatternData(3000, 4));
    run.Start("GONE.BIN");
    run.Handshake();
    ASSERT_TRUE(run.peer->NextHeader().Is(ZFILE));
    run.peer->NextSubpacket();
    if (afterData) {
      run.peer->SendHex(ZRPOS, 0);
      run.Collect(0);
    }
    auto silentFrom = std::chrono::steady_clock::now();
    EXPECT_EQ(run.child->Status(), ecTimeout);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - silentFrom).count();
    EXPECT_LT(seconds, 9.0) << "more than two silent waits of 2 s and the cancel";
  }
}

TEST(ZmodemSender, UserAbortSendsTheCancelSequence) {
  SenderRun run;
  run.dir.Write("BIG.BIN", PatternData(400000, 9));
  run.Start("BIG.BIN", [](ZmodemProtocol& p) {
    auto calls = std::make_shared<int>(0);
    p.port.SetAbortHook([calls] { return ++*calls > 40; });  // Esc, in the middle of the data
  });
  run.Handshake();
  ASSERT_TRUE(run.peer->NextHeader().Is(ZFILE));
  run.peer->NextSubpacket();
  run.peer->SendHex(ZRPOS, 0);
  run.peer->ReadQuiet(1500);
  EXPECT_NE(run.peer->raw.find(std::string(kZmodemCancel, kZmodemCancelLength)), std::string::npos);
  EXPECT_EQ(run.child->Status(), ecCancelRequested);
}

TEST(ZmodemSender, ChallengeIsEchoedAndCommandsGetZnak) {
  SenderRun run;
  run.dir.Write("X.BIN", "x");
  run.Start("X.BIN");
  ASSERT_TRUE(run.peer->NextHeader().Is(ZRQINIT));
  run.peer->SendHex(ZCHALLENGE, 0x12345678);
  ZEvent echo = run.peer->AwaitHeader(ZACK);
  ASSERT_TRUE(echo.Is(ZACK));
  EXPECT_EQ(echo.Pos(), 0x12345678);
  run.peer->SendHex(ZCOMMAND);
  EXPECT_TRUE(run.peer->AwaitHeader(ZNAK).Is(ZNAK));
  run.peer->SendHexFlags(ZRINIT, kCrc32Receiver);
  ASSERT_TRUE(run.peer->AwaitHeader(ZFILE).Is(ZFILE));
  run.peer->NextSubpacket();
  run.peer->SendHex(ZSKIP);
  ASSERT_TRUE(run.peer->AwaitHeader(ZFIN).Is(ZFIN));
  run.peer->SendHex(ZFIN);
  EXPECT_EQ(run.child->Status(), 0);
}

}  // namespace
