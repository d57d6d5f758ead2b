// The port object: strings, blocks, waits, flow switching, hooks.
#include <cctype>
#include <cstring>
#include <string>

#include "support/comm_fixture.h"

namespace {

class PortTest : public CommTest {
 protected:
  void SetUp() override { PlaceCom(0, line, 0); }
  void Open(uint16_t options = DefaultPortOptions, uint16_t in_size = 100, uint16_t out_size = 100) {
    port = OpenCom(0, in_size, out_size, options);
    ASSERT_TRUE(port);
    reported.clear();
  }
  void Arrive(const std::string& s) {
    line.Feed(1, s);
    Settle();
  }
  std::unique_ptr<ComPort> port;
};

const CharSet kNone;
const CharSet kCr = MakeCharSet({13});

TEST_F(PortTest, GetStringByCountLeavesTheRest) {
  Open();
  Arrive("HELLO WORLD");
  std::string s;
  port->GetString(s, 5, kNone);
  EXPECT_EQ(s, "HELLO");
  EXPECT_EQ(LastStatus, 0);
  EXPECT_EQ(port->InBuffUsed(), 6);
}

TEST_F(PortTest, GetStringToADelimiter) {
  struct Case {
    uint16_t options;
    std::string want;
  } cases[] = {{0, "OK"}, {OptKeepDelimiter, "OK\r"}};
  for (const auto& c : cases) {
    Open(c.options);
    Arrive("OK\rnext");
    std::string s;
    port->GetString(s, 0, kCr);
    EXPECT_EQ(s, c.want);
    EXPECT_EQ(LastStatus, 0);
    EXPECT_EQ(port->InBuffUsed(), 4);
    port.reset();
  }
}

TEST_F(PortTest, GetStringWithoutItsDelimiter) {
  struct Case {
    uint16_t options;
    std::string want;
    StatusCode status;
    uint16_t left;
  } cases[] = {{0, "", 12922, 2}, {OptReadPartial, "OK", 12924, 0}};
  for (const auto& c : cases) {
    Open(c.options);
    Arrive("OK");
    std::string s = "junk";
    port->GetString(s, 0, kCr);
    EXPECT_EQ(s, c.want);
    EXPECT_EQ(LastStatus, c.status);
    EXPECT_EQ(port->InBuffUsed(), c.left) << "nothing is consumed without the whole request";
    EXPECT_EQ(reported, std::vector<StatusCode>{c.status});
    port.reset();
  }
}

TEST_F(PortTest, GetStringRejectsANonRequest) {
  Open();
  Arrive("x");
  std::string s;
  port->GetString(s, 0, kNone);
  EXPECT_EQ(LastStatus, 18904);
  EXPECT_EQ(port->InBuffUsed(), 1);
}

TEST_F(PortTest, GetStringStopsAt255) {
  Open(OptReadPartial, 1000);
  Arrive(std::string(300, 'z'));
  std::string s;
  port->GetString(s, 0, kCr);
  EXPECT_EQ(s.size(), 255u);
  EXPECT_EQ(LastStatus, 12925);
  EXPECT_EQ(port->InBuffUsed(), 45);
}

TEST_F(PortTest, GetStringStopsAtALineError) {
  Open();
  hw.ComUart(0)->InjectLineErrors(kLsrParity);
  Arrive("ab\r");
  std::string s;
  port->GetString(s, 0, kCr);
  EXPECT_EQ(s, "a");
  EXPECT_EQ(LastStatus, 12902);
}

TEST_F(PortTest, IgnoreCaseMakesDelimitersCaseBlind) {
  Open(OptIgnoreCase);
  Arrive("abcXdef");
  std::string s;
  port->GetString(s, 0, MakeCharSet({'x'}));
  EXPECT_EQ(s, "abc");
  CharSet blind = CaseBlind(MakeCharSet({'a', '[', '@'}));
  EXPECT_TRUE(blind['A']);
  EXPECT_TRUE(blind['{']);
  EXPECT_TRUE(blind['`']);
  EXPECT_FALSE(blind['b']);
}

TEST_F(PortTest, GetBlockAcrossTheRingsEnd) {
  Open(DefaultPortOptions, 16);
  Arrive("0123456789");
  uint8_t buf[32];
  uint16_t got = 0;
  port->GetBlock(buf, 10, got, kNone);
  ASSERT_EQ(got, 10);
  Arrive("ABCDEFGHIJKL");  // wraps at 16
  std::memset(buf, 0, sizeof buf);
  port->GetBlock(buf, 12, got, kNone);
  EXPECT_EQ(got, 12);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), got), "ABCDEFGHIJKL");
  EXPECT_EQ(LastStatus, 0);
  EXPECT_EQ(port->InBuffUsed(), 0);
}

TEST_F(PortTest, GetBlockShortAndDelimited) {
  Open(OptReadPartial);
  Arrive("abc\rdef");
  uint8_t buf[32];
  uint16_t got = 0;
  port->GetBlock(buf, 20, got, kCr);
  EXPECT_EQ(got, 3) << "the delimiter ends the block and is dropped";
  EXPECT_EQ(LastStatus, 12920) << "fewer than asked were buffered";
  EXPECT_EQ(port->InBuffUsed(), 3);
  port->GetBlock(buf, 20, got, kNone);
  EXPECT_EQ(got, 3);
  EXPECT_EQ(LastStatus, 12920);
  port->GetBlock(buf, 20, got, kNone);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(LastStatus, 12922);
  port->GetBlock(buf, 0, got, kNone);
  EXPECT_EQ(LastStatus, 18904);
}

TEST_F(PortTest, GetBlockWholeRequestOrNothing) {
  Open(0);
  Arrive("abc");
  uint8_t buf[8];
  uint16_t got = 7;
  port->GetBlock(buf, 5, got, kNone);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(LastStatus, 12922);
  EXPECT_EQ(port->InBuffUsed(), 3);
  Arrive("de");
  port->GetBlock(buf, 5, got, kNone);
  EXPECT_EQ(got, 5);
  EXPECT_EQ(LastStatus, 0);
}

TEST_F(PortTest, GetBlockByCharReportsAShortBlock) {
  Open(OptReadPartial);
  Arrive("abcd");
  uint8_t buf[16];
  uint16_t got = 0;
  port->GetBlockByChar(buf, 10, got, kNone);
  EXPECT_EQ(got, 4);
  EXPECT_EQ(LastStatus, 12920);
  port->GetBlockByChar(buf, 10, got, kNone);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(LastStatus, 12922);
  Arrive("xy\rz");
  port->GetBlockByChar(buf, 10, got, kCr);
  EXPECT_EQ(got, 2);
  EXPECT_EQ(LastStatus, 0);
}

TEST_F(PortTest, PutStringNeedsRoomUnlessTold) {
  struct Case {
    uint16_t options;
    uint16_t queued;
    StatusCode status;
  } cases[] = {{0, 0, 12921}, {OptNoRoomCheck, 50, 12921}};
  for (const auto& c : cases) {
    Open(c.options, 100, 100);
    line.SetOutputs(1, 0);  // the far end holds us: nothing leaves
    port->HwFlowEnable(80, 20, HwRequireCts);
    Settle();
    port->PutString(std::string(50, 'a'));
    ASSERT_EQ(port->OutBuffFree(), 50);
    port->PutString(std::string(100, 'b'));
    EXPECT_EQ(LastStatus, c.status);
    EXPECT_EQ(port->OutBuffUsed(), 50 + c.queued);
    port.reset();
    line.SetOutputs(1, kLineDtr | kLineRts);
  }
}

TEST_F(PortTest, PutBlockQueuesAllOrNothingAndWraps) {
  Open(0, 100, 20);
  line.SetOutputs(1, 0);
  port->HwFlowEnable(80, 20, HwRequireCts);
  Settle();
  const uint8_t data[] = "abcdefghijklmnopqrstuvwxyz";
  uint16_t sent = 99;
  port->PutBlock(data, 26, sent);
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(LastStatus, 12921);
  port->PutBlock(data, 15, sent);
  EXPECT_EQ(sent, 15);
  EXPECT_EQ(port->OutBuffUsed(), 15);
  port->PutBlock(data, 0, sent);
  EXPECT_EQ(LastStatus, 18904);
  line.SetOutputs(1, kLineRts);
  Settle();
  EXPECT_EQ(line.Take(1), "abcdefghijklmno");
  port->PutBlock(data + 15, 11, sent);  // wraps at 20
  Settle();
  EXPECT_EQ(line.Take(1), "pqrstuvwxyz");
}

TEST_F(PortTest, FlowThresholdsAreChecked) {
  Open(DefaultPortOptions, 4096);
  struct Case {
    uint16_t full, resume, options;
    StatusCode status;
  } cases[] = {{3000, 4000, HwRtsCts, 18901}, {9, 9, HwRtsCts, 18901},    {4097, 100, HwRtsCts, 18901},
               {3276, 819, 0, 18904},         {3276, 819, HwRtsCts, 0}, {10, 10, HwUseDtr, 0}};
  for (auto c : cases) {
    port->HwFlowEnable(c.full, c.resume, c.options);
    EXPECT_EQ(LastStatus, c.status) << c.full << "/" << c.resume;
  }
  port->SwFlowEnable(3000, 4000);
  EXPECT_EQ(LastStatus, 18901);
  EXPECT_EQ(port->SwFlowState(), 0);
  port->SwFlowEnable(4096, 10);
  EXPECT_EQ(LastStatus, 0);
  EXPECT_EQ(port->SwFlowState(), 1);
}

TEST_F(PortTest, HwFlowEnableSetsMasksAndLevels) {
  Open();
  struct Case {
    uint16_t options;
    uint8_t xmask, xexpect, rmask, rassert;
  } cases[] = {{HwRtsCts, kMsrCts, kMsrCts, kMcrRts, kMcrRts},
               {HwUseDtr | HwRequireDsr | HwInvertDsr | HwInvertDtr, kMsrDsr, 0, kMcrDtr, 0},
               {HwRequireCts | HwInvertCts | HwRequireDsr, kMsrCts | kMsrDsr, kMsrDsr, 0, 0}};
  for (auto c : cases) {
    port->HwFlowEnable(80, 20, c.options);
    PortRecord& r = *port->Record();
    EXPECT_EQ(r.HwXmitMask, c.xmask);
    EXPECT_EQ(r.HwXmitExpect, c.xexpect);
    EXPECT_EQ(r.HwRecvMask, c.rmask);
    EXPECT_EQ(r.HwRecvAssert, c.rassert);
  }
  port->HwFlowDisable();
  EXPECT_EQ(port->HwFlowState(), 0);
}

TEST_F(PortTest, FlowStatesFollowTheLines) {
  Open(OptRaiseOnOpen, 20);
  port->HwFlowEnable(15, 10, HwRtsCts);
  EXPECT_EQ(port->HwFlowState(), 1);
  Arrive(std::string(16, 'x'));
  EXPECT_EQ(port->HwFlowState(), 3);
  line.ForceInputs(0, kLineCts, 0);
  Settle();
  port->ModemStatus(0xFF);
  EXPECT_EQ(port->HwFlowState(), 4);
  port->FlushInBuffer();
  EXPECT_EQ(port->HwFlowState(), 2);
  EXPECT_EQ(line.Outputs(0) & kLineRts, kLineRts) << "flushing releases the remote";

  port->SwFlowEnable(15, 10);
  Arrive("\x13");
  EXPECT_EQ(port->SwFlowState(), 2);
  port->SwFlowRelease();
  EXPECT_EQ(port->SwFlowState(), 1);
}

TEST_F(PortTest, FlushInBufferQueuesXonAfterXoff) {
  Open(0, 20);
  port->SwFlowEnable(12, 10);
  Arrive(std::string(13, 'y'));
  EXPECT_EQ(line.Take(1), "\x13");
  EXPECT_EQ(port->SwFlowState(), 3);
  port->FlushInBuffer();
  Settle();
  EXPECT_EQ(line.Take(1), "\x11");
  EXPECT_EQ(port->InBuffUsed(), 0);
  EXPECT_EQ(port->SwFlowState(), 1);
}

TEST_F(PortTest, DisablingFlowControlReleasesHeldOutput) {
  Open(0);
  port->SwFlowEnable(80, 20);
  Arrive("\x13");
  port->PutString("out");
  Settle();
  EXPECT_EQ(line.Take(1), "");
  port->SwFlowDisable();
  Settle();
  EXPECT_EQ(line.Take(1), "out");

  line.SetOutputs(1, 0);
  port->HwFlowEnable(80, 20, HwRequireCts);
  Settle();
  port->PutString("more");
  Settle();
  EXPECT_EQ(line.Take(1), "");
  port->HwFlowDisable();
  Settle();
  EXPECT_EQ(line.Take(1), "more");
}

TEST_F(PortTest, AppPortThresholdsAreFourFifthsAndOneFifth) {
  auto app = AppPort::InitAppPort(0, 9600, ParityNone, 8, 1, AppPort::kAppInSize, AppPort::kAppOutSize, HwRtsCts,
                                  true, DefaultPortOptions);
  ASSERT_TRUE(app);
  PortRecord& r = *app->Record();
  EXPECT_EQ(r.HwFull, 3276);
  EXPECT_EQ(r.HwResume, 819);
  EXPECT_EQ(r.SwFull, 3276);
  EXPECT_EQ(r.SwResume, 819);
  EXPECT_EQ(r.HwRecvMask, kMcrRts);
  EXPECT_TRUE(r.SwFlowOn);
  uint16_t in, out, options, hw_flow;
  bool sw;
  app->GetRingSizes(in, out);
  app->GetFlowSettings(options, hw_flow, sw);
  EXPECT_EQ(in, 4096);
  EXPECT_EQ(out, 2078);
  EXPECT_EQ(options, DefaultPortOptions);
  EXPECT_EQ(hw_flow, HwRtsCts);
  EXPECT_TRUE(sw);
  app->SetHwFlow(0);
  app->SetSwFlow(false);
  EXPECT_EQ(r.HwRecvMask, 0);
  EXPECT_FALSE(r.SwFlowOn);
  EXPECT_EQ(app->HwFlowOptions(), 0);
}

TEST_F(PortTest, FailedOpenGivesNoObject) {
  hw.RemoveUart(0x3F8);
  auto none = ComPort::InitComPort(0, 9600, ParityNone, 8, 1, 100, 100, 0);
  EXPECT_FALSE(none);
  EXPECT_EQ(LastStatus, ecNoUart);
  PlaceCom(0, line, 0);
  auto bad_baud = AppPort::InitAppPort(0, 50, ParityNone, 8, 1, 100, 100, 0, false, 0);
  EXPECT_FALSE(bad_baud);
  EXPECT_EQ(LastStatus, 18903);
  EXPECT_EQ(OpenPorts[0], nullptr);
  EXPECT_FALSE(hw.ComUart(0)->powered());
  // A port object that failed answers 8902.
  ComPort dead(0, 50, ParityNone, 8, 1, 100, 100, 0);
  EXPECT_FALSE(dead.Opened());
  EXPECT_FALSE(dead.CharReady());
  EXPECT_EQ(LastStatus, ecPortNotOpen);
}

TEST_F(PortTest, LineSettersKeepTheOtherValues) {
  Open();
  port->SetLine(2400, ParityEven, 7, 2);
  port->SetBaud(19200);
  port->SetParity(ParityOdd);
  port->SetDataBits(8);
  port->SetStopBits(1);
  uint32_t baud;
  uint8_t parity, data_bits, stop_bits;
  port->GetLine(baud, parity, data_bits, stop_bits, true);
  EXPECT_EQ(baud, 19200u);
  EXPECT_EQ(parity, ParityOdd);
  EXPECT_EQ(data_bits, 8);
  EXPECT_EQ(stop_bits, 1);
  EXPECT_EQ(port->LineControl(), 0x0B);
  port->SetDtr(false);
  EXPECT_EQ(line.Outputs(0), kLineRts);
  port->SetRts(false);
  port->SetDtr(true);
  EXPECT_EQ(line.Outputs(0), kLineDtr);
  EXPECT_EQ(port->PortBase(), 0x3F8);
  EXPECT_EQ(port->PortComIndex(), 0);
}

TEST_F(PortTest, CarrierAndRingComeFromTheLine) {
  Open();
  line.ForceInputs(0, kLineDcd | kLineRi, kLineDcd);
  EXPECT_TRUE(port->CarrierDetect());
  EXPECT_FALSE(port->RingDetected());
  line.ForceInputs(0, kLineDcd | kLineRi, kLineDcd | kLineRi);
  Settle();
  EXPECT_FALSE(port->RingDetected()) << "the ring counts when it ends";
  line.ForceInputs(0, kLineDcd | kLineRi, 0);
  Settle();
  EXPECT_FALSE(port->CarrierDetect());
  EXPECT_TRUE(port->RingDetected());
  EXPECT_FALSE(port->RingDetected()) << "read and cleared";
  EXPECT_TRUE(port->ModemStatus(0xFF) & kMsrDeltaDcd) << "deltas accumulate";
  EXPECT_TRUE(port->ModemStatus(0xF7) & kMsrDeltaDcd);
  EXPECT_FALSE(port->ModemStatus(0xFF) & kMsrDeltaDcd) << "until the mask clears them";
}

TEST_F(PortTest, LineStatusClearsTheErrorBits) {
  Open();
  hw.ComUart(0)->InjectLineErrors(kLsrFraming);
  Arrive("q");
  EXPECT_TRUE(port->LineStatus() & kLsrFraming);
  EXPECT_FALSE(port->LineStatus() & kLsrFraming);
}

TEST_F(PortTest, BreakReachesTheLine) {
  Open();
  port->SendBreak();
  EXPECT_EQ(line.Breaks(0), 1u);
  EXPECT_EQ(port->LineControl() & kLcrBreak, 0);
}

// ---------------------------------------------------------------- waiting

TEST_F(PortTest, GetCharTimeoutWaitsForALateCharacter) {
  Open();
  line.SetRate(10);  // one byte every 100 ms
  line.Feed(1, "Z");
  uint8_t c = 0;
  uint64_t start = machine.clock->NowMs();
  port->GetCharTimeout(c, 18);
  EXPECT_EQ(c, 'Z');
  EXPECT_EQ(LastStatus, 0);
  EXPECT_LT(machine.clock->NowMs() - start, 1000u);
}

TEST_F(PortTest, WaitsEndWithTimeOutOrAbort) {
  Open();
  uint8_t c = 0;
  uint64_t start = machine.clock->NowMs();
  port->GetCharTimeout(c, 18);
  EXPECT_EQ(LastStatus, 12923);
  EXPECT_GE(machine.clock->NowMs() - start, 940u);
  EXPECT_EQ(reported, std::vector<StatusCode>{12923});
  int asked = 0;
  port->SetAbortHook([&] { return ++asked >= 3; });
  port->GetCharTimeout(c, 1000);
  EXPECT_EQ(LastStatus, 12926);
  EXPECT_EQ(asked, 3) << "asked once per polling round";
  port->PeekCharTimeout(c, 2, 1000);
  EXPECT_EQ(LastStatus, 12926);
  std::string s;
  port->GetStringTimeout(s, 5, kNone, 1000);
  EXPECT_EQ(LastStatus, 12926);
  port->SetAbortHook(nullptr);
  port->PutString("x");
  line.SetOutputs(1, 0);
  port->HwFlowEnable(80, 20, HwRequireCts);
  Settle();
  port->PutString("held");
  port->DrainOutBuffer(5);
  EXPECT_EQ(LastStatus, 12923);
}

TEST_F(PortTest, AnAbortTakenWhileACharacterArrivesIsKept) {
  Open();
  port->SetProtocolActive(true);
  int asked = 0;
  // The key is read as the peer's next byte comes in: the read reports the
  // abort, and every later look says so too until the transfer ends.
  port->SetAbortHook([&] {
    if (++asked > 1) return false;
    line.Feed(1, "Z");
    Settle();
    return true;
  });
  uint8_t c = 0;
  port->GetCharTimeout(c, 1000);
  EXPECT_EQ(StatusBase(LastStatus), ecUserAbort);
  EXPECT_TRUE(port->UserAbort());
  EXPECT_TRUE(port->CharReady()) << "the byte stays for whoever reads next";
  port->SetProtocolActive(false);
  EXPECT_FALSE(port->UserAbort());
  port->GetCharTimeout(c, 18);
  EXPECT_EQ(LastStatus, 0);
  EXPECT_EQ(c, 'Z');
}

TEST_F(PortTest, ProtocolActiveKeepsTheBase) {
  Open();
  port->SetProtocolActive(true);
  EXPECT_TRUE(port->IsProtocolActive());
  uint8_t c;
  port->GetCharTimeout(c, 2);
  EXPECT_EQ(LastStatus, 2923);
  EXPECT_EQ(reported.back(), 12923);
}

TEST_F(PortTest, GetStringTimeoutCases) {
  struct Case {
    uint16_t options;
    std::string arrives;
    std::string want;
    StatusCode status;
  } cases[] = {{0, "line\rrest", "line", 0},
               {0, "part", "", 12923},
               {OptReadPartial, "part", "part", 12923},
               {OptReadPartial, "ab", "ab", 12923}};
  for (const auto& c : cases) {
    Open(c.options);
    Arrive(c.arrives);
    std::string s = "junk";
    port->GetStringTimeout(s, 0, kCr, 9);
    EXPECT_EQ(s, c.want) << c.arrives;
    EXPECT_EQ(LastStatus, c.status) << c.arrives;
    port.reset();
  }
}

TEST_F(PortTest, PeekCharTimeoutWaitsForThePosition) {
  Open();
  Arrive("ab");
  uint8_t c = 0;
  port->PeekCharTimeout(c, 1, 18);
  EXPECT_EQ(c, 'a');
  port->PeekCharTimeout(c, 2, 18);
  EXPECT_EQ(c, 'b');
  EXPECT_EQ(LastStatus, 0);
  port->PeekCharTimeout(c, 3, 4);
  EXPECT_EQ(LastStatus, 12923);
  EXPECT_EQ(port->InBuffUsed(), 2);
}

TEST_F(PortTest, WaitForStringCases) {
  struct Case {
    const char* what;
    uint16_t options;
    std::string arrives, want;
    StatusCode status;
  } cases[] = {
      {"plain", 0, "xxOKyy", "OK", 0},
      {"either case", OptIgnoreCase, "noise ok", "OK", 0},
      {"case matters", 0, "noise ok", "OK", 12923},
      {"doubled first letter", 0, "CCONNECT 2400", "CONNECT", 12923},
      {"after a false start", 0, "CONXCONNECT", "CONNECT", 0},
      {"the breaking character is not looked at again", 0, "CONCONNECT", "CONNECT", 12923},
  };
  for (const auto& c : cases) {
    Open(c.options);
    std::string seen;
    port->SetWaitCharHook([&](ComPort&, uint8_t ch) { seen.push_back(static_cast<char>(ch)); });
    Arrive(c.arrives);
    port->WaitForString(c.want, 9);
    EXPECT_EQ(LastStatus, c.status) << c.what;
    if (c.status == 0) {
      ASSERT_GE(seen.size(), c.want.size()) << c.what;
      std::string tail = seen.substr(seen.size() - c.want.size());
      for (char& ch : tail) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      EXPECT_EQ(tail, c.want) << c.what << ": the wait ends with the match";
    }
    EXPECT_EQ(seen, c.arrives.substr(0, seen.size())) << c.what;
    port.reset();
  }
}

// Text that has already come is searched as fast as it is read: a screen
// before the awaited word costs no wait per character, only where the ring
// runs dry.
TEST_F(PortTest, WaitForStringWaitsOnlyForTextStillToCome) {
  Open(0, 4000);
  std::string screen;
  while (screen.size() < 3000) screen += "Welcome to the board, caller! ";
  Arrive(screen + "END-MARK");
  const uint64_t waits_before = machine.fake_clock()->waits();
  port->WaitForString("END-MARK", 18 * 20);
  EXPECT_EQ(LastStatus, 0);
  EXPECT_EQ(port->InBuffUsed(), 0);
  EXPECT_LT(machine.fake_clock()->waits() - waits_before, 10u) << "a wait per character read";
}

TEST_F(PortTest, WaitForStringNeverShowsXoff) {
  Open(0);
  port->SwFlowEnable(80, 20);
  std::string seen;
  port->SetWaitCharHook([&](ComPort&, uint8_t ch) { seen.push_back(static_cast<char>(ch)); });
  Arrive("O\x13K\x11");
  port->WaitForString("OK", 18);
  EXPECT_EQ(LastStatus, 0);
  EXPECT_EQ(seen, "OK");
}

TEST_F(PortTest, WaitForStringAcrossALateLine) {
  Open();
  line.SetRate(30);
  line.Feed(1, "login: ");
  port->WaitForString("login:", 36);
  EXPECT_EQ(LastStatus, 0);
}

TEST_F(PortTest, ErrorHookSeesEveryReportedCode) {
  Open();
  int calls = 0;
  ComPort* seen_port = nullptr;
  port->SetErrorHook([&](ComPort& p, StatusCode& code) {
    ++calls;
    seen_port = &p;
    code = 0;
    return false;
  });
  uint8_t c;
  port->GetChar(c);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen_port, port.get());
  EXPECT_EQ(LastStatus, 2922);
}

}  // namespace
