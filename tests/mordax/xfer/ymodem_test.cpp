// YMODEM headers, batches, trimming and dates, against a scripted peer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <thread>

#include "mordax/comm/status.h"
#include "mordax/xfer/ymodem.h"
#include "support/line_harness.h"
#include "support/scripted_sender.h"

namespace {

using namespace xfertest;

// The data of block 0: the text with any zero bytes inside it, then zeros to the end. The text
// must fit in size, since the copy does not check. An empty text gives the all-zero header that
// ends a batch.
std::vector<uint8_t> HeaderData(const std::string& text, size_t size = 128) {
  std::vector<uint8_t> b(size, 0);
  std::memcpy(b.data(), text.data(), text.size());
  return b;
}

// The last block of a file is filled up with kPadChar: 1000 bytes of data leave 24 of them, which
// the receiver has to cut off again by the size in the header.
std::vector<uint8_t> DataBlock(const std::string& s, size_t from, size_t size) {
  std::vector<uint8_t> b(size, kPadChar);
  for (size_t i = 0; i < size && from + i < s.size(); ++i) b[i] = static_cast<uint8_t>(s[from + i]);
  return b;
}

// Serves both directions: receiveDir matters to the receiving tests, while the sending ones set a
// mask. p works on the port inside line, so line is declared first and destroyed after it.
struct Ymodem : ::testing::Test {
  FdPair fds;
  TempDir dir;
  std::unique_ptr<TestLine> line;
  std::unique_ptr<YmodemProtocol> p;
  std::vector<StatusCode> shown;
  int starts = 0, ends = 0;
  void Make(bool streaming = false) {
    line = std::make_unique<TestLine>(fds.a);
    ASSERT_TRUE(line->port);
    p = std::make_unique<YmodemProtocol>(*line->port, true, streaming);
    p->SetStartWait(9, 4);
    p->SetBlockWait(9);
    p->receiveDir = dir.path;
    p->SetStatusHook([this](Protocol&, bool s, bool e) {
      starts += s;
      ends += e;
      shown.push_back(StatusBase(LastStatus));
    });
  }
  bool Shown(StatusCode c) const { return std::find(shown.begin(), shown.end(), c) != shown.end(); }
};

TEST_F(Ymodem, HeaderCarriesNameSizeAndOctalTime) {
  Make();
  uint8_t h[1024];
  p->currentPath = "C:\\DATA\\REPORT.TXT";
  p->fileTimestamp = 1;  // any time stamp: the time field is written
  EXPECT_EQ(p->BuildHeader(h, 1000, 0x5F5E1000), 128);
  EXPECT_STREQ(reinterpret_cast<char*>(h), "report.txt");
  // The name and its zero byte take 11 bytes, so the size starts at h + 11. The time follows in
  // octal: 0x5F5E1000 is 13727410000, written with a leading 0.
  EXPECT_STREQ(reinterpret_cast<char*>(h) + 11, "1000 013727410000");
  p->SetOption(kOptSendFullPath);
  p->BuildHeader(h, 1000, 0);
  EXPECT_STREQ(reinterpret_cast<char*>(h), "c:/data/report.txt");
  p->ClearOption(kOptSendFullPath);
  p->fileTimestamp = 0;  // no time stamp: no time field
  p->BuildHeader(h, 7, 0);
  EXPECT_STREQ(reinterpret_cast<char*>(h) + 11, "7");
  // This name has 134 characters and cannot fit in 128 bytes, so the header grows to a 1K block.
  p->currentPath = std::string(130, 'N') + ".TXT";
  EXPECT_EQ(p->BuildHeader(h, 7, 0), 1024);
}

// The peer sends one file: header, data blocks, EOT; then the empty header.
struct SentFile {
  std::string header;  // the text of block 0 (name, zero byte, size and time)
  std::string data;
  size_t headerSize = 128;
};

// Plays the sender and records the answers without judging them. One file of one block gives,
// without streaming: 'C', ACK, 'C', ACK, the answer to the EOT, then 'C' and ACK for the end
// header. When streaming, the reads for the ACKs are left out, so an ACK that came all the same
// would shift the answers after it.
void SendBatch(Peer& peer, const std::vector<SentFile>& files, std::vector<int>& answers, bool streaming,
               const std::string& endHeader = "") {
  auto answer = [&] { answers.push_back(peer.ReadByte(3000)); };
  for (const SentFile& f : files) {
    answer();  // C or G for the header
    peer.Write(Peer::Block(0, HeaderData(f.header, f.headerSize), true));
    if (!streaming) answer();  // ACK of the header
    answer();  // C or G for the data
    for (size_t off = 0, n = 1; off < f.data.size(); off += 1024, ++n) {
      peer.Write(Peer::Block(static_cast<uint8_t>(n), DataBlock(f.data, off, 1024), true));
      if (!streaming) answer();
    }
    peer.Write(EOT);
    answer();
  }
  answer();
  peer.Write(Peer::Block(0, HeaderData(endHeader), true));
  if (!streaming) answer();
}

TEST_F(Ymodem, ReceivedBatchIsTrimmedDatedAndSafelyNamed) {
  Make();
  std::string a = PatternData(1000, 21), b = PatternData(2048, 22), c = PatternData(700, 23);
  std::vector<SentFile> files = {
      {std::string("first.dat\0" "1000 14000000000", 26), a},
      {std::string("../../escape/second.dat\0" "2048", 28), b},
      {std::string("C:\\DOS\\THIRD.DAT\0" "0", 18), c},  // size 0: not known, left at whole blocks
      {std::string(300, 'a') + ".txt" + std::string("\0" "700", 4), c, 1024},  // shortened, extension kept
  };
  std::vector<int> answers;
  PeerThread t([&] {
    Peer peer(fds.b);
    SendBatch(peer, files, answers, false);
  });
  p->ReceiveFiles();
  t.Finish();
  EXPECT_EQ(LastStatus, 0);
  EXPECT_EQ(dir.Read("FIRST.DAT"), a);
  EXPECT_EQ(dir.Read("SECOND.DAT"), b);
  EXPECT_EQ(dir.Read("THIRD.DAT"), c + std::string(1024 - 700, '\x1A'));
  EXPECT_TRUE(dir.Read(std::string(75, 'A') + ".TXT") == c) << "the long name lost its extension";
  struct stat st{};
  ASSERT_EQ(::stat(dir.File("FIRST.DAT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 01400000000 * 8);
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(answers.front(), 'C');
  EXPECT_EQ(answers.back(), ACK);
}

// The end header here is a zero byte and then "0 0 0". The zero in first place is the empty name,
// and that alone has to end the batch.
TEST_F(Ymodem, AnEmptyNameEndsTheBatchWhateverFollowsIt) {
  Make();
  std::vector<int> answers;
  PeerThread t([&] {
    Peer peer(fds.b);
    // lrzsz's sb leaves more than zero bytes after the empty name.
    SendBatch(peer, {{std::string("a.dat\0" "1", 7), "x"}}, answers, false, std::string("\0" "0 0 0", 6));
  });
  p->ReceiveFiles();
  t.Finish();
  EXPECT_EQ(LastStatus, 0);
  EXPECT_EQ(dir.Read("A.DAT"), "x");
  EXPECT_EQ(answers.back(), ACK);
}

TEST_F(Ymodem, HeaderWithTimeZeroShowsBadDateAndGoesOn) {
  Make();
  std::string a = PatternData(10, 24);
  std::vector<int> answers;
  PeerThread t([&] {
    Peer peer(fds.b);
    SendBatch(peer, {{std::string("zero.dat\0" "10 0", 13), a}}, answers, false);
  });
  p->ReceiveFiles();
  t.Finish();
  EXPECT_EQ(LastStatus, 0);
  // The complaint about the date shows up only on the way. The size in front of it still counts,
  // and ZERO.DAT is cut to 10 bytes.
  EXPECT_TRUE(Shown(9913));
  EXPECT_EQ(dir.Read("ZERO.DAT"), a);
}

TEST_F(Ymodem, ExistingFileIsWrittenUnderTheDollarName) {
  Make();
  // Make sets no policy for existing files, so the default is at work: the new file gets a $ for
  // its first letter, and the hook is shown status 9910.
  dir.Write("DATA.TXT", "old");
  std::vector<int> answers;
  PeerThread t([&] {
    Peer peer(fds.b);
    SendBatch(peer, {{std::string("data.txt\0" "3", 10), "new"}}, answers, false);
  });
  p->ReceiveFiles();
  t.Finish();
  EXPECT_EQ(LastStatus, 0);
  EXPECT_EQ(dir.Read("DATA.TXT"), "old");
  EXPECT_EQ(dir.Read("$ATA.TXT"), "new");
  EXPECT_TRUE(Shown(9910));
}

TEST_F(Ymodem, GReceiverNeverAcks) {
  Make(true);
  std::string a = PatternData(1500, 25);
  std::vector<int> answers;
  PeerThread t([&] {
    Peer peer(fds.b);
    SendBatch(peer, {{std::string("g.dat\0" "1500", 10), a}}, answers, true);
    auto more = peer.Read(8, 500);
    answers.insert(answers.end(), more.begin(), more.end());
  });
  p->ReceiveFiles();
  t.Finish();
  EXPECT_EQ(LastStatus, 0);
  EXPECT_EQ(dir.Read("G.DAT"), a);
  // G for the header, G for the data, ACK for the EOT, G for the end header.
  EXPECT_EQ(answers, (std::vector<int>{'G', 'G', ACK, 'G'}));
}

// sb in G mode throws its empty header away as it exits (it flushes its
// terminal both ways): after a whole file, silence or the shell's prompt at
// the next header ends the batch as complete, the prompt left unread.
void GBatchWhoseEmptyHeaderNeverComes(Ymodem& t, const std::string& after) {
  t.Make(true);
  std::string a = PatternData(3000, 26);
  std::vector<int> answers;
  PeerThread peerSide([&] {
    Peer peer(t.fds.b);
    auto answer = [&] { answers.push_back(peer.ReadByte(3000)); };
    answer();
    peer.Write(Peer::Block(0, HeaderData(std::string("g.dat\0" "3000", 10)), true));
    answer();
    for (size_t off = 0, n = 1; off < a.size(); off += 1024, ++n)
      peer.Write(Peer::Block(static_cast<uint8_t>(n), DataBlock(a, off, 1024), true));
    peer.Write(EOT);
    answer();
    answer();  // G for the next header, which never comes
    if (!after.empty()) peer.Write(std::vector<uint8_t>(after.begin(), after.end()));
  });
  t.p->ReceiveFiles();
  peerSide.Finish();
  EXPECT_EQ(LastStatus, 0);
  EXPECT_TRUE(t.dir.Read("G.DAT") == a);
  EXPECT_EQ(answers, (std::vector<int>{'G', 'G', ACK, 'G'}));
  std::string left;
  for (uint8_t c = 0; t.line->port->CharReady();) {
    t.line->port->GetChar(c);
    left.push_back(static_cast<char>(c));
  }
  EXPECT_EQ(left, after);
}

TEST_F(Ymodem, GBatchWhoseEmptyHeaderNeverComesEndsComplete) { GBatchWhoseEmptyHeaderNeverComes(*this, ""); }

TEST_F(Ymodem, GBatchEndedByAShellPromptEndsCompleteThePromptUnread) {
  GBatchWhoseEmptyHeaderNeverComes(*this, "user@host:~$ ");
}

TEST_F(Ymodem, SenderEndsTheBatchWithAnEmptyHeader) {
  Make();
  dir.Write("ONE.TXT", "hello");
  dir.Write("TWO.TXT", "");
  p->SetSendMask(dir.File("*.TXT"));
  std::vector<std::string> headers;
  std::vector<uint8_t> endHeader;
  PeerThread t([&] {
    Peer peer(fds.b);
    for (int file = 0; file < 2; ++file) {
      peer.Write('C');
      auto h = peer.Read(3 + 128 + 2, 2000);
      if (h.size() < 133) return;
      // The text starts behind start byte, number and complement. The explicit length of 40 keeps
      // the zero byte after the name, and the size behind it, in the string.
      headers.emplace_back(reinterpret_cast<char*>(h.data() + 3), 40);
      peer.Write(ACK);
      peer.Write('C');
      // "hello" comes as one 1K block, STX and 1028 bytes more; the empty TWO.TXT goes from its
      // header straight to the EOT.
      for (;;) {
        int c = peer.ReadByte(2000);
        if (c == STX) {
          peer.Read(1028, 2000);
          peer.Write(ACK);
        } else if (c == EOT) {
          peer.Write(ACK);
          break;
        } else {
          return;
        }
      }
    }
    peer.Write('C');
    endHeader = peer.Read(133, 2000);
    peer.Write(ACK);
  });
  p->SendFiles();
  t.Finish();
  EXPECT_EQ(LastStatus, 0);
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[0].substr(0, 8), std::string("one.txt\0", 8));
  EXPECT_EQ(headers[0].substr(8, 2), "5 ");
  EXPECT_EQ(headers[1].substr(0, 10), std::string("two.txt\0" "0 ", 10));
  EXPECT_EQ(endHeader, Peer::Block(0, std::vector<uint8_t>(128, 0), true));
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(ends, 1);
}

// Some receivers answer the last EOT with ACK, ACK and their "C" for the next
// header in one burst: that "C" is the start of the end-of-batch header.
TEST_F(Ymodem, AStartCharWaitingBehindTheEotAnswerStartsTheNextHeader) {
  Make();
  dir.Write("ONE.TXT", "hello");
  p->SetSendMask(dir.File("ONE.TXT"));
  std::vector<uint8_t> endHeader;
  PeerThread t([&] {
    Peer peer(fds.b);
    peer.Write('C');
    if (peer.Read(133, 2000).size() < 133) return;
    peer.Write(ACK);
    peer.Write('C');
    if (peer.ReadByte(2000) != STX || peer.Read(1028, 2000).size() < 1028) return;
    peer.Write(ACK);
    if (peer.ReadByte(2000) != EOT) return;
    // This 'C' is the only one the peer sends for the end header. A sender that threw away all
    // that waited behind the first ACK would lose it and wait for a start character in vain.
    peer.Write({ACK, ACK, 'C'});
    endHeader = peer.Read(133, 2000);
    peer.Write(ACK);
  });
  p->SendFiles();
  t.Finish();
  EXPECT_EQ(LastStatus, 0);
  EXPECT_EQ(endHeader, Peer::Block(0, std::vector<uint8_t>(128, 0), true));
}

// The end of a file is believed only when it can be one: an EOT that stands
// for the start of a damaged block, or that comes before the size the header
// announced, is answered NAK and the file completes.
TEST(YmodemReceiverOnANoisyLine, NoEndBeforeTheWholeFile) {
  // With the header as 0, transmission n is block n until something is repeated. In the first case
  // 3072 bytes have arrived before the false EOT, in the second 1024, both short of the 4096
  // announced.
  struct Case {
    const char* what;
    int transmission;  // counted from the header, 0
    std::function<void(std::vector<uint8_t>&)> damage;
  } cases[] = {
      {"block 4 loses its first byte, and its number reads as an EOT", 4,
       [](std::vector<uint8_t>& b) { b.erase(b.begin()); }},
      {"an EOT alone in place of block 2", 2, [](std::vector<uint8_t>& b) { b = {EOT}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FdPair pair;
    TempDir dir;
    std::string data;
    while (data.size() < 4096) data += "YMODEM text, no byte of it an EOT.\r\n";
    data.resize(4096);
    TestLine l(pair.a);
    YmodemProtocol y(*l.port, true, false);
    y.SetBlockWait(182);
    y.SetStartWait(18, 4);
    y.receiveDir = dir.path;
    bool acked = false;
    PeerThread t([&] {
      Peer peer(pair.b);
      ScriptedSender sender(peer);
      sender.answerMs = 5000;
      sender.damage = [&](int n, std::vector<uint8_t>& b) {
        if (n == c.transmission) c.damage(b);
      };
      // Header, file and end header each wait for their own 'C'. A stage that fails ends the
      // thread with acked still false, which the check below reports.
      if (peer.ReadByte(3000) != 'C' || !sender.SendUntilAcked(Peer::Block(0, HeaderData(std::string("n.dat\0" "4096", 10)), true)))
        return;
      if (peer.ReadByte(3000) != 'C' || !sender.SendFile(data, 1024)) return;
      if (peer.ReadByte(3000) != 'C') return;
      acked = sender.SendUntilAcked(Peer::Block(0, std::vector<uint8_t>(128, 0), true));
    });
    y.ReceiveFiles();
    t.Finish();
    EXPECT_EQ(StatusBase(LastStatus), 0);
    EXPECT_TRUE(acked);
    std::string got = dir.Read("N.DAT");
    EXPECT_TRUE(got == data) << "received " << got.size() << " bytes of " << data.size();
  }
}

}  // namespace
