// XMODEM sender and receiver against a scripted peer on the other end of the line.
#include <gtest/gtest.h>

#include <thread>

#include "mordax/comm/status.h"
#include "mordax/xfer/xmodem.h"
#include "support/line_harness.h"
#include "support/scripted_sender.h"

namespace {

using namespace xfertest;

// Takes size bytes of s from offset from and fills up with kPadChar once s runs out. For 300 bytes
// of data, Padded(data, 256, 128) holds the last 44 and then 84 pad characters, as the sender's
// third block must.
std::vector<uint8_t> Padded(const std::string& s, size_t from, size_t size) {
  std::vector<uint8_t> b(size, kPadChar);
  for (size_t i = 0; i < size && from + i < s.size(); ++i) b[i] = static_cast<uint8_t>(s[from + i]);
  return b;
}

// Counts the hook's calls and keeps every status it was shown.
struct HookLog {
  int starts = 0, ends = 0, calls = 0;
  std::vector<StatusCode> statuses;
  void Install(Protocol& p) {
    p.SetStatusHook([this](Protocol&, bool s, bool e) {
      ++calls;
      starts += s;
      ends += e;
      // LastStatus is read at the moment of the call. A passing status, such as 9903 for a
      // repeated block, is gone from it once the transfer ends with 0, so only this list can show
      // it.
      statuses.push_back(StatusBase(LastStatus));
    });
  }
  bool Saw(StatusCode c) const { return std::find(statuses.begin(), statuses.end(), c) != statuses.end(); }
};

// The sender under test sits on fds.a, the test's scripted receiver on fds.b. The protocol works
// on the port inside line, so line is declared before p: members are destroyed in reverse order
// and the port outlives its user.
struct SenderFixture : ::testing::Test {
  FdPair fds;
  TempDir dir;
  std::unique_ptr<TestLine> line;
  std::unique_ptr<XmodemProtocol> p;
  HookLog hook;
  void Make(const std::string& data, bool oneK) {
    dir.Write("DATA.BIN", data);
    line = std::make_unique<TestLine>(fds.a);
    ASSERT_TRUE(line->port);
    p = std::make_unique<XmodemProtocol>(*line->port, oneK, false);
    // Waits of 9 are about half a second, going by the 182 that stands for ten seconds in the
    // noisy-line test below. They keep the tests of silence short, and a two-second read of the
    // peer outlasts one of them.
    p->SetStartWait(9, 3);
    p->SetBlockWait(9);
    p->SetSendMask(dir.File("DATA.BIN"));
    hook.Install(*p);
  }
};

// Reads the block the sender sends; an empty result when it did not come whole.
std::vector<uint8_t> ReadBlock(Peer& peer, size_t size, bool crc) {
  // Start byte, number and complement make the 3; a CRC adds two bytes, a checksum one. A 128-byte
  // block is thus 133 bytes with CRC and 132 with checksum, a 1K block with CRC 1029.
  return peer.Read(3 + size + (crc ? 2 : 1), 2000);
}

TEST_F(SenderFixture, CrcReceiverGetsPaddedBlocksAndTheNameBecomesXmodemCrc) {
  std::string data = PatternData(300, 7);
  Make(data, false);
  EXPECT_EQ(p->protocolId, kProtXmodem);
  std::vector<std::vector<uint8_t>> got;
  int eotNaks = 0;
  PeerThread t([&] {
    Peer peer(fds.b);
    // This 'C' asks for CRC blocks, and it is what turns the protocolId from kProtXmodem into
    // kProtXmodemCrc.
    peer.Write('C');
    for (int i = 0; i < 3; ++i) {
      got.push_back(ReadBlock(peer, 128, true));
      peer.Write(ACK);
    }
    if (peer.ReadByte(2000) == EOT) {
      peer.Write(NAK);  // the first EOT is refused, as receivers do
      ++eotNaks;
      if (peer.ReadByte(2000) == EOT) peer.Write(ACK);
    }
  });
  p->SendFiles();
  t.Finish();
  EXPECT_EQ(LastStatus, 0);
  EXPECT_EQ(p->protocolId, kProtXmodemCrc);
  EXPECT_EQ(p->checkKind, kCheckCrc16);
  ASSERT_EQ(got.size(), 3u);
  for (uint8_t i = 0; i < 3; ++i) EXPECT_EQ(got[i], Peer::Block(i + 1, Padded(data, i * 128u, 128), true));
  EXPECT_EQ(eotNaks, 1);
  EXPECT_EQ(p->totalErrors, 0);  // one NAK of the EOT is no error
  EXPECT_EQ(hook.starts, 1);
  EXPECT_EQ(hook.ends, 1);
}

TEST_F(SenderFixture, NakStartGivesChecksumBlocks) {
  std::string data = PatternData(256, 3);  // exactly two blocks: no third, padded one
  Make(data, false);
  std::vector<std::vector<uint8_t>> got;
  PeerThread t([&] {
    Peer peer(fds.b);
    peer.Write(NAK);
    for (int i = 0; i < 2; ++i) {
      got.push_back(ReadBlock(peer, 128, false));
      peer.Write(ACK);
    }
    // One byte tells the cases apart: an EOT means the file ended with block 2, a SOH would open a
    // third block of nothing but padding.
    got.push_back(peer.Read(1, 2000));
    peer.Write(ACK);
  });
  p->SendFiles();
  t.Finish();
  EXPECT_EQ(LastStatus, 0);
  EXPECT_EQ(p->protocolId, kProtXmodem);
  EXPECT_EQ(p->checkKind, kCheckChecksum);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], Peer::Block(1, Padded(data, 0, 128), false));
  EXPECT_EQ(got[1], Peer::Block(2, Padded(data, 128, 128), false));
  EXPECT_EQ(got[2], std::vector<uint8_t>{EOT});
}

// With no data there is no block at all, not even one of padding. A single ACK of the EOT ends the
// transfer: the sender does not depend on a NAK coming first.
TEST_F(SenderFixture, EmptyFileGoesStraightToEot) {
  Make("", false);
  int first = -1;
  PeerThread t([&] {
    Peer peer(fds.b);
    peer.Write('C');
    first = peer.ReadByte(2000);
    peer.Write(ACK);
  });
  p->SendFiles();
  t.Finish();
  EXPECT_EQ(first, EOT);
  EXPECT_EQ(LastStatus, 0);
}

// Six 1K tries of block 1 are refused, then the same data goes out as 1024 / 128 = 8 small blocks.
// They are numbered from 1, since no 1K block was ever acknowledged.
TEST_F(SenderFixture, OneKBlocksFallBackTo128AfterTheSixthError) {
  std::string data = PatternData(1024, 9);
  Make(data, true);
  EXPECT_EQ(p->protocolId, kProtXmodem1K);
  int oneKTries = 0;
  std::vector<std::vector<uint8_t>> small;
  PeerThread t([&] {
    Peer peer(fds.b);
    peer.Write('C');
    for (;;) {
      int c = peer.ReadByte(2000);
      if (c == STX) {
        // The rest of the block (number, complement, 1024 data bytes and CRC) has to be off the
        // line before the NAK. A byte left behind would be read as the start of the next block.
        peer.Read(1 + 1 + 1024 + 2, 2000);
        ++oneKTries;
        peer.Write(NAK);
      } else if (c == SOH) {
        std::vector<uint8_t> b{SOH};
        auto rest = peer.Read(2 + 128 + 2, 2000);
        b.insert(b.end(), rest.begin(), rest.end());
        small.push_back(b);
        peer.Write(ACK);
      } else if (c == EOT) {
        peer.Write(ACK);
        break;
      } else {
        break;
      }
    }
  });
  p->SendFiles();
  t.Finish();
  EXPECT_EQ(LastStatus, 0);
  EXPECT_EQ(oneKTries, 6);
  EXPECT_EQ(p->blockSize, 128);
  ASSERT_EQ(small.size(), 8u);
  for (uint8_t i = 0; i < 8; ++i) EXPECT_EQ(small[i], Peer::Block(i + 1, Padded(data, i * 128u, 128), true));
}

// 3000 bytes make three 1K blocks, the last with 952 bytes of data and 72 of padding. A sender
// that waited for an ACK after block 1 would leave the peer's read short of 3 * 1029 + 1 = 3088
// bytes.
TEST_F(SenderFixture, GReceiverMakesTheSenderStreamWithoutAcks) {
  std::string data = PatternData(3000, 5);
  Make(data, true);
  std::vector<uint8_t> all;
  PeerThread t([&] {
    Peer peer(fds.b);
    peer.Write('G');
    // Three 1K blocks arrive without a single answer from us, then the EOT.
    all = peer.Read(3 * (3 + 1024 + 2) + 1, 3000);
    peer.Write(ACK);
  });
  p->SendFiles();
  t.Finish();
  EXPECT_EQ(LastStatus, 0);
  EXPECT_TRUE(p->streaming);
  ASSERT_EQ(all.size(), 3u * 1029 + 1);
  EXPECT_EQ(all.back(), EOT);
  std::vector<uint8_t> third(all.begin() + 2 * 1029, all.begin() + 3 * 1029);
  EXPECT_EQ(third, Peer::Block(3, Padded(data, 2048, 1024), true));
}

// The file is empty so that nothing but the EOT can be refused and counted. Each round takes a new
// line and protocol, so nothing left by the round before reaches its count.
TEST_F(SenderFixture, EotNaksCountFromTheThird) {
  for (int naks : {2, 3, 4}) {
    SCOPED_TRACE(naks);
    FdPair pair;
    dir.Write("E.BIN", "");
    TestLine l(pair.a);
    XmodemProtocol x(*l.port, false, false);
    x.SetStartWait(9, 3);
    x.SetSendMask(dir.File("E.BIN"));
    PeerThread t([&] {
      Peer peer(pair.b);
      peer.Write('C');
      for (int i = 0; i < naks; ++i) {
        if (peer.ReadByte(2000) != EOT) return;
        peer.Write(NAK);
      }
      if (peer.ReadByte(2000) == EOT) peer.Write(ACK);
    });
    x.SendFiles();
    t.Finish();
    EXPECT_EQ(LastStatus, 0);
    // The first two NAKs are free: 2 give no error, 3 give one and 4 give two.
    EXPECT_EQ(x.totalErrors, naks - 2);
  }
}

TEST_F(SenderFixture, CancelsAndSilence) {
  // After each answer but the last the peer reads one 133-byte block. In the row with too many
  // NAKs, the 'C' and the first five NAKs each bring the block, six tries in all; the sixth NAK
  // makes the sender cancel instead of trying again.
  struct Case {
    const char* what;
    std::vector<uint8_t> answers;  // sent one by one, each after reading what the sender sent
    StatusCode status;
  } cases[] = {
      {"CAN at the start", {CAN}, 9901},
      {"CAN after a block", {'C', CAN}, 9902},
      {"never an answer", {}, 2923},
      {"too many NAKs", {'C', NAK, NAK, NAK, NAK, NAK, NAK}, 9920},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FdPair pair;
    dir.Write("C.BIN", PatternData(100, 1));
    TestLine l(pair.a);
    XmodemProtocol x(*l.port, false, false);
    x.SetStartWait(4, 2);
    x.SetBlockWait(9);
    x.SetSendMask(dir.File("C.BIN"));
    HookLog h;
    h.Install(x);
    std::vector<uint8_t> tail;
    PeerThread t([&] {
      Peer peer(pair.b);
      for (size_t i = 0; i < c.answers.size(); ++i) {
        peer.Write(c.answers[i]);
        if (i + 1 < c.answers.size()) peer.Read(133, 1000);
      }
      // No block is read after the last answer, so what the sender says to it lands here: for a
      // sender that gives up, three CANs and three BSs.
      tail = peer.Read(6, 1500);
    });
    x.SendFiles();
    t.Finish();
    EXPECT_EQ(StatusBase(LastStatus), c.status);
    // One start and one end are due even where the transfer fails before its first block.
    EXPECT_EQ(h.starts, 1);
    EXPECT_EQ(h.ends, 1);
    if (c.status == 9920) {
      EXPECT_EQ(tail, (std::vector<uint8_t>{CAN, CAN, CAN, BS, BS, BS}));
    }
  }
}

// Answers the receiver sent before a block went out answer nothing of it: a
// doubled ACK must not pass for the next block's, a cancel still ends the send.
TEST_F(SenderFixture, AnswersThatCameEarlyAnswerNothing) {
  std::string data = PatternData(384, 17);  // three blocks
  Make(data, false);
  std::vector<int> numbers;  // the block number of every block sent, in order
  int sawEot = 0;
  PeerThread t([&] {
    Peer peer(fds.b);
    peer.Write('C');
    auto block = [&] {
      auto b = ReadBlock(peer, 128, true);
      // b[1] is the block number; a block that did not come whole is noted as -1 and so spoils the
      // expected order.
      numbers.push_back(b.size() == 133 ? b[1] : -1);
    };
    block();
    // The first ACK settles block 1, the second has nothing left to answer. Taken for block 2's
    // answer it would move the sender on to block 3, and the NAK meant for block 2 would fall on
    // the wrong block.
    peer.Write({ACK, ACK});  // the line doubled our ACK
    block();
    peer.Write(NAK);  // block 2 arrived damaged: it must come again
    block();
    peer.Write(ACK);
    block();
    peer.Write(ACK);
    for (int i = 0; i < 2; ++i) {
      if (peer.ReadByte(2000) != EOT) return;
      ++sawEot;
      peer.Write(i == 0 ? NAK : ACK);
    }
  });
  p->SendFiles();
  t.Finish();
  EXPECT_EQ(LastStatus, 0);
  EXPECT_EQ(numbers, (std::vector<int>{1, 2, 2, 3}));
  EXPECT_EQ(sawEot, 2);

  // ACK for block 1, then the receiver cancels before block 2 goes out.
  FdPair pair;
  TestLine l(pair.a);
  XmodemProtocol x(*l.port, false, false);
  x.SetStartWait(9, 3);
  x.SetBlockWait(9);
  x.SetSendMask(dir.File("DATA.BIN"));
  int after = -2;
  PeerThread c([&] {
    Peer peer(pair.b);
    peer.Write('C');
    ReadBlock(peer, 128, true);
    // One write, so that the cancel comes right behind the ACK that would release block 2.
    peer.Write({ACK, CAN, CAN});
    after = peer.ReadByte(1000);
  });
  x.SendFiles();
  c.Finish();
  EXPECT_EQ(StatusBase(LastStatus), 9902);
  EXPECT_NE(after, SOH);  // no block 2
}

// The mirror of SenderFixture: the receiver has fds.a and the test plays the sender on fds.b.
// XMODEM carries no file name, so the path to write is set beforehand.
struct ReceiverFixture : ::testing::Test {
  FdPair fds;
  TempDir dir;
  std::unique_ptr<TestLine> line;
  std::unique_ptr<XmodemProtocol> p;
  HookLog hook;
  void Make(bool oneK = false, bool streaming = false) {
    line = std::make_unique<TestLine>(fds.a);
    ASSERT_TRUE(line->port);
    p = std::make_unique<XmodemProtocol>(*line->port, oneK, streaming);
    p->SetStartWait(9, 4);
    p->SetBlockWait(9);
    p->SetReceivePath(dir.File("OUT.BIN"));
    hook.Install(*p);
  }
};

TEST_F(ReceiverFixture, CrcBlocksWithADuplicateAndTheEotExchange) {
  Make();
  std::string data = PatternData(256, 11);
  std::vector<int> answers;
  PeerThread t([&] {
    Peer peer(fds.b);
    answers.push_back(peer.ReadByte(2000));  // the start character
    peer.Write(Peer::Block(1, Padded(data, 0, 128), true));
    answers.push_back(peer.ReadByte(2000));
    peer.Write(Peer::Block(1, Padded(data, 0, 128), true));  // as if our ACK was lost
    answers.push_back(peer.ReadByte(2000));
    peer.Write(Peer::Block(2, Padded(data, 128, 128), true));
    answers.push_back(peer.ReadByte(2000));
    peer.Write(EOT);
    answers.push_back(peer.ReadByte(2000));
    peer.Write(EOT);
    answers.push_back(peer.ReadByte(2000));
  });
  p->ReceiveFiles();
  t.Finish();
  EXPECT_EQ(LastStatus, 0);
  // In order: the start character, the ACKs of block 1, of its repeat and of block 2, the NAK of
  // the first EOT, the ACK of the second. The repeat needs its ACK too, or a sender that lost the
  // first one would never get past block 1.
  EXPECT_EQ(answers, (std::vector<int>{'C', ACK, ACK, ACK, NAK, ACK}));
  EXPECT_EQ(dir.Read("OUT.BIN"), data);  // the repeated block is not written twice
  EXPECT_TRUE(hook.Saw(9903));
  EXPECT_EQ(hook.starts, 1);
  EXPECT_EQ(hook.ends, 1);
}

TEST_F(ReceiverFixture, BadCrcIsNakedAndTheBlockComesAgain) {
  Make();
  std::string data = PatternData(128, 12);
  std::vector<int> answers;
  PeerThread t([&] {
    Peer peer(fds.b);
    answers.push_back(peer.ReadByte(2000));
    auto bad = Peer::Block(1, Padded(data, 0, 128), true);
    // Bytes 0 to 2 are start, number and complement, so this hits data byte 37 and leaves the
    // block number good: only the CRC can tell.
    bad[40] ^= 0x55;
    peer.Write(bad);
    answers.push_back(peer.ReadByte(3000));
    peer.Write(Peer::Block(1, Padded(data, 0, 128), true));
    answers.push_back(peer.ReadByte(2000));
    peer.Write(EOT);
    peer.ReadByte(2000);
    peer.Write(EOT);
    answers.push_back(peer.ReadByte(2000));
  });
  p->ReceiveFiles();
  t.Finish();
  EXPECT_EQ(LastStatus, 0);
  EXPECT_EQ(answers, (std::vector<int>{'C', NAK, ACK, ACK}));
  EXPECT_EQ(dir.Read("OUT.BIN"), data);
  EXPECT_EQ(p->totalErrors, 1);
  EXPECT_TRUE(hook.Saw(9915));
}

// The peer leaves the first start characters unanswered. Three times the receiver asks for CRC
// with 'C', the fourth time for a checksum with NAK, and only then does a block come, with the
// one-byte checksum.
TEST_F(ReceiverFixture, SilenceToCFallsBackToChecksum) {
  Make();
  std::string data = PatternData(128, 13);
  std::vector<int> starts;
  PeerThread t([&] {
    Peer peer(fds.b);
    for (int i = 0; i < 4; ++i) starts.push_back(peer.ReadByte(3000));
    peer.Write(Peer::Block(1, Padded(data, 0, 128), false));
    peer.ReadByte(2000);
    peer.Write(EOT);
    peer.ReadByte(2000);
    peer.Write(EOT);
    peer.ReadByte(2000);
  });
  p->ReceiveFiles();
  t.Finish();
  EXPECT_EQ(LastStatus, 0);
  EXPECT_EQ(starts, (std::vector<int>{'C', 'C', 'C', NAK}));
  EXPECT_EQ(p->checkKind, kCheckChecksum);
  EXPECT_EQ(dir.Read("OUT.BIN"), data);
}

TEST_F(ReceiverFixture, StreamingReceiverSendsNoAcks) {
  Make(true, true);
  std::string data = PatternData(2048, 14);
  std::vector<uint8_t> fromReceiver;
  PeerThread t([&] {
    Peer peer(fds.b);
    fromReceiver.push_back(static_cast<uint8_t>(peer.ReadByte(2000)));
    peer.Write(Peer::Block(1, Padded(data, 0, 1024), true));
    peer.Write(Peer::Block(2, Padded(data, 1024, 1024), true));
    peer.Write(EOT);
    // Nothing was read while the blocks went out, so an ACK for one of them would turn up here in
    // place of the NAK.
    fromReceiver.push_back(static_cast<uint8_t>(peer.ReadByte(2000)));
    peer.Write(EOT);
    auto rest = peer.Read(4, 800);
    fromReceiver.insert(fromReceiver.end(), rest.begin(), rest.end());
  });
  p->ReceiveFiles();
  t.Finish();
  EXPECT_EQ(LastStatus, 0);
  EXPECT_EQ(dir.Read("OUT.BIN"), data);
  // "G", the NAK of the first EOT and the ACK of the second: nothing at all for the blocks.
  EXPECT_EQ(fromReceiver, (std::vector<uint8_t>{'G', NAK, ACK}));
}

TEST_F(ReceiverFixture, FailuresOfTheReceiver) {
  // Before each entry of sends the peer waits for a byte from the receiver, such as its start
  // character or a NAK. Block 5 in first place is neither the awaited block 1 nor a repeat, so
  // asking again would not help and the transfer ends.
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> sends;
    StatusCode status;
  } cases[] = {
      {"wrong block number", {Peer::Block(5, std::vector<uint8_t>(128, 1), true)}, 9904},
      // The sender does not give up: the receiver cancels after its twenty-first try.
      {"a block damaged every time", std::vector<std::vector<uint8_t>>(21, [] {
         auto b = Peer::Block(1, std::vector<uint8_t>(128, 1), true);
         b.back() ^= 1;
         return b;
       }()),
       9920},
      {"three CANs", {{CAN}, {CAN}, {CAN}}, 9902},
      {"no sender at all", {}, 2923},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FdPair pair;
    TestLine l(pair.a);
    XmodemProtocol x(*l.port, false, false);
    x.SetStartWait(3, 4);
    x.SetBlockWait(9);
    x.SetReceivePath(dir.File("F.BIN"));
    // The cases share F.BIN, so a file left by one must not stand in the way of the next.
    x.SetExistingFilePolicy(kExistingOverwrite);
    HookLog h;
    h.Install(x);
    PeerThread t([&] {
      Peer peer(pair.b);
      for (const auto& s : c.sends) {
        peer.ReadByte(2000);
        peer.Write(s);
      }
      peer.Read(64, 1500);
    });
    x.ReceiveFiles();
    t.Finish();
    EXPECT_EQ(StatusBase(LastStatus), c.status);
    EXPECT_EQ(h.starts, 1);
    EXPECT_EQ(h.ends, 1);
  }
}

// Text of exactly n bytes, the last line cut where n falls. Its only control characters are CR and
// LF, so data that damage has shifted cannot look like SOH, STX, EOT or CAN.
std::string TextData(size_t n) {
  static const std::string line = "The quick brown fox jumps over the lazy dog, 0123456789.\r\n";
  std::string s;
  while (s.size() < n) s += line;
  s.resize(n);
  return s;
}

// A noisy line between a standard sender and the receiver, set up as the
// download command sets it up (ten seconds for a byte of a block): each
// damage must cost one more try of the block, never the file.
TEST(XmodemReceiverOnANoisyLine, EachDamageCostsOneTry) {
  using Damage = std::function<void(int, std::vector<uint8_t>&)>;
  // Limits a damage to one transmission, counted from 0, so at(2, ...) hits block 3 when the two
  // before it went through. The copies taken by [=] are needed: the returned function is called
  // after at has returned.
  auto at = [](int which, std::function<void(std::vector<uint8_t>&)> f) -> Damage {
    return [=](int n, std::vector<uint8_t>& b) {
      if (n == which) f(b);
    };
  };
  // What is left starts with the block number: 3 for block 3, which is no start byte, but 4 for
  // block 4, which is the value of EOT.
  auto firstByteLost = [](std::vector<uint8_t>& b) { b.erase(b.begin()); };
  struct Case {
    const char* what;
    bool oneK;
    Damage damage;
  } cases[] = {
      {"128: block 3 loses its first byte", false, at(2, firstByteLost)},
      {"1K: block 3 loses its first byte", true, at(2, firstByteLost)},
      {"1K: block 4 loses its first byte, and its number reads as an EOT", true, at(3, firstByteLost)},
      {"1K: a byte lost inside block 2", true, at(1, [](std::vector<uint8_t>& b) { b.erase(b.begin() + 500); })},
      {"1K: the last byte of block 1 doubled", true, at(0, [](std::vector<uint8_t>& b) { b.push_back(b.back()); })},
      {"1K: block 1 damaged nine times over", true,
       [](int n, std::vector<uint8_t>& b) {
         // Transmissions 0 to 8 are spoilt and the tenth goes through, well before the
         // twenty-first try, at which the receiver cancels.
         if (n < 9) b[100] ^= 0x5A;
       }},
      {"1K: the EOT lost", true, at(4, [](std::vector<uint8_t>& b) { b.clear(); })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FdPair pair;
    TempDir dir;
    size_t size = c.oneK ? 1024 : 128;
    // Text: no byte of it passes for an EOT or a CAN by chance.
    std::string data = TextData(4 * size);
    TestLine l(pair.a);
    XmodemProtocol x(*l.port, c.oneK, false);
    x.SetBlockWait(182);
    x.SetStartWait(18, 4);
    x.SetReceivePath(dir.File("NOISY.BIN"));
    bool acked = false;
    // At -1, a peer that leaves early because no 'C' came fails the check for 0.
    int silences = -1;
    std::vector<int> answers;
    PeerThread t([&] {
      Peer peer(pair.b);
      if (peer.ReadByte(3000) != 'C') return;
      ScriptedSender sender(peer);
      // Five seconds is half of what the receiver allows for a byte. A receiver that sat out its
      // whole wait before the NAK would thus show up in silences, even if the file came through in
      // the end.
      sender.answerMs = 5000;
      sender.damage = c.damage;
      acked = sender.SendFile(data, size);
      silences = sender.silences;
      answers = sender.answers;
    });
    x.ReceiveFiles();
    t.Finish();
    EXPECT_EQ(StatusBase(LastStatus), 0);
    EXPECT_TRUE(acked);
    // Every damaged try was answered while the sender still waited.
    EXPECT_EQ(silences, 0) << ::testing::PrintToString(answers);
    std::string got = dir.Read("NOISY.BIN");
    EXPECT_TRUE(got == data) << "received " << got.size() << " bytes of " << data.size();
  }
}

}  // namespace
