// The ZMODEM receiver against a scripted sender: the handshake, the file
// information and what is done with a file that exists, crash recovery,
// repositioning after errors, refused commands and hostile names. The
// receiver runs in a child process; the test plays the sender.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <memory>
#include <string>

#include "mordax/comm/status.h"
#include "mordax/xfer/zmodem_protocol.h"
#include "support/line_harness.h"
#include "support/zmodem_peer.h"

namespace {

using namespace xfertest;

struct ReceiverRun {
  TempDir dir;
  FdPair fds;
  std::unique_ptr<ZmodemChild> child;
  std::unique_ptr<ZmodemPeer> peer;

  // A receiver into dir; by default with the transfer commands' settings.
  void Start(std::function<void(ZmodemProtocol&)> more = {}, bool commandSettings = true) {
    std::string where = dir.path;
    child = std::make_unique<ZmodemChild>(fds.b, false, [where, more, commandSettings](ZmodemProtocol& p) {
      QuickWaits(p);
      p.receiveDir = where;
      if (commandSettings) {
        p.SetFileManagement(true, false, 4);
        p.SetResume(true);
      }
      if (more) more(p);
    });
    peer = std::make_unique<ZmodemPeer>(fds.a);
  }
  // The receiver's ZRINIT, as it opens the session.
  ZEvent Handshake() {
    peer->SendRaw("rz\r");
    peer->SendHex(ZRQINIT);
    return peer->AwaitHeader(ZRINIT);
  }
  // Offers a file; returns the receiver's answer (ZRPOS or ZSKIP).
  ZEvent Offer(const std::string& info, uint8_t zf0 = 0, uint8_t zf1 = 0) {
    peer->SendFile(info, zf0, zf1);
    for (;;) {
      ZEvent ev = peer->NextHeader();
      if (ev.Is(ZRINIT)) continue;  // a ZRINIT sent before our ZFILE arrived
      return ev;
    }
  }
  // Sends data from pos to the end and the ZEOF; expects the ZRINIT that takes the file.
  void SendRest(const std::string& data, int32_t pos) {
    peer->SendFrame(data.substr(static_cast<size_t>(pos)), pos);
    peer->SendBin(ZEOF, static_cast<int32_t>(data.size()));
    EXPECT_TRUE(peer->NextHeader().Is(ZRINIT));
  }
  void Finish() {
    peer->SendHex(ZFIN);
    EXPECT_TRUE(peer->AwaitHeader(ZFIN).Is(ZFIN));
    peer->SendRaw("OO");
  }
};

time_t MTime(const std::string& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_mtime;
}

TEST(ZmodemReceiver, WholeSession) {
  ReceiverRun run;
  run.Start();
  ZEvent init = run.Handshake();
  ASSERT_TRUE(init.Is(ZRINIT));
  EXPECT_EQ(init.format, 'B');
  EXPECT_EQ(init.Flag(ZF0), 0x27);
  EXPECT_EQ(init.header[ZP0], 0);
  EXPECT_EQ(init.header[ZP1], 0);
  std::string a = PatternData(5000, 1), b(256, '\0');
  for (int i = 0; i < 256; ++i) b[i] = static_cast<char>(i);
  ZEvent pos = run.Offer(ZFileInfo("first.bin", 5000, 1600000000));
  ASSERT_TRUE(pos.Is(ZRPOS));
  EXPECT_EQ(pos.Pos(), 0);
  run.SendRest(a, 0);
  ASSERT_TRUE(run.Offer(ZFileInfo("all.bin", 256, 1600000000)).Is(ZRPOS));
  run.SendRest(b, 0);
  run.Finish();
  EXPECT_EQ(run.child->Status(), 0);
  EXPECT_EQ(run.dir.Read("FIRST.BIN"), a);
  EXPECT_EQ(run.dir.Read("ALL.BIN"), b);
  EXPECT_EQ(MTime(run.dir.File("FIRST.BIN")), 1600000000);
}

TEST(ZmodemReceiver, FileWithoutTimeKeepsTheTimeItWasWritten) {
  ReceiverRun run;
  run.Start();
  ASSERT_TRUE(run.Handshake().Is(ZRINIT));
  time_t before = std::time(nullptr);
  ASSERT_TRUE(run.Offer(ZFileInfo("now.txt", 3)).Is(ZRPOS));
  run.SendRest("abc", 0);
  run.Finish();
  EXPECT_EQ(run.child->Status(), 0);
  EXPECT_GE(MTime(run.dir.File("NOW.TXT")), before - 1);
}

// The receiver shares the line with the shell that ran sz: after answering
// the sender's ZFIN it sends nothing more, whatever arrives with or instead of
// the "OO" (the end of the sender's header, its ZFIN again, a prompt).
TEST(ZmodemReceiver, SessionEndAnswersZfinOnceAndSendsNothingIntoTheShell) {
  struct Case {
    const char* what;
    bool zfinAgain;
    std::string then;
  };
  const Case cases[] = {
      {"OO and a prompt", false, "OO\r\nuser@host:~$ "},
      {"the CR LF of the sender's header late, then OO", false, "\r\x8a" "OO" "$ "},
      {"the sender's ZFIN again, then OO", true, "OO$ "},
      {"no OO, a prompt", false, "bash-5.2$ "},
      {"a single O and a prompt", false, "O\r\n$ "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReceiverRun run;
    run.Start();
    ASSERT_TRUE(run.Handshake().Is(ZRINIT));
    ASSERT_TRUE(run.Offer(ZFileInfo("end.txt", 3)).Is(ZRPOS));
    run.SendRest("abc", 0);
    run.peer->SendHex(ZFIN);
    ASSERT_TRUE(run.peer->AwaitHeader(ZFIN).Is(ZFIN));
    if (c.zfinAgain) run.peer->SendHex(ZFIN);
    run.peer->SendRaw(c.then);
    std::string after = run.peer->ReadQuiet(1500);
    EXPECT_EQ(after, "") << "the shell got bytes after the session ended";
    EXPECT_EQ(run.child->Status(), 0);
    EXPECT_EQ(run.dir.Read("END.TXT"), "abc");
  }
}

TEST(ZmodemReceiver, CommandSettingsResumeWhenAskedAndOverwriteOtherwise) {
  std::string data = PatternData(10000, 2);
  struct Case {
    const char* what;
    std::string existing;
    uint8_t zf0;
    int32_t expectPos;
  };
  const Case cases[] = {
      {"a shorter partial file is continued when the sender asks", data.substr(0, 4321), ZCRESUM, 4321},
      {"a shorter file is overwritten when the sender does not ask", PatternData(4321, 9), 0, 0},
      {"a shorter file is overwritten when the sender sends binary (ZCBIN)", PatternData(11, 9), 1, 0},
      {"a file of the same size is overwritten", PatternData(10000, 9), ZCRESUM, 0},
      {"a longer file is overwritten", PatternData(12000, 9), ZCRESUM, 0},
  };
  for (const Case& c : cases) {
    ReceiverRun run;
    run.dir.Write("PART.BIN", c.existing);
    run.Start();
    ASSERT_TRUE(run.Handshake().Is(ZRINIT)) << c.what;
    ZEvent pos = run.Offer(ZFileInfo("part.bin", 10000, 1600000000), c.zf0);
    ASSERT_TRUE(pos.Is(ZRPOS)) << c.what;
    EXPECT_EQ(pos.Pos(), c.expectPos) << c.what;
    run.SendRest(data, pos.Pos());
    run.Finish();
    EXPECT_EQ(run.child->Status(), 0) << c.what;
    EXPECT_EQ(run.dir.Read("PART.BIN"), data) << c.what;
  }
}

TEST(ZmodemReceiver, ManagementOptionsOfTheSender) {
  // The receiver's own settings left alone: the sender's ZF1 decides.
  struct Case {
    const char* what;
    uint8_t zf1;
    long incomingTime;
    bool accepted;
  };
  const long existingTime = 1600000000;
  const Case cases[] = {
      {"option 0 protects the file", 0, existingTime + 100, false},
      {"ZMCLOB overwrites", 4, existingTime - 100, true},
      {"ZMNEW takes a newer file", 5, existingTime + 100, true},
      {"ZMNEW refuses an older one", 5, existingTime - 100, false},
      {"ZMNEWL takes a longer file", 1, existingTime - 100, true},
      {"ZMDIFF refuses the same file", 6, existingTime, false},
      {"ZMPROT refuses", 7, existingTime + 100, false},
  };
  for (const Case& c : cases) {
    ReceiverRun run;
    run.dir.Write("KEEP.TXT", "old");
    struct utimbuf t{existingTime, existingTime};
    ::utime(run.dir.File("KEEP.TXT").c_str(), &t);
    run.Start({}, false);
    ASSERT_TRUE(run.Handshake().Is(ZRINIT)) << c.what;
    // ZMDIFF is the only case that must see the same size.
    std::string incoming = c.zf1 == 6 ? "old" : "new data";
    ZEvent answer = run.Offer(ZFileInfo("keep.txt", static_cast<long>(incoming.size()), c.incomingTime), 0, c.zf1);
    if (c.accepted) {
      ASSERT_TRUE(answer.Is(ZRPOS)) << c.what;
      run.SendRest(incoming, 0);
    } else {
      EXPECT_TRUE(answer.Is(ZSKIP)) << c.what;
    }
    run.Finish();
    EXPECT_EQ(run.child->Status(), 0) << c.what;
    EXPECT_EQ(run.dir.Read("KEEP.TXT"), c.accepted ? incoming : "old") << c.what;
  }
}

TEST(ZmodemReceiver, SkipWhenAbsentAndAppend) {
  {
    ReceiverRun run;
    run.Start([](ZmodemProtocol& p) { p.SetFileManagement(true, true, 4); });
    ASSERT_TRUE(run.Handshake().Is(ZRINIT));
    EXPECT_TRUE(run.Offer(ZFileInfo("absent.txt", 5)).Is(ZSKIP));
    run.Finish();
    EXPECT_EQ(run.child->Status(), 0);
    EXPECT_FALSE(run.dir.Exists("ABSENT.TXT"));
  }
  {
    ReceiverRun run;
    run.dir.Write("LOG.TXT", "head-");
    run.Start([](ZmodemProtocol& p) {
      p.SetFileManagement(true, false, 3);
      p.SetResume(false);
    });
    ASSERT_TRUE(run.Handshake().Is(ZRINIT));
    ZEvent pos = run.Offer(ZFileInfo("log.txt", 4));
    ASSERT_TRUE(pos.Is(ZRPOS));
    EXPECT_EQ(pos.Pos(), 5);
    run.peer->SendFrame("tail", 5);
    run.peer->SendBin(ZEOF, 9);
    EXPECT_TRUE(run.peer->NextHeader().Is(ZRINIT));
    run.Finish();
    EXPECT_EQ(run.child->Status(), 0);
    EXPECT_EQ(run.dir.Read("LOG.TXT"), "head-tail");
  }
}

TEST(ZmodemReceiver, WrongPositionsAreAnsweredWithAttentionAndZrpos) {
  ReceiverRun run;
  // Long enough that the quiet spell below is not the receiver's time-out.
  run.Start([](ZmodemProtocol& p) { p.charWaitTicks = 91; });
  ASSERT_TRUE(run.Handshake().Is(ZRINIT));
  // The sender's attention string comes with a ZSINIT.
  run.peer->SendBinFlags(ZSINIT, 0, 0);
  run.peer->SendData(std::string("ATTN\0", 5), ZCRCW);
  ASSERT_TRUE(run.peer->AwaitHeader(ZACK).Is(ZACK));
  std::string data = PatternData(3000, 3);
  ZEvent pos = run.Offer(ZFileInfo("pos.bin", 3000));
  ASSERT_TRUE(pos.Is(ZRPOS));
  size_t mark = run.peer->raw.size();
  run.peer->SendFrame(data.substr(100), 100);  // not where the receiver is
  ZEvent again = run.peer->AwaitHeader(ZRPOS);
  ASSERT_TRUE(again.Is(ZRPOS));
  EXPECT_EQ(again.Pos(), 0);
  std::string said = run.peer->raw.substr(mark);
  EXPECT_LT(said.find("ATTN"), said.find("**\x18" "B09"));
  // A ZEOF short of the receiver's position is ignored.
  run.peer->ReadQuiet(200);
  run.peer->SendFrame(data.substr(0, 2000), 0);
  run.peer->SendBin(ZEOF, 3000);
  EXPECT_EQ(run.peer->NextHeader(1500).kind, ZEvent::kTimeout);
  run.SendRest(data, 2000);
  run.Finish();
  EXPECT_EQ(run.child->Status(), 0);
  EXPECT_EQ(run.dir.Read("POS.BIN"), data);
}

TEST(ZmodemReceiver, FramesEndingWithZcrceInTheMiddleAndLongSubpackets) {
  // Senders end a frame with ZCRCE and go on with another ZDATA; some offer
  // 8192-byte subpackets to a receiver that takes a whole file.
  ReceiverRun run;
  run.Start();
  ASSERT_TRUE(run.Handshake().Is(ZRINIT));
  std::string data = PatternData(30000, 4);
  ASSERT_TRUE(run.Offer(ZFileInfo("mid.bin", 30000)).Is(ZRPOS));
  run.peer->SendFrame(data.substr(0, 1024), 0);
  run.peer->SendFrame(data.substr(1024), 1024, 8192);
  run.peer->SendBin(ZEOF, 30000);
  EXPECT_TRUE(run.peer->NextHeader().Is(ZRINIT));
  run.Finish();
  EXPECT_EQ(run.child->Status(), 0);
  EXPECT_EQ(run.dir.Read("MID.BIN"), data);
}

TEST(ZmodemReceiver, WindowedSenderGetsAcks) {
  ReceiverRun run;
  run.Start();
  ASSERT_TRUE(run.Handshake().Is(ZRINIT));
  std::string data = PatternData(3072, 5);
  ASSERT_TRUE(run.Offer(ZFileInfo("win.bin", 3072)).Is(ZRPOS));
  run.peer->SendBin(ZDATA, 0);
  run.peer->SendData(data.substr(0, 1024), ZCRCQ);
  ZEvent q = run.peer->NextHeader();
  ASSERT_TRUE(q.Is(ZACK));
  EXPECT_EQ(q.Pos(), 1024);
  run.peer->SendData(data.substr(1024, 1024), ZCRCW);
  ZEvent w = run.peer->NextHeader();
  ASSERT_TRUE(w.Is(ZACK));
  EXPECT_EQ(w.Pos(), 2048);
  run.SendRest(data, 2048);
  run.Finish();
  EXPECT_EQ(run.child->Status(), 0);
  EXPECT_EQ(run.dir.Read("WIN.BIN"), data);
}

TEST(ZmodemReceiver, CommandsRefusedNamesKeptInsideFreeSpaceTold) {
  ReceiverRun run;
  run.Start();
  ASSERT_TRUE(run.Handshake().Is(ZRINIT));
  run.peer->SendBinFlags(ZCOMMAND, 0, 0);
  run.peer->SendData(std::string("touch /tmp/zmodem-pwned\0", 24), ZCRCW);
  EXPECT_TRUE(run.peer->AwaitHeader(ZNAK).Is(ZNAK));
  run.peer->SendHex(ZFREECNT);
  ZEvent free = run.peer->AwaitHeader(ZACK);
  ASSERT_TRUE(free.Is(ZACK));
  EXPECT_NE(free.Pos(), 0);
  ZEvent pos = run.Offer(ZFileInfo("../../outside.txt", 2));
  ASSERT_TRUE(pos.Is(ZRPOS));
  run.SendRest("hi", 0);
  run.Finish();
  EXPECT_EQ(run.child->Status(), 0);
  EXPECT_EQ(run.dir.Read("OUTSIDE.TXT"), "hi");
  struct stat st{};
  EXPECT_NE(::stat("/tmp/zmodem-pwned", &st), 0);
}

TEST(ZmodemReceiver, LongReceiveDirectoryAndLongNamesStayInside) {
  ReceiverRun run;
  std::string deep = run.dir.path + "/" + std::string(90, 'd');
  ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0);
  run.Start([deep](ZmodemProtocol& p) { p.receiveDir = deep; });
  ASSERT_TRUE(run.Handshake().Is(ZRINIT));
  ASSERT_TRUE(run.Offer(ZFileInfo(std::string(200, 'n') + ".txt", 2)).Is(ZRPOS));
  run.SendRest("ok", 0);
  run.Finish();
  EXPECT_EQ(run.child->Status(), 0);
  // One file, in the deep directory, its name cut to 79 characters with the extension kept.
  EXPECT_EQ(run.dir.Read(std::string(90, 'd') + "/" + std::string(75, 'N') + ".TXT"), "ok");
}

TEST(ZmodemReceiver, NamesLongerThanAHeaderFieldKeepTheirExtension) {
  ReceiverRun run;
  run.Start();
  ASSERT_TRUE(run.Handshake().Is(ZRINIT));
  ASSERT_TRUE(run.Offer(ZFileInfo(std::string(300, 'a') + ".txt", 2)).Is(ZRPOS));
  run.SendRest("ok", 0);
  run.Finish();
  EXPECT_EQ(run.child->Status(), 0);
  EXPECT_EQ(run.dir.Read(std::string(75, 'A') + ".TXT"), "ok");
}

TEST(ZmodemReceiver, TwentyErrorsEndTheFileAsAFailure) {
  ReceiverRun run;
  run.Start();
  ASSERT_TRUE(run.Handshake().Is(ZRINIT));
  ASSERT_TRUE(run.Offer(ZFileInfo("bad.bin", 3000)).Is(ZRPOS));
  int answers = 0;
  for (int i = 0; i < 25; ++i) {
    run.peer->SendFrame("x", 500);
    ZEvent ev = run.peer->NextHeader(3000);
    if (!ev.Is(ZRPOS)) break;
    ++answers;
  }
  EXPECT_EQ(answers, 19);
  int status = run.child->Status();
  EXPECT_NE(status, 0);
  EXPECT_NE(status, -1);
  // The sender is told: the cancel sequence.
  EXPECT_NE(run.peer->raw.find(std::string(kZmodemCancel, 8)), std::string::npos);
}

TEST(ZmodemReceiver, UserAbortSendsTheCancelSequence) {
  ReceiverRun run;
  run.Start([](ZmodemProtocol& p) {
    auto calls = std::make_shared<int>(0);
    p.port.SetAbortHook([calls] { return ++*calls > 30; });
  });
  ASSERT_TRUE(run.Handshake().Is(ZRINIT));
  ASSERT_TRUE(run.Offer(ZFileInfo("stop.bin", 400000)).Is(ZRPOS));
  std::string data = PatternData(400000, 10);
  for (size_t off = 0; off < data.size() && run.peer->raw.find("\x18\x18\x18\x18\x18") == std::string::npos;
       off += 20000) {
    run.peer->SendFrame(data.substr(off, 20000), static_cast<int32_t>(off));
    run.peer->ReadQuiet(20);
  }
  run.peer->ReadQuiet(500);
  EXPECT_NE(run.peer->raw.find(std::string(kZmodemCancel, kZmodemCancelLength)), std::string::npos);
  EXPECT_EQ(run.child->Status(), ecCancelRequested);
}

}  // namespace
