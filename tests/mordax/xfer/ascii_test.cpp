// ASCII transfer against a peer that records what arrives and sends text.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "mordax/comm/port.h"
#include "mordax/comm/status.h"
#include "mordax/xfer/ascii.h"
#include "platform/machine.h"
#include "support/line_harness.h"

using namespace xfertest;

namespace {

struct AsciiFixture : ::testing::Test {
  FdPair fds;
  TempDir dir;
  std::unique_ptr<TestLine> line;
  std::unique_ptr<AsciiProtocol> a;
  void Make() {
    line = std::make_unique<TestLine>(fds.a);
    ASSERT_TRUE(line->port);
    a = std::make_unique<AsciiProtocol>(*line->port);
  }
  std::string SendAndRecord(const std::string& data, size_t expect) {
    dir.Write("TEXT.TXT", data);
    Make();
    a->SetOption(kOptAsciiTransfer);
    a->SetSendMask(dir.File("TEXT.TXT"));
    std::string got;
    PeerThread t([&] {
      Peer peer(fds.b);
      std::vector<uint8_t> bytes = peer.Read(expect + 1, 1000);
      got.assign(bytes.begin(), bytes.end());
    });
    a->SendFiles();
    t.Finish();
    return got;
  }
};

TEST_F(AsciiFixture, SendsExactlyTheFileWithoutPads) {
  std::string text = "first line\rsecond line\rno end";  // 29 bytes: not a multiple of 60
  EXPECT_EQ(SendAndRecord(text, text.size()), text);
  EXPECT_EQ(LastStatus, 0);
}

TEST_F(AsciiFixture, CtrlZEndsTheTextAndTheSendCompletes) {
  std::string text = std::string("before\r") + '\x1A' + "after the end";
  EXPECT_EQ(SendAndRecord(text, text.size()), "before\r");
  EXPECT_EQ(LastStatus, 0);
}

TEST_F(AsciiFixture, PacingWaitsAfterCharactersAndLines) {
  std::string text = "ab\rcd\r";
  dir.Write("TEXT.TXT", text);
  Make();
  a->SetDelays(20, 100);
  a->SetOption(kOptAsciiTransfer);
  a->SetSendMask(dir.File("TEXT.TXT"));
  PeerThread t([&] { Peer(fds.b).Read(text.size(), 2000); });
  uint64_t start = plat::M().clock->NowMs();
  a->SendFiles();
  uint64_t took = plat::M().clock->NowMs() - start;
  t.Finish();
  EXPECT_EQ(LastStatus, 0);
  EXPECT_GE(took, 4u * 20 + 2u * 100);  // four characters and two line ends
}

TEST_F(AsciiFixture, CaptureEndsAtCtrlZWhichIsTheLastByteWritten) {
  Make();
  a->SetReceivePath("CAP.TXT");
  a->currentPath = dir.File("CAP.TXT");
  PeerThread t([&] {
    Peer peer(fds.b);
    std::string s = std::string("captured text\r\n") + '\x1A' + "not this";
    peer.Write(std::vector<uint8_t>(s.begin(), s.end()));
  });
  a->ReceiveFiles();
  t.Finish();
  EXPECT_EQ(LastStatus, 0);
  EXPECT_EQ(dir.Read("CAP.TXT"), std::string("captured text\r\n") + '\x1A');
}

TEST_F(AsciiFixture, CaptureEndsAtSilenceKeepingEverything) {
  Make();
  a->currentPath = dir.File("QUIET.TXT");
  a->receiveWaitTicks = 9;  // half a second of silence here, a minute in the program
  std::string sent(150, 'x');
  PeerThread t([&] {
    Peer peer(fds.b);
    peer.Write(std::vector<uint8_t>(sent.begin(), sent.end()));
  });
  a->ReceiveFiles();
  t.Finish();
  EXPECT_EQ(LastStatus, 0);
  EXPECT_EQ(dir.Read("QUIET.TXT"), sent);
}

TEST_F(AsciiFixture, EscDuringCaptureKeepsTheFileAndSucceeds) {
  Make();
  a->currentPath = dir.File("ESC.TXT");
  bool pressed = false;
  std::atomic<bool> sent{false};
  line->port->SetAbortHook([&] {
    // Esc once the text is in: the user ends the capture.
    if (!pressed && sent && line->port->InBuffUsed() == 0) {
      pressed = true;
      return true;
    }
    return false;
  });
  PeerThread t([&] {
    Peer(fds.b).Write(std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    sent = true;
  });
  a->ReceiveFiles();
  t.Finish();
  EXPECT_TRUE(pressed);
  EXPECT_EQ(LastStatus, 0);
  EXPECT_EQ(dir.Read("ESC.TXT"), "hello");
}

TEST_F(AsciiFixture, ReceiveWithoutANameFails) {
  Make();
  a->ReceiveFiles();
  EXPECT_EQ(LastStatus % 10000, 9917);
}

}  // namespace
