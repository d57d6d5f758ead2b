// Kermit against a scripted peer on the far end of a socket pair: the packet
// layout, the parameter exchange, prefixing, the end-of-file and discard
// rules, text packets, repeated packets and garbage.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "mordax/comm/status.h"
#include "mordax/xfer/kermit.h"
#include "mordax/xfer/kermit_check.h"
#include "platform/machine.h"
#include "support/line_harness.h"

using namespace xfertest;

namespace {

struct KPacket {
  char type = 0;
  int seq = -1;
  std::string data;
  int len = 0;
  bool checkOk = false;
  bool extended = false;
  bool headerOk = true;
};

std::string Check(char chkt, const std::string& covered) {
  uint32_t sum = 0;
  uint16_t crc = 0;
  for (unsigned char c : covered) {
    sum += c;
    crc = kermit::CrcStep(crc, c);
  }
  uint8_t out[3];
  int n = kermit::CheckChars(chkt, sum, crc, out);
  return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n));
}

// The type 1 check of an extended header's five characters.
char HeaderCheck(const std::string& header) {
  unsigned s = 0;
  for (unsigned char c : header) s += c;
  return static_cast<char>(32 + ((s + ((s & 192) >> 6)) & 63));
}

// A packet as a peer puts it on the line; one too long for LEN gets the
// extended header.
std::vector<uint8_t> Packet(char type, int seq, const std::string& data, char chkt = '1') {
  std::string body;
  const size_t checkLength = static_cast<size_t>(kermit::CheckLength(chkt));
  if (data.size() + 2 + checkLength <= 94) {
    body.push_back(static_cast<char>(32 + data.size() + 2 + checkLength));
    body.push_back(static_cast<char>(32 + seq));
    body.push_back(type);
  } else {
    size_t n = data.size() + checkLength;
    body = {' ', static_cast<char>(32 + seq), type, static_cast<char>(32 + n / 95), static_cast<char>(32 + n % 95)};
    body.push_back(HeaderCheck(body));
  }
  body += data;
  std::string all = "\x01" + body + Check(chkt, body) + "\r";
  return {all.begin(), all.end()};
}

// The Send-Init fields a peer offers (MAXL 94, TIME 5, no padding, CR, "#", QBIN, CHKT, REPT).
std::string InitFields(char chkt = '1', char rept = '~', char qbin = 'Y') {
  return std::string("~%") + " @-#" + qbin + chkt + rept;
}

KPacket ReadPacket(Peer& peer, char chkt, int timeoutMs = 3000);

// Plays a sender: the Send-Init, then each packet in turn with the next
// number, each time reading the receiver's answer.
std::vector<KPacket> SendSession(Peer& peer, const std::vector<std::pair<char, std::string>>& packets) {
  std::vector<KPacket> answers;
  peer.Write(Packet('S', 0, InitFields()));
  answers.push_back(ReadPacket(peer, '1'));
  int seq = 1;
  for (const auto& [type, data] : packets) {
    peer.Write(Packet(type, seq++, data));
    answers.push_back(ReadPacket(peer, '1'));
  }
  return answers;
}

// Reads one packet off the line, checking it with chkt.
KPacket ReadPacket(Peer& peer, char chkt, int timeoutMs) {
  KPacket p;
  int c;
  do {
    c = peer.ReadByte(timeoutMs);
    if (c < 0) return p;
  } while (c != 0x01);
  int len = peer.ReadByte(timeoutMs);
  if (len < 0) return p;
  p.len = len - 32;
  int cl = kermit::CheckLength(chkt);
  std::string body(1, static_cast<char>(len));
  std::vector<uint8_t> rest;
  size_t head = 2;  // SEQ and TYPE
  if (p.len == 0) {  // the extended header: SEQ, TYPE, LENX1, LENX2, HCHECK, then data and check
    std::vector<uint8_t> h = peer.Read(5, timeoutMs);
    if (h.size() != 5) return p;
    std::string five = body + std::string(h.begin(), h.begin() + 4);
    p.extended = true;
    p.headerOk = HeaderCheck(five) == static_cast<char>(h[4]);
    p.len = (h[2] - 32) * 95 + (h[3] - 32);
    rest = h;
    std::vector<uint8_t> more = peer.Read(static_cast<size_t>(p.len), timeoutMs);
    if (more.size() != static_cast<size_t>(p.len)) return p;
    rest.insert(rest.end(), more.begin(), more.end());
    head = 5;
  } else {
    rest = peer.Read(static_cast<size_t>(p.len), timeoutMs);
    if (rest.size() != static_cast<size_t>(p.len)) return p;
  }
  peer.ReadByte(timeoutMs);  // end of line
  body.append(rest.begin(), rest.end() - cl);
  p.seq = rest[0] - 32;
  p.type = static_cast<char>(rest[1]);
  p.data.assign(rest.begin() + static_cast<long>(head), rest.end() - cl);
  p.checkOk = Check(chkt, body) == std::string(rest.end() - cl, rest.end());
  return p;
}

// Undoes the control and repeat prefixes of a data field.
std::string Decode(const std::string& field, bool repeat) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    int count = 1;
    if (repeat && field[i] == '~') {
      count = field[++i] - 32;
      ++i;
    }
    char c = field[i];
    if (c == '#') {
      c = field[++i];
      if ((c & 0x7F) != '#' && (c & 0x7F) != '~') c ^= 0x40;
    }
    out.append(static_cast<size_t>(count), c);
  }
  return out;
}

struct KermitFixture : ::testing::Test {
  FdPair fds;
  TempDir dir;
  std::unique_ptr<TestLine> line;
  std::unique_ptr<KermitProtocol> k;

  void Make() {
    line = std::make_unique<TestLine>(fds.a);
    ASSERT_TRUE(line->port);
    k = std::make_unique<KermitProtocol>(*line->port);
    k->SetStartWait(18, 2);
    k->charTimeoutTicks = 18;
    k->receiveDir = dir.path;
  }
  void MakeSender(const std::string& name, const std::string& data) {
    dir.Write(name, data);
    Make();
    k->SetSendMask(dir.File(name));
  }
  // Sends the file to a receiving peer offering fields; what the peer got.
  std::vector<KPacket> SendToPeer(const std::string& fields);
};

// ---------------------------------------------------------------- checks

TEST(KermitCheck, MatchesARealPeersSendInit) {
  // G-Kermit's Send-Init as it went out on a line: its type 1 check is "P".
  EXPECT_EQ(Check('1', "9 S~' @-#Y3~*!J*0+++J\"U1A"), "P");
}

TEST(KermitCheck, TypesHaveOneTwoAndThreeCharacters) {
  struct Case {
    char type;
    size_t length;
  } cases[] = {{'1', 1}, {'2', 2}, {'3', 3}};
  for (const auto& c : cases) {
    std::string chk = Check(c.type, "# Y");
    EXPECT_EQ(chk.size(), c.length) << c.type;
    for (char ch : chk) EXPECT_TRUE(ch >= 32 && ch < 127) << c.type;
  }
  EXPECT_NE(Check('3', "#!Y"), Check('3', "#\"Y"));
}

// ---------------------------------------------------------------- sending

// Plays a receiver: answers the Send-Init with fields, acknowledges every
// packet, and collects what came.
std::vector<KPacket> ReceiveAsPeer(Peer& peer, const std::string& fields) {
  std::vector<KPacket> got;
  KPacket s = ReadPacket(peer, '1');
  got.push_back(s);
  if (s.type != 'S') return got;
  peer.Write(Packet('Y', s.seq, fields, '1'));
  char chkt = fields.size() > 7 ? fields[7] : '1';
  for (;;) {
    KPacket p = ReadPacket(peer, chkt);
    if (p.type == 0) break;
    got.push_back(p);
    peer.Write(Packet('Y', p.seq, "", chkt));
    if (p.type == 'B') break;
  }
  return got;
}

std::vector<KPacket> KermitFixture::SendToPeer(const std::string& fields) {
  std::vector<KPacket> got;
  PeerThread t([&] {
    Peer peer(fds.b);
    got = ReceiveAsPeer(peer, fields);
  });
  k->SendFiles();
  t.Finish();
  return got;
}

std::string DataOf(const std::vector<KPacket>& packets, bool repeat) {
  std::string all;
  for (const auto& p : packets)
    if (p.type == 'D') all += Decode(p.data, repeat);
  return all;
}

TEST_F(KermitFixture, SpacesGoOutAsRepeatGroupsOnlyWhenThePeerAgrees) {
  struct Case {
    char rept;
    bool grouped;
  } cases[] = {{'~', true}, {' ', false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rept);
    FdPair pair;
    TempDir d;
    d.Write("SPACES.TXT", std::string(100, ' '));
    TestLine l(pair.a);
    KermitProtocol kp(*l.port);
    kp.SetSendMask(d.File("SPACES.TXT"));
    std::vector<KPacket> got;
    PeerThread t([&] {
      Peer peer(pair.b);
      got = ReceiveAsPeer(peer, InitFields('1', c.rept));
    });
    kp.SendFiles();
    t.Finish();
    EXPECT_EQ(LastStatus, 0);
    EXPECT_EQ(DataOf(got, c.grouped), std::string(100, ' '));
    std::string raw;
    for (const auto& p : got)
      if (p.type == 'D') raw += p.data;
    if (c.grouped)
      EXPECT_EQ(raw, "~~ ~& ");  // 94 and then 6
    else
      EXPECT_EQ(raw, std::string(100, ' '));
  }
}

TEST_F(KermitFixture, EmptyFileIsAHeaderAndAnEndWithNoData) {
  MakeSender("EMPTY.TXT", "");
  std::vector<KPacket> got = SendToPeer(InitFields());
  EXPECT_EQ(LastStatus, 0);
  std::string types;
  for (const auto& p : got) types.push_back(p.type);
  EXPECT_EQ(types, "SFZB");
  EXPECT_EQ(got[1].data, "EMPTY.TXT");
}

TEST_F(KermitFixture, LastPacketOfOneByteStillCarriesIt) {
  std::string data;
  for (int i = 0; i < 75; ++i) data.push_back(static_cast<char>('a' + i % 2));  // no runs
  MakeSender("ODD.TXT", data);
  std::vector<KPacket> got = SendToPeer(InitFields('1', ' '));
  EXPECT_EQ(LastStatus, 0);
  std::vector<std::string> fields;
  for (const auto& p : got)
    if (p.type == 'D') fields.push_back(p.data);
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[1].size(), 1u);
  EXPECT_EQ(DataOf(got, false), data);
}

TEST_F(KermitFixture, FileEndingOnTheReadBufferEdgeGetsNoPadByte) {
  std::string data;
  for (int i = 0; i < 2048; ++i) data.push_back(static_cast<char>('A' + i % 26));
  MakeSender("EDGE.TXT", data);
  std::vector<KPacket> got = SendToPeer(InitFields('1', ' '));
  EXPECT_EQ(LastStatus, 0);
  EXPECT_EQ(DataOf(got, false), data);
}

TEST_F(KermitFixture, LostAcknowledgementIsAnsweredByTheSameDataAgain) {
  std::string data(200, 'q');
  data += "tail";
  MakeSender("LOST.TXT", data);
  std::vector<KPacket> firstTwo;
  PeerThread t([&] {
    Peer peer(fds.b);
    KPacket s = ReadPacket(peer, '1');
    peer.Write(Packet('Y', s.seq, InitFields('1', ' ')));
    KPacket f = ReadPacket(peer, '1');
    peer.Write(Packet('Y', f.seq, ""));
    KPacket d1 = ReadPacket(peer, '1');
    firstTwo.push_back(d1);
    // This acknowledgement is damaged: its check does not match.
    std::vector<uint8_t> bad = Packet('Y', d1.seq, "");
    bad[bad.size() - 2] ^= 1;
    peer.Write(bad);
    KPacket again = ReadPacket(peer, '1');
    firstTwo.push_back(again);
    peer.Write(Packet('Y', again.seq, ""));
    for (;;) {
      KPacket p = ReadPacket(peer, '1');
      if (p.type == 0) break;
      peer.Write(Packet('Y', p.seq, ""));
      if (p.type == 'B') break;
    }
  });
  k->SendFiles();
  t.Finish();
  EXPECT_EQ(LastStatus, 0);
  ASSERT_EQ(firstTwo.size(), 2u);
  EXPECT_EQ(firstTwo[0].type, 'D');
  EXPECT_EQ(firstTwo[0].seq, firstTwo[1].seq);
  EXPECT_EQ(firstTwo[0].data, firstTwo[1].data);
}

// ---------------------------------------------------------------- receiving

TEST_F(KermitFixture, ReceiverEchoesTheCheckTypeAndAcknowledgesWithIt) {
  Make();
  KPacket initReply, fileAck;
  PeerThread t([&] {
    Peer peer(fds.b);
    peer.Write(Packet('S', 0, InitFields('3')));
    initReply = ReadPacket(peer, '1');
    peer.Write(Packet('F', 1, "CRC.TXT", '3'));
    fileAck = ReadPacket(peer, '3');
    peer.Write(Packet('D', 2, "crc#M#J", '3'));
    ReadPacket(peer, '3');
    peer.Write(Packet('Z', 3, "", '3'));
    ReadPacket(peer, '3');
    peer.Write(Packet('B', 4, "", '3'));
    ReadPacket(peer, '3');
  });
  k->ReceiveFiles();
  t.Finish();
  EXPECT_EQ(LastStatus, 0);
  EXPECT_EQ(initReply.type, 'Y');
  ASSERT_GE(initReply.data.size(), 12u);
  EXPECT_EQ(initReply.data[7], '3');         // the peer's CHKT, echoed
  EXPECT_EQ(initReply.data.substr(0, 1), "p");  // our MAXL, 80
  EXPECT_EQ(fileAck.type, 'Y');
  EXPECT_EQ(fileAck.len, 5);  // LEN "%": SEQ, TYPE and three check characters
  EXPECT_TRUE(fileAck.checkOk);
  EXPECT_EQ(dir.Read("CRC.TXT"), "crc\r\n");
}

TEST_F(KermitFixture, DiscardRequestEndsWithCancelAndDeletesThePartialFile) {
  Make();
  PeerThread t([&] {
    Peer peer(fds.b);
    peer.Write(Packet('S', 0, InitFields()));
    ReadPacket(peer, '1');
    peer.Write(Packet('F', 1, "PART.TXT"));
    ReadPacket(peer, '1');
    peer.Write(Packet('D', 2, "some data"));
    ReadPacket(peer, '1');
    peer.Write(Packet('Z', 3, "D"));
  });
  k->ReceiveFiles();
  t.Finish();
  EXPECT_EQ(LastStatus, 9902);
  EXPECT_FALSE(dir.Exists("PART.TXT"));
}

TEST_F(KermitFixture, EndOfFileWithoutDataKeepsAFileWhoseDataBeganWithD) {
  Make();
  PeerThread t([&] {
    Peer peer(fds.b);
    SendSession(peer, {{'F', "KEEP.TXT"}, {'D', "Data"}, {'Z', ""}, {'B', ""}});
  });
  k->ReceiveFiles();
  t.Finish();
  EXPECT_EQ(LastStatus, 0);
  EXPECT_EQ(dir.Read("KEEP.TXT"), "Data");
}

TEST_F(KermitFixture, TextPacketIsShownAndNotAnswered) {
  Make();
  plat::M().screen.SetCursor(3, 0);
  int answersToX = 0;
  PeerThread t([&] {
    Peer peer(fds.b);
    peer.Write(Packet('S', 0, InitFields()));
    ReadPacket(peer, '1');
    peer.Write(Packet('X', 1, "Hello from afar"));
    if (ReadPacket(peer, '1', 300).type != 0) ++answersToX;
    peer.Write(Packet('F', 1, "AFTER.TXT"));
    ReadPacket(peer, '1');
    peer.Write(Packet('Z', 2, ""));
    ReadPacket(peer, '1');
    peer.Write(Packet('B', 3, ""));
    ReadPacket(peer, '1');
  });
  k->ReceiveFiles();
  t.Finish();
  EXPECT_EQ(LastStatus, 0);
  EXPECT_EQ(answersToX, 0);
  EXPECT_EQ(plat::M().screen.RowText(3).substr(0, 15), "Hello from afar");
  EXPECT_TRUE(dir.Exists("AFTER.TXT"));
}

TEST_F(KermitFixture, RepeatedDataPacketIsAcknowledgedAgainAndWrittenOnce) {
  Make();
  KPacket reAck;
  PeerThread t([&] {
    Peer peer(fds.b);
    peer.Write(Packet('S', 0, InitFields()));
    ReadPacket(peer, '1');
    peer.Write(Packet('F', 1, "ONCE.TXT"));
    ReadPacket(peer, '1');
    peer.Write(Packet('D', 2, "abc"));
    ReadPacket(peer, '1');
    peer.Write(Packet('D', 2, "abc"));  // as if our acknowledgement had been lost
    reAck = ReadPacket(peer, '1');
    peer.Write(Packet('D', 3, "def"));
    ReadPacket(peer, '1');
    peer.Write(Packet('Z', 4, ""));
    ReadPacket(peer, '1');
    peer.Write(Packet('B', 5, ""));
    ReadPacket(peer, '1');
  });
  k->ReceiveFiles();
  t.Finish();
  EXPECT_EQ(LastStatus, 0);
  EXPECT_EQ(reAck.type, 'Y');
  EXPECT_EQ(reAck.seq, 2);
  EXPECT_EQ(dir.Read("ONCE.TXT"), "abcdef");
}

// Repeat groups let a short data field stand for many bytes: 15 groups of
// 94 spaces in 45 characters are 1410 bytes, more than any fixed buffer.
TEST_F(KermitFixture, DataFieldThatDecodesPastOneKilobyteIsTaken) {
  Make();
  std::string groups;
  for (int i = 0; i < 15; ++i) groups += "~~ ";
  PeerThread t([&] {
    Peer peer(fds.b);
    SendSession(peer, {{'F', "SPACES.TXT"}, {'D', groups}, {'D', "~~!"}, {'Z', ""}, {'B', ""}});
  });
  k->ReceiveFiles();
  t.Finish();
  EXPECT_EQ(LastStatus, 0) << StatusText(LastStatus);
  EXPECT_EQ(dir.Read("SPACES.TXT"), std::string(1410, ' ') + std::string(94, '!'));
}

// The retry limit (two in this fixture) counts the tries of one packet: two
// damaged copies of each of four packets (eight errors in all) still end in a
// complete file.
TEST_F(KermitFixture, ReceiverRetriesEachPacketOnItsOwn) {
  Make();
  std::string expected;
  int naks = 0;
  PeerThread t([&] {
    Peer peer(fds.b);
    peer.Write(Packet('S', 0, InitFields()));
    ReadPacket(peer, '1');
    peer.Write(Packet('F', 1, "TRIES.TXT"));
    ReadPacket(peer, '1');
    for (int seq = 2; seq <= 5; ++seq) {
      std::string data = "packet " + std::to_string(seq);
      for (int bad = 0; bad < 2; ++bad) {
        std::vector<uint8_t> damaged = Packet('D', seq, data);
        damaged[5] ^= 0x01;
        peer.Write(damaged);
        if (ReadPacket(peer, '1').type == 'N') ++naks;
      }
      peer.Write(Packet('D', seq, data));
      ReadPacket(peer, '1');
    }
    peer.Write(Packet('Z', 6, ""));
    ReadPacket(peer, '1');
    peer.Write(Packet('B', 7, ""));
    ReadPacket(peer, '1');
  });
  k->ReceiveFiles();
  t.Finish();
  EXPECT_EQ(LastStatus, 0) << StatusText(LastStatus);
  EXPECT_EQ(naks, 8);
  EXPECT_EQ(dir.Read("TRIES.TXT"), "packet 2packet 3packet 4packet 5");  // the session's count stays for the status window
}

TEST_F(KermitFixture, SenderRetriesEachPacketOnItsOwn) {
  std::string data;
  for (int i = 0; i < 300; ++i) data.push_back(static_cast<char>('a' + i % 26));
  MakeSender("TRIES.TXT", data);
  std::string got;
  PeerThread t([&] {
    Peer peer(fds.b);
    KPacket s = ReadPacket(peer, '1');
    peer.Write(Packet('Y', s.seq, InitFields('1', ' ')));
    for (;;) {
      KPacket p = ReadPacket(peer, '1');
      if (p.type == 0) break;
      if (p.type == 'D') {
        for (int bad = 0; bad < 2; ++bad) {  // refuse each data packet twice
          peer.Write(Packet('N', p.seq, ""));
          p = ReadPacket(peer, '1');
        }
        got += p.data;
      }
      peer.Write(Packet('Y', p.seq, ""));
      if (p.type == 'B') break;
    }
  });
  k->SendFiles();
  t.Finish();
  EXPECT_EQ(LastStatus, 0) << StatusText(LastStatus);
  EXPECT_EQ(Decode(got, false), data);
}

TEST_F(KermitFixture, GarbageWithoutAPacketStartIsGivenUp) {
  Make();
  k->SetStartWait(36, 1);
  PeerThread t([&] {
    Peer peer(fds.b);
    peer.Write(std::vector<uint8_t>(1100, 'g'));
  });
  k->ReceiveFiles();
  t.Finish();
  EXPECT_EQ(LastStatus % 10000, 9929);
}

TEST_F(KermitFixture, ExistingFileIsRenamedUnderPolicyOne) {
  Make();
  dir.Write("DATA.TXT", "old");
  k->SetExistingFilePolicy(kExistingRename);
  PeerThread t([&] {
    Peer peer(fds.b);
    SendSession(peer, {{'F', "DATA.TXT"}, {'D', "new"}, {'Z', ""}, {'B', ""}});
  });
  k->ReceiveFiles();
  t.Finish();
  EXPECT_EQ(LastStatus, 0);
  EXPECT_EQ(dir.Read("DATA.TXT"), "old");
  EXPECT_EQ(dir.Read("$ATA.TXT"), "new");
}

TEST_F(KermitFixture, ReceivedNameNeverLeavesTheReceiveDirectory) {
  Make();
  PeerThread t([&] {
    Peer peer(fds.b);
    SendSession(peer, {{'F', "../../ESCAPE.TXT"}, {'Z', ""}, {'B', ""}});
  });
  k->ReceiveFiles();
  t.Finish();
  EXPECT_EQ(LastStatus, 0);
  EXPECT_TRUE(dir.Exists("ESCAPE.TXT"));
}

// ---------------------------------------------------------------- long packets, windows, streaming

// Sets what the short constructor offers for one test.
struct OfferScope {
  KermitOffer saved = kermitOffer;
  explicit OfferScope(KermitOffer offer) { kermitOffer = offer; }
  ~OfferScope() { kermitOffer = saved; }
};

// The designed fields (80-character packets, no CAPAS), then what each offer adds.
TEST_F(KermitFixture, SendInitOffersWhatSetupAllows) {
  struct Case {
    KermitOffer offer;
    std::string fields;
  } cases[] = {
      {{0, 0, false}, "p% @-#Y3~  "},
      {{94, 1, false}, "p% @-#Y3~  "},
      {{9024, 31, false}, "p% @-#Y3~&?~~"},
      {{1000, 0, false}, "p% @-#Y3~\" *R"},
      {{0, 8, true}, "p% @-#Y3~$(  0___J"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    OfferScope scope(c.offer);
    FdPair pair;
    TestLine l(pair.a);
    KermitProtocol kp(*l.port);
    kp.SetStartWait(18, 0);
    KPacket init;
    PeerThread t([&] {
      Peer peer(pair.b);
      init = ReadPacket(peer, '1');
      peer.Write(Packet('E', 0, "no"));
    });
    kp.SendFiles();
    t.Finish();
    EXPECT_EQ(init.type, 'S');
    EXPECT_TRUE(init.checkOk);
    EXPECT_EQ(init.data, c.fields);
  }
}

// A peer's Send-Init offering long packets (CAPAS '"'), window 1 and an
// extended length of 1000 (MAXLX1 '*', MAXLX2 'R').
std::string LongPacketFields() { return InitFields('1', ' ') + "\"!*R"; }

TEST_F(KermitFixture, LongPacketsGoOutWithTheExtendedHeaderWhenBothOffer) {
  OfferScope scope({kKermitLongestPacket, kKermitLargestWindow, false});
  std::string data;
  for (int i = 0; i < 12000; ++i) data.push_back(static_cast<char>('A' + i % 26));
  MakeSender("LONG.TXT", data);
  std::vector<KPacket> got = SendToPeer(LongPacketFields());
  EXPECT_EQ(LastStatus, 0) << StatusText(LastStatus);
  size_t longest = 0;
  for (const auto& p : got) {
    if (p.type != 'D') continue;
    EXPECT_TRUE(p.headerOk && p.checkOk) << p.seq;
    EXPECT_EQ(p.extended, p.data.size() + 3 > 94) << p.seq;
    longest = std::max(longest, p.data.size());
  }
  EXPECT_GT(longest, 900u);
  EXPECT_LE(longest + 5 + 1, 1000u);  // SEQ, TYPE, LENX1, LENX2, HCHECK and the check within 1000
  EXPECT_EQ(DataOf(got, false), data);
  EXPECT_EQ(k->PacketLengthInUse(), 1000);
}

TEST_F(KermitFixture, ExtendedPacketIsTakenAndOneWithADamagedHeaderCheckRefused) {
  OfferScope scope({kKermitLongestPacket, kKermitLargestWindow, false});
  Make();
  std::string data;
  for (int i = 0; i < 2000; ++i) data.push_back(static_cast<char>('a' + i % 26));
  char answerToDamaged = 0;
  PeerThread t([&] {
    Peer peer(fds.b);
    peer.Write(Packet('S', 0, LongPacketFields()));
    ReadPacket(peer, '1');
    peer.Write(Packet('F', 1, "BIG.TXT"));
    ReadPacket(peer, '1');
    std::vector<uint8_t> damaged = Packet('D', 2, data);
    damaged[6] ^= 0x01;  // the header's own check
    peer.Write(damaged);
    answerToDamaged = ReadPacket(peer, '1').type;
    peer.Write(Packet('D', 2, data));
    ReadPacket(peer, '1');
    peer.Write(Packet('Z', 3, ""));
    ReadPacket(peer, '1');
    peer.Write(Packet('B', 4, ""));
    ReadPacket(peer, '1');
  });
  k->ReceiveFiles();
  t.Finish();
  EXPECT_EQ(LastStatus, 0) << StatusText(LastStatus);
  EXPECT_EQ(answerToDamaged, 'N');
  EXPECT_EQ(dir.Read("BIG.TXT"), data);
}

// A peer offering a window of 4 (CAPAS '$', WINDO '$').
std::string WindowFields() { return InitFields('1', ' ') + "$$"; }

TEST_F(KermitFixture, WindowedReceiverHoldsWhatCameAheadOfAGapAndAsksForTheMissingPacket) {
  OfferScope scope({kKermitLongestPacket, kKermitLargestWindow, false});
  Make();
  std::vector<KPacket> answers;
  PeerThread t([&] {
    Peer peer(fds.b);
    peer.Write(Packet('S', 0, WindowFields()));
    ReadPacket(peer, '1');
    peer.Write(Packet('F', 1, "GAP.TXT"));
    ReadPacket(peer, '1');
    peer.Write(Packet('D', 2, "two "));
    answers.push_back(ReadPacket(peer, '1'));
    peer.Write(Packet('D', 4, "four"));  // 3 is lost on the way
    answers.push_back(ReadPacket(peer, '1'));
    answers.push_back(ReadPacket(peer, '1'));
    peer.Write(Packet('D', 3, "three "));
    answers.push_back(ReadPacket(peer, '1'));
    peer.Write(Packet('Z', 5, ""));
    ReadPacket(peer, '1');
    peer.Write(Packet('B', 6, ""));
    ReadPacket(peer, '1');
  });
  k->ReceiveFiles();
  t.Finish();
  EXPECT_EQ(LastStatus, 0) << StatusText(LastStatus);
  std::string said;
  for (const auto& a : answers) said += std::string(1, a.type) + std::to_string(a.seq) + " ";
  EXPECT_EQ(said, "Y2 Y4 N3 Y3 ");
  EXPECT_EQ(dir.Read("GAP.TXT"), "two three four");
  EXPECT_EQ(k->WindowInUse(), 4);
}

// A bad stretch of line hits a whole window: eight damaged packets in a row
// are two tries of the awaited packet with a window of 4 (the fixture allows
// two), not eight.
// The awaited one is asked for once at the first, then after each window's
// worth; then the sender's packets come through and the file is kept.
TEST_F(KermitFixture, WindowedReceiverCountsAWindowOfDamagedPacketsAsOneTry) {
  OfferScope scope({kKermitLongestPacket, kKermitLargestWindow, false});
  Make();
  std::string answers;
  PeerThread t([&] {
    Peer peer(fds.b);
    peer.Write(Packet('S', 0, WindowFields()));
    ReadPacket(peer, '1');
    peer.Write(Packet('F', 1, "BURST.TXT"));
    ReadPacket(peer, '1');
    for (int i = 0; i < 8; ++i) {
      std::vector<uint8_t> bad = Packet('D', 2 + i % 4, "hit by the line");
      bad[6] ^= 0x01;
      peer.Write(bad);
      KPacket a = ReadPacket(peer, '1', 200);
      if (a.type) answers += std::string(1, a.type) + std::to_string(a.seq) + " ";
    }
    peer.Write(Packet('D', 2, "sound"));
    ReadPacket(peer, '1');
    peer.Write(Packet('Z', 3, ""));
    ReadPacket(peer, '1');
    peer.Write(Packet('B', 4, ""));
    ReadPacket(peer, '1');
  });
  k->ReceiveFiles();
  t.Finish();
  EXPECT_EQ(LastStatus, 0) << StatusText(LastStatus);
  EXPECT_EQ(answers, "N2 N2 ");
  EXPECT_EQ(dir.Read("BURST.TXT"), "sound");
}

TEST_F(KermitFixture, WindowedSenderFillsTheWindowAndSendsARefusedPacketAgain) {
  OfferScope scope({kKermitLongestPacket, kKermitLargestWindow, false});
  std::string data;
  for (int i = 0; i < 2000; ++i) data.push_back(static_cast<char>('a' + i % 26));
  MakeSender("WIN.TXT", data);
  std::map<int, std::string> bySeq;
  std::vector<int> firstWindow;
  int resent = -1;
  PeerThread t([&] {
    Peer peer(fds.b);
    KPacket s = ReadPacket(peer, '1');
    peer.Write(Packet('Y', s.seq, WindowFields()));
    KPacket f = ReadPacket(peer, '1');
    peer.Write(Packet('Y', f.seq, ""));
    for (int i = 0; i < 4; ++i) {  // four packets come without a single answer
      KPacket d = ReadPacket(peer, '1');
      firstWindow.push_back(d.seq);
      bySeq[d.seq] = d.data;
    }
    peer.Write(Packet('N', firstWindow[1], ""));
    KPacket again = ReadPacket(peer, '1');
    resent = again.seq;
    EXPECT_EQ(again.data, bySeq[again.seq]);
    for (int seq : firstWindow) peer.Write(Packet('Y', seq, ""));
    for (;;) {
      KPacket p = ReadPacket(peer, '1');
      if (p.type == 0) break;
      if (p.type == 'D') bySeq[p.seq] = p.data;
      peer.Write(Packet('Y', p.seq, ""));
      if (p.type == 'B') break;
    }
  });
  k->SendFiles();
  t.Finish();
  EXPECT_EQ(LastStatus, 0) << StatusText(LastStatus);
  EXPECT_EQ(firstWindow, (std::vector<int>{2, 3, 4, 5}));
  EXPECT_EQ(resent, 3);
  std::string all;
  for (const auto& [seq, field] : bySeq) all += Decode(field, false);
  EXPECT_EQ(all, data);
}

// A damaged line as the sender sees it: one data packet refused (NAK) and
// one answered by nothing (a time-out). Long data packets start at a plain
// packet's length, grow while the answers are clean, never past the agreed
// 1000, and the first new packet after each error is at most half as long.
TEST_F(KermitFixture, LongPacketsStartShortGrowWhileCleanAndShrinkAfterARefusalOrATimeOut) {
  OfferScope scope({kKermitLongestPacket, kKermitLargestWindow, false});
  struct Case {
    const char* label;
    std::string fields;
  } cases[] = {{"stop_and_wait", LongPacketFields()}, {"window_4", InitFields('1', ' ') + "&$*R"}};
  std::string data;
  for (int i = 0; i < 30000; ++i) data.push_back(static_cast<char>('a' + i % 26));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FdPair pair;
    TempDir d;
    d.Write("ADAPT.TXT", data);
    TestLine l(pair.a);
    KermitParams params = KermitParamsFor(kermitOffer);
    params[kParTime] = 1;  // a lost answer is given up after a second
    KermitProtocol kp(*l.port, params, ProtocolDefaultOptions);
    kp.SetStartWait(18, 2);
    kp.SetSendMask(d.File("ADAPT.TXT"));
    struct Sent {
      int seq;
      size_t size;
      bool again;
    };
    std::vector<Sent> sent;
    std::map<int, std::string> bySeq;
    int refused = -1, ignored = -1;
    PeerThread t([&] {
      Peer peer(pair.b);
      KPacket s = ReadPacket(peer, '1');
      peer.Write(Packet('Y', s.seq, c.fields));
      for (;;) {
        KPacket p = ReadPacket(peer, '1');
        if (p.type == 0) break;
        if (p.type == 'D') {
          bool again = bySeq.count(p.seq) > 0;
          EXPECT_TRUE(!again || bySeq[p.seq] == p.data) << "packet " << p.seq << " sent again changed";
          bySeq[p.seq] = p.data;
          sent.push_back({p.seq, p.data.size(), again});
          const int n = static_cast<int>(sent.size());
          if (n == 20 && refused < 0) {
            refused = p.seq;
            peer.Write(Packet('N', p.seq, ""));
            continue;
          }
          if (n == 34 && ignored < 0) {
            ignored = p.seq;
            continue;  // lost on the way: no answer at all
          }
        }
        peer.Write(Packet('Y', p.seq, ""));
        if (p.type == 'B') break;
      }
    });
    kp.SendFiles();
    t.Finish();
    EXPECT_EQ(LastStatus, 0) << StatusText(LastStatus);
    ASSERT_GT(sent.size(), 34u);
    std::string all;
    for (const auto& [seq, field] : bySeq) all += field;
    EXPECT_EQ(all, data);
    EXPECT_LE(sent.front().size, 90u);
    size_t longest = 0;
    for (const Sent& x : sent) longest = std::max(longest, x.size);
    EXPECT_GT(longest, 1000u - 5 - 1 - 4) << "the agreed length is reached";
    EXPECT_LE(longest, 1000u - 5 - 1) << "and never passed";
    // The first new packet after the one sent again for each error.
    for (int bad : {refused, ignored}) {
      size_t i = 0;
      while (i < sent.size() && !(sent[i].seq == bad && sent[i].again)) ++i;
      while (i < sent.size() && (sent[i].again || sent[i].seq == bad)) ++i;
      ASSERT_LT(i, sent.size()) << bad;
      EXPECT_LE(sent[i].size, longest / 2) << "after packet " << bad << [&] { std::string t; for (auto& x : sent) t += std::to_string(x.seq) + ":" + std::to_string(x.size) + (x.again ? "R " : " "); return t; }();
    }
  }
}

// A packet lost without a trace: the receiver answers the three after it and
// asks for nothing. The sender sends it again at the third answer, well
// before its five-second time-out.
TEST_F(KermitFixture, WindowedSenderSendsALostPacketAgainAfterThreeLaterAnswers) {
  OfferScope scope({kKermitLongestPacket, kKermitLargestWindow, false});
  std::string data;
  for (int i = 0; i < 2000; ++i) data.push_back(static_cast<char>('a' + i % 26));
  MakeSender("LOST.TXT", data);
  std::map<int, std::string> bySeq;
  KPacket again;
  PeerThread t([&] {
    Peer peer(fds.b);
    KPacket s = ReadPacket(peer, '1');
    peer.Write(Packet('Y', s.seq, WindowFields()));
    KPacket f = ReadPacket(peer, '1');
    peer.Write(Packet('Y', f.seq, ""));
    std::vector<KPacket> first;
    for (int i = 0; i < 4; ++i) first.push_back(ReadPacket(peer, '1'));
    for (int i = 1; i < 4; ++i) peer.Write(Packet('Y', first[i].seq, ""));  // nothing for the first
    again = ReadPacket(peer, '1', 2000);
    for (const KPacket& p : first) bySeq[p.seq] = p.data;
    peer.Write(Packet('Y', again.seq, ""));
    for (;;) {
      KPacket p = ReadPacket(peer, '1');
      if (p.type == 0) break;
      if (p.type == 'D') bySeq[p.seq] = p.data;
      peer.Write(Packet('Y', p.seq, ""));
      if (p.type == 'B') break;
    }
  });
  k->SendFiles();
  t.Finish();
  EXPECT_EQ(LastStatus, 0) << StatusText(LastStatus);
  EXPECT_EQ(again.type, 'D');
  EXPECT_EQ(again.seq, 2) << "the oldest, sent again at once";
  std::string all;
  for (const auto& [seq, field] : bySeq) all += Decode(field, false);
  EXPECT_EQ(all, data);
}

// WHATAMI 'J' (valid, streaming, binary) behind CAPAS, WINDO, MAXLX and the checkpoint fields.
std::string StreamingFields() { return InitFields('1', ' ') + "    0___J"; }

TEST_F(KermitFixture, StreamingSenderSendsEveryDataPacketWithoutWaiting) {
  OfferScope scope({0, 0, true});
  std::string data;
  for (int i = 0; i < 1500; ++i) data.push_back(static_cast<char>('a' + i % 26));
  MakeSender("STREAM.TXT", data);
  std::string types, got;
  PeerThread t([&] {
    Peer peer(fds.b);
    KPacket s = ReadPacket(peer, '1');
    peer.Write(Packet('Y', s.seq, StreamingFields()));
    for (;;) {
      KPacket p = ReadPacket(peer, '1');
      if (p.type == 0) break;
      types.push_back(p.type);
      if (p.type == 'D') {
        got += p.data;
        continue;  // no answer to data while streaming
      }
      peer.Write(Packet('Y', p.seq, ""));
      if (p.type == 'B') break;
    }
  });
  k->SendFiles();
  t.Finish();
  EXPECT_EQ(LastStatus, 0) << StatusText(LastStatus);
  EXPECT_EQ(types.front(), 'F');
  EXPECT_EQ(types.substr(types.size() - 2), "ZB");
  EXPECT_EQ(Decode(got, false), data);
  EXPECT_TRUE(k->Streaming());
}

TEST_F(KermitFixture, StreamingReceiverEndsAtAGapWithAnErrorPacket) {
  OfferScope scope({0, 0, true});
  Make();
  KPacket error;
  std::string answers;
  PeerThread t([&] {
    Peer peer(fds.b);
    peer.Write(Packet('S', 0, StreamingFields()));
    ReadPacket(peer, '1');
    peer.Write(Packet('F', 1, "GAP.TXT"));
    ReadPacket(peer, '1');
    peer.Write(Packet('D', 2, "two"));
    peer.Write(Packet('D', 4, "four"));
    error = ReadPacket(peer, '1');
  });
  k->ReceiveFiles();
  t.Finish();
  EXPECT_NE(LastStatus % 10000, 0);
  EXPECT_EQ(error.type, 'E');
}

}  // namespace
