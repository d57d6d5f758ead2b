// A long stream into a slowly read port: with RTS/CTS nothing is lost;
// without flow control the loss is counted and reported once.
#include <string>

#include "support/comm_fixture.h"

namespace {

uint8_t Pattern(uint64_t i) { return static_cast<uint8_t>((i * 131) ^ (i >> 9)); }

class StreamTest : public CommTest {
 protected:
  void SetUp() override {
    PlaceCom(0, line, 0);  // the reader, IRQ 4
    PlaceCom(1, line, 1);  // the writer, IRQ 3
  }
  std::unique_ptr<AppPort> Open(uint8_t com, uint16_t hw_flow) {
    auto p = AppPort::InitAppPort(com, 115200, ParityNone, 8, 1, AppPort::kAppInSize, AppPort::kAppOutSize, hw_flow,
                                  false, DefaultPortOptions);
    if (p) p->SetErrorHook([this](ComPort&, StatusCode& code) {
        reported.push_back(code);
        return true;
      });
    return p;
  }
  // Writes whatever fits; true while bytes remain.
  bool Offer(AppPort& writer, uint64_t& sent, uint64_t total) {
    uint8_t chunk[1024];
    uint16_t room = writer.OutBuffFree();
    uint64_t n = std::min<uint64_t>({room, sizeof chunk, total - sent});
    for (uint64_t i = 0; i < n; ++i) chunk[i] = Pattern(sent + i);
    uint16_t queued = 0;
    if (n > 0) writer.PutBlock(chunk, static_cast<uint16_t>(n), queued);
    sent += queued;
    return sent < total;
  }
};

TEST_F(StreamTest, RtsCtsLosesNothingOfTenMegabytes) {
  auto reader = Open(0, HwRtsCts);
  auto writer = Open(1, HwRtsCts);
  ASSERT_TRUE(reader && writer);
  const uint64_t total = 10u * 1024 * 1024;
  uint64_t sent = 0, received = 0, mismatches = 0;
  bool held = false;
  uint8_t buf[64];
  for (uint64_t round = 0; received < total && round < 10'000'000; ++round) {
    Offer(*writer, sent, total);
    machine.pump.Pump();
    held |= reader->Record()->HwRecvBlocked;
    // The slow reader takes blocks, a little each round, less than the line brings.
    uint16_t got = 0;
    if (reader->InBuffUsed() > 0)
      reader->GetBlock(buf, std::min<uint16_t>(reader->InBuffUsed(), 12), got, CharSet());
    for (uint16_t i = 0; i < got; ++i) mismatches += buf[i] != Pattern(received + i);
    received += got;
  }
  EXPECT_EQ(received, total);
  EXPECT_EQ(mismatches, 0u);
  EXPECT_TRUE(held) << "the reader held the writer with RTS";
  EXPECT_EQ(reader->Record()->LostCount, 0);
  EXPECT_EQ(std::count(reported.begin(), reported.end(), 12921), 0);
}

TEST_F(StreamTest, WithoutFlowControlTheLossIsReportedOnce) {
  auto reader = Open(0, 0);
  auto writer = Open(1, 0);
  ASSERT_TRUE(reader && writer);
  const uint64_t total = 20000;
  uint64_t sent = 0;
  for (int round = 0; round < 100000 && (Offer(*writer, sent, total) || writer->OutBuffUsed() > 0); ++round)
    machine.pump.Pump();
  Settle();
  EXPECT_EQ(reader->InBuffUsed(), 4096);
  EXPECT_EQ(reader->Record()->LostCount, total - 4096);
  uint8_t c;
  reader->GetChar(c);
  EXPECT_EQ(c, Pattern(0));
  EXPECT_EQ(LastStatus, 12921);
  uint64_t got_total = 1;
  while (reader->CharReady()) {
    reader->GetChar(c);
    EXPECT_EQ(LastStatus, 0);
    ++got_total;
  }
  EXPECT_EQ(got_total, 4096u);
  EXPECT_EQ(std::count(reported.begin(), reported.end(), 12921), 1);
}

TEST_F(StreamTest, XonXoffHoldsTheWriterToo) {
  auto reader = AppPort::InitAppPort(0, 9600, ParityNone, 8, 1, 1000, 500, 0, true, DefaultPortOptions);
  auto writer = AppPort::InitAppPort(1, 9600, ParityNone, 8, 1, 1000, 500, 0, true, DefaultPortOptions);
  ASSERT_TRUE(reader && writer);
  reader->SetErrorHook([this](ComPort&, StatusCode& code) {
    reported.push_back(code);
    return true;
  });
  // Text only: XON/XOFF cannot carry the flow characters themselves.
  std::string text;
  for (int i = 0; i < 60000; ++i) text.push_back(static_cast<char>('a' + i % 26));
  size_t sent = 0;
  std::string got;
  bool held = false;
  for (int round = 0; got.size() < text.size() && round < 1'000'000; ++round) {
    uint16_t room = writer->OutBuffFree(), queued = 0;
    size_t n = std::min<size_t>(room, text.size() - sent);
    if (n) writer->PutBlock(reinterpret_cast<const uint8_t*>(text.data() + sent), static_cast<uint16_t>(n), queued);
    sent += queued;
    machine.pump.Pump();
    held |= writer->SwFlowState() == 2;
    for (int i = 0; i < 10 && reader->CharReady(); ++i) {
      uint8_t c;
      reader->GetChar(c);
      got.push_back(static_cast<char>(c));
    }
  }
  EXPECT_TRUE(held);
  EXPECT_EQ(std::count(reported.begin(), reported.end(), 12921), 0);
  EXPECT_EQ(got.size(), text.size());
  size_t first_bad = 0;
  while (first_bad < got.size() && first_bad < text.size() && got[first_bad] == text[first_bad]) ++first_bad;
  EXPECT_EQ(first_bad, text.size()) << got.substr(first_bad > 20 ? first_bad - 20 : 0, 60);
  EXPECT_EQ(reader->Record()->LostCount, 0);
}

}  // namespace
