// The UART device layer at register level, on the software UARTs.
#include <string>

#include "support/comm_fixture.h"

namespace {

class UartLayerTest : public CommTest {
 protected:
  void SetUp() override { PlaceCom(0, line, 0); }
  SoftUart& com1() { return *hw.ComUart(0); }
};

TEST_F(UartLayerTest, SetLineProgramsTheDivisorAndFraming) {
  struct Case {
    uint32_t baud;
    uint16_t divisor;
  } cases[] = {{9600, 12}, {14400, 8}, {115200, 1}, {110, 1047}, {2400, 48}, {57600, 2}};
  PortRecord* p = nullptr;
  InitPort(p, 0, 2400, ParityNone, 8, 1, 100, 100, DefaultPortOptions);
  ASSERT_NE(p, nullptr);
  for (auto c : cases) {
    SetLine(*p, c.baud, ParityEven, 7, 2);
    EXPECT_EQ(LastStatus, 0);
    EXPECT_EQ(com1().divisor(), c.divisor) << c.baud;
    EXPECT_EQ(com1().lcr(), 0x18 | 0x02 | 0x04) << c.baud;
    EXPECT_EQ(p->Baud, c.baud);
  }
  // Baud 0 changes only the framing.
  SetLine(*p, 0, ParityOdd, 8, 1);
  EXPECT_EQ(com1().divisor(), 2);
  EXPECT_EQ(com1().lcr(), 0x08 | 0x03);
  EXPECT_EQ(p->Baud, 57600u);
  // Out of range: reported as 18903, nothing changes (past 115200 the chip
  // takes a faster clock, up to the fastest adapters').
  for (uint32_t bad : {109u, 12000001u}) {
    SetLine(*p, bad, ParityNone, 8, 1);
    EXPECT_EQ(LastStatus, 18903);
    EXPECT_EQ(com1().divisor(), 2);
    EXPECT_EQ(com1().lcr(), 0x0B);
  }
  DonePort(p);
  EXPECT_EQ(p, nullptr);
}

TEST_F(UartLayerTest, GetLineFromHardwareDecodesTheRegisters) {
  struct Case {
    uint8_t dll, dlm, lcr;
    uint32_t baud;
    uint8_t parity, data_bits, stop_bits;
  } cases[] = {
      {0, 0, 0x03, 115200, ParityNone, 8, 1}, {12, 0, 0x1A, 9600, ParityEven, 7, 1},
      {0x17, 0x04, 0x0C, 110, ParityOdd, 5, 2}, {1, 0, 0x2B, 115200, ParityMark, 8, 1},
      {3, 0, 0x3B, 38400, ParitySpace, 8, 1},  {6, 0, 0x13, 19200, ParityNone, 8, 1},  // bit 4 alone: none
  };
  PortRecord* p = nullptr;
  InitPortKeep(p, 0, 100, 100);
  ASSERT_NE(p, nullptr);
  for (auto c : cases) {
    OutPort(0x3FB, 0x80);
    OutPort(0x3F8, c.dll);
    OutPort(0x3F9, c.dlm);
    OutPort(0x3FB, c.lcr);
    uint32_t baud;
    uint8_t parity, data_bits, stop_bits;
    GetLine(*p, baud, parity, data_bits, stop_bits, true);
    EXPECT_EQ(baud, c.baud) << int(c.lcr);
    EXPECT_EQ(parity, c.parity) << int(c.lcr);
    EXPECT_EQ(data_bits, c.data_bits) << int(c.lcr);
    EXPECT_EQ(stop_bits, c.stop_bits) << int(c.lcr);
    // The recorded values answer without the hardware.
    OutPort(0x3FB, 0x03);
    GetLine(*p, baud, parity, data_bits, stop_bits, false);
    EXPECT_EQ(baud, c.baud);
  }
  DonePort(p);
}

TEST_F(UartLayerTest, OpenFailsWithoutAUart) {
  struct Case {
    const char* what;
    bool remove;
    UartModel model;
  } cases[] = {{"nothing at the address", true, UartModel::Uart16550A},
               {"a bus that reads 0xFF", false, UartModel::None}};
  for (auto c : cases) {
    if (c.remove)
      hw.RemoveUart(0x3F8);
    else
      PlaceCom(0, line, 0, c.model);
    PortRecord* p = reinterpret_cast<PortRecord*>(1);
    InitPort(p, 0, 9600, ParityNone, 8, 1, 100, 100, DefaultPortOptions);
    EXPECT_EQ(p, nullptr) << c.what;
    EXPECT_EQ(LastStatus, ecNoUart) << c.what;
    EXPECT_EQ(OpenPorts[0], nullptr);
  }
}

TEST_F(UartLayerTest, OpenRejectsBadSizesAndPortNumbers) {
  struct Case {
    uint8_t com;
    uint16_t in, out;
    StatusCode want;
  } cases[] = {{0, 9, 100, ecOutOfRange},   {0, 100, 9, ecOutOfRange}, {0, 65522, 100, ecOutOfRange},
               {0, 100, 65535, ecOutOfRange}, {8, 100, 100, ecBadPortNumber}};
  for (auto c : cases) {
    PortRecord* p = nullptr;
    InitPortKeep(p, c.com, c.in, c.out);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(LastStatus, c.want) << c.in << " " << c.out;
  }
  PortRecord* p = nullptr;
  InitPortKeep(p, 0, 10, 65521);  // the limits themselves are fine
  EXPECT_NE(p, nullptr);
  DonePort(p);
}

TEST_F(UartLayerTest, ClassifyUartRecognisesEachChip) {
  struct Case {
    UartModel model;
    uint8_t type;
  } cases[] = {{UartModel::Uart8250B, Uart8250B}, {UartModel::Uart16450, Uart8250A},
               {UartModel::Uart16550, Uart16550}, {UartModel::Uart16550A, Uart16550A},
               {UartModel::None, UartNone}};
  for (auto c : cases) {
    SoftUart& u = PlaceCom(0, line, 0, c.model);
    EXPECT_EQ(ClassifyUart(0x3F8, true), c.type) << UartTypeName(c.type);
    EXPECT_FALSE(u.fifo_on()) << "classification leaves a FIFO that was off, off";
  }
  EXPECT_STREQ(UartTypeName(Uart8250A), "8250A/16450");
  // A 16550A with its FIFO on keeps it on.
  SoftUart& u = PlaceCom(0, line, 0, UartModel::Uart16550A);
  SetFifo(0x3F8, true, 4);
  EXPECT_EQ(ClassifyUart(0x3F8, false), Uart16550A);
  EXPECT_TRUE(u.fifo_on());
}

TEST_F(UartLayerTest, SetFifoTriggerLevels) {
  struct Case {
    uint8_t level, fcr;
  } cases[] = {{0, 0x01}, {3, 0x01}, {4, 0x41}, {7, 0x41}, {8, 0x81}, {13, 0x81}, {14, 0xC1}, {200, 0xC1}};
  for (auto c : cases) {
    SetFifo(0x3F8, true, c.level);
    EXPECT_EQ(com1().fcr(), c.fcr) << int(c.level);
    EXPECT_TRUE(com1().fifo_on());
  }
  SetFifo(0x3F8, false, 0);
  EXPECT_FALSE(com1().fifo_on());
  // Only a 16550A gets its FIFO switched on.
  SoftUart& old = PlaceCom(0, line, 0, UartModel::Uart16550);
  SetFifo(0x3F8, true, 14);
  EXPECT_FALSE(old.fifo_on());
}

TEST_F(UartLayerTest, CloseRestoresTheUartWithOptRestoreUart) {
  auto previous = [] {};
  SetIntVec(0x0C, +previous);
  OutPort(0x21, 0xB8);
  OutPort(0x3FB, 0x80);
  OutPort(0x3F8, 0x30);  // 2400
  OutPort(0x3F9, 0x00);
  OutPort(0x3FB, 0x1A);
  OutPort(0x3FC, 0x01);
  struct Case {
    uint16_t options;
    bool restored;
  } cases[] = {{DefaultPortOptions & ~OptDropOnClose, true}, {OptRaiseOnOpen, false}};
  for (auto c : cases) {
    PortRecord* p = nullptr;
    InitPort(p, 0, 115200, ParityNone, 8, 1, 100, 100, c.options);
    ASSERT_NE(p, nullptr);
    EXPECT_NE(GetIntVec(0x0C), +previous);
    EXPECT_EQ(InPort(0x21) & 0x10, 0) << "IRQ 4 unmasked while open";
    DonePort(p);
    EXPECT_EQ(GetIntVec(0x0C), +previous) << "the vector always goes back";
    EXPECT_EQ(com1().mcr() & kMcrOut2, 0);
    if (c.restored) {
      EXPECT_EQ(com1().divisor(), 0x30);
      EXPECT_EQ(com1().lcr(), 0x1A);
      EXPECT_EQ(com1().mcr(), 0x01);
      EXPECT_EQ(InPort(0x21), 0xB8);
    } else {
      EXPECT_EQ(com1().divisor(), 1) << "only the vector and OUT2 without OptRestoreUart";
      EXPECT_EQ(com1().lcr(), 0x03);
      EXPECT_EQ(com1().mcr(), kMcrDtr | kMcrRts);
    }
  }
}

TEST_F(UartLayerTest, DropOnCloseLowersEveryModemLine) {
  PortRecord* p = nullptr;
  InitPort(p, 0, 9600, ParityNone, 8, 1, 100, 100, OptDropOnClose | OptRaiseOnOpen);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(line.Outputs(0), kLineDtr | kLineRts);
  DonePort(p);
  EXPECT_EQ(com1().mcr(), 0);
}

TEST_F(UartLayerTest, RaiseOnOpenDecidesDtrAndRts) {
  for (bool raise : {true, false}) {
    PortRecord* p = nullptr;
    InitPort(p, 0, 9600, ParityNone, 8, 1, 100, 100, raise ? OptRaiseOnOpen : 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(line.Outputs(0), raise ? (kLineDtr | kLineRts) : 0);
    EXPECT_EQ(p->McrShadow, kMcrOut2 | (raise ? 3 : 0));
    DonePort(p);
  }
}

TEST_F(UartLayerTest, AFifthPortFindsNoSlot) {
  MemoryLinePair lines[5];
  for (uint8_t i = 0; i < 5; ++i) PlaceCom(i, lines[i], 0);
  PortRecord* open[4] = {};
  for (uint8_t i = 0; i < 4; ++i) {
    InitPort(open[i], i, 9600, ParityNone, 8, 1, 100, 100, DefaultPortOptions);
    ASSERT_NE(open[i], nullptr) << int(i);
    EXPECT_EQ(open[i]->OpenSlot, i + 1);
    EXPECT_EQ(open[i]->IsrEntry, i + 1);
  }
  PortRecord* fifth = nullptr;
  InitPort(fifth, 4, 9600, ParityNone, 8, 1, 100, 100, DefaultPortOptions);
  EXPECT_EQ(fifth, nullptr);
  EXPECT_EQ(LastStatus, ecNoPortSlots);
  EXPECT_FALSE(hw.ComUart(4)->powered());
  // The four are untouched: COM4, the last on IRQ 3, still receives.
  lines[3].Feed(1, "ok");
  EXPECT_TRUE(CharReady(*open[3]));
  EXPECT_EQ(open[3]->InCount, 2);
  for (auto& p : open) DonePort(p);
  for (auto* p : OpenPorts) EXPECT_EQ(p, nullptr);
}

TEST_F(UartLayerTest, Com34ModePicksTheBaseOfCom3) {
  MemoryLinePair ps2_line;
  SoftUart& ps2 = hw.InstallUart(0x3220, 4);
  ps2.UseLine(ps2_line.End(0));
  PlaceCom(2, line, 0);
  struct Case {
    uint8_t mode;
    uint16_t base;
  } cases[] = {{0, 0x3220}, {1, 0x3E8}, {2, 0x3E8}, {0, 0x3220}, {7, 0x3220}};
  for (auto c : cases) {
    Com34Mode = c.mode;
    PortRecord* p = nullptr;
    InitPort(p, 2, 9600, ParityNone, 8, 1, 100, 100, DefaultPortOptions);
    ASSERT_NE(p, nullptr) << int(c.mode);
    EXPECT_EQ(p->Base, c.base) << int(c.mode);
    DonePort(p);
  }
  Com34Mode = 1;
  ComBase[2] = 0x3E8;
}

// ---------------------------------------------------------------- receiving

class UartRingTest : public UartLayerTest {
 protected:
  void Open(uint16_t in_size = 10) {
    InitPort(p, 0, 9600, ParityNone, 8, 1, in_size, 100, DefaultPortOptions);
    ASSERT_NE(p, nullptr);
    p->ErrorHook = [this](void*, StatusCode& code) {
      reported.push_back(code);
      return true;
    };
  }
  void TearDown() override { DonePort(p); }
  std::string Drain() {
    std::string s;
    uint8_t c;
    while (p->InCount > 0) {
      GetChar(*p, c);
      s.push_back(static_cast<char>(c));
    }
    return s;
  }
  PortRecord* p = nullptr;
};

TEST_F(UartRingTest, OverflowKeepsTheFirstBytesAndReportsOnce) {
  Open(10);
  line.Feed(1, "0123456789AB");
  Settle();
  EXPECT_EQ(p->InCount, 10);
  EXPECT_EQ(p->LostCount, 2);
  uint8_t c;
  GetChar(*p, c);
  EXPECT_EQ(c, '0');
  EXPECT_EQ(LastStatus, 12921);
  GetChar(*p, c);
  EXPECT_EQ(c, '1');
  EXPECT_EQ(LastStatus, 0);
  EXPECT_EQ(Drain(), "23456789");
  EXPECT_EQ(reported, std::vector<StatusCode>{12921});
}

TEST_F(UartRingTest, EmptyRingGivesFFAnd2922) {
  Open();
  uint8_t c = 0;
  GetChar(*p, c);
  EXPECT_EQ(c, 0xFF);
  EXPECT_EQ(LastStatus, 2922);
  EXPECT_EQ(reported, std::vector<StatusCode>{12922});
}

TEST_F(UartRingTest, PeekCharCountsFromTheOldest) {
  Open();
  line.Feed(1, "abc");
  Settle();
  uint8_t c = 0;
  PeekChar(*p, c, 1);
  EXPECT_EQ(c, 'a');
  PeekChar(*p, c, 3);
  EXPECT_EQ(c, 'c');
  EXPECT_EQ(LastStatus, 0);
  PeekChar(*p, c, 4);
  EXPECT_EQ(c, 0xFF);
  EXPECT_EQ(LastStatus, 2922);
  EXPECT_EQ(p->InCount, 3);
  // Across the ring's end.
  EXPECT_EQ(Drain(), "abc");
  line.Feed(1, "defghijk");
  Settle();
  PeekChar(*p, c, 8);
  EXPECT_EQ(c, 'k');
}

TEST_F(UartRingTest, LineErrorsComeWithTheNextCharacter) {
  Open();
  struct Case {
    uint8_t lsr;
    StatusCode want;
  } cases[] = {{kLsrParity, 12902}, {kLsrFraming, 12903}, {kLsrOverrun, 12901},
               {kLsrOverrun | kLsrParity, 12901}};
  for (auto cs : cases) {
    reported.clear();
    com1().InjectLineErrors(cs.lsr);
    line.Feed(1, "xy");
    Settle();
    uint8_t c;
    GetChar(*p, c);
    EXPECT_EQ(c, 'x');
    EXPECT_EQ(LastStatus, cs.want);
    GetChar(*p, c);
    EXPECT_EQ(c, 'y');
    EXPECT_EQ(LastStatus, 0);
    EXPECT_EQ(reported, std::vector<StatusCode>{cs.want});
  }
}

TEST_F(UartRingTest, ReportErrorStoresTheBaseDuringATransfer) {
  Open();
  p->ProtocolActive = true;
  uint8_t c;
  GetChar(*p, c);
  EXPECT_EQ(LastStatus, 2922);
  ReportError(*p, 12923);
  EXPECT_EQ(LastStatus, 2923);
  EXPECT_EQ(reported.back(), 12923) << "the hook sees the full value";
  p->ProtocolActive = false;
  p->ErrorHook = [](void*, StatusCode& code) {
    code = 1;  // the hook's copy does not reach LastStatus
    return false;
  };
  ReportError(*p, 12923);
  EXPECT_EQ(LastStatus, 12923);
}

TEST_F(UartRingTest, SoftwareFlowSendsXoffOnceAndXonOnResume) {
  Open(10);
  p->SwFlowOn = true;
  p->SwFull = 8;
  p->SwResume = 5;
  line.Feed(1, "12345678");
  Settle();
  EXPECT_EQ(line.Take(1), "") << "8 held: nothing sent yet";
  line.Feed(1, "9");
  Settle();
  EXPECT_EQ(line.Take(1), "\x13");
  EXPECT_TRUE(p->XoffSent);
  line.Feed(1, "A");
  Settle();
  EXPECT_EQ(line.Take(1), "") << "XOFF is sent once";
  EXPECT_EQ(p->InCount, 10);
  uint8_t c;
  for (int i = 0; i < 5; ++i) GetChar(*p, c);  // 5 left: not yet below SwResume
  Settle();
  EXPECT_EQ(line.Take(1), "");
  GetChar(*p, c);
  Settle();
  EXPECT_EQ(line.Take(1), "\x11");
  EXPECT_FALSE(p->XoffSent);
}

TEST_F(UartRingTest, FlowCharactersAreNeverStored) {
  Open(20);
  p->SwFlowOn = true;
  p->SwFull = 18;
  p->SwResume = 10;
  line.Feed(1, std::string("a\x13") + "b\x93" + "c\x11" + "d\x91");
  Settle();
  EXPECT_EQ(Drain(), "abcd");
  // With flow control off they are data.
  p->SwFlowOn = false;
  line.Feed(1, "\x13\x11");
  Settle();
  EXPECT_EQ(Drain(), "\x13\x11");
}

TEST_F(UartRingTest, XoffHoldsOutputUntilXon) {
  Open(20);
  p->SwFlowOn = true;
  p->SwFull = 18;
  p->SwResume = 10;
  line.Feed(1, "\x13");
  Settle();
  EXPECT_TRUE(p->XoffReceived);
  for (char ch : std::string("held")) PutChar(*p, static_cast<uint8_t>(ch));
  Settle();
  EXPECT_EQ(line.Take(1), "");
  EXPECT_EQ(p->OutCount, 4);
  line.Feed(1, "\x11");
  Settle();
  EXPECT_EQ(line.Take(1), "held");
  EXPECT_EQ(p->OutCount, 0);
}

TEST_F(UartRingTest, HardwareFlowHoldsTheRemoteAndFollowsCts) {
  Open(20);
  p->HwRecvMask = kMcrRts;
  p->HwRecvAssert = kMcrRts;
  p->HwFull = 15;
  p->HwResume = 5;
  p->HwXmitMask = kMsrCts;
  p->HwXmitExpect = kMsrCts;
  SetModemLines(*p, true, true);
  line.Feed(1, std::string(16, 'x'));
  Settle();
  EXPECT_TRUE(p->HwRecvBlocked);
  EXPECT_EQ(line.Outputs(0), kLineDtr) << "RTS lowered at HwFull";
  uint8_t c;
  while (p->InCount >= 5) GetChar(*p, c);
  EXPECT_FALSE(p->HwRecvBlocked);
  EXPECT_EQ(line.Outputs(0), kLineDtr | kLineRts);
  // CTS low holds our output; its return restarts it.
  line.ForceInputs(0, kLineCts, 0);
  Settle();
  PutChar(*p, 'q');
  Settle();
  EXPECT_EQ(line.Take(1), "");
  EXPECT_EQ(p->TxHoldReason, 1);
  line.ForceInputs(0, 0, 0);
  Settle();
  EXPECT_EQ(line.Take(1), "q");
}

TEST_F(UartRingTest, ReceivesThroughEveryChip) {
  const UartModel models[] = {UartModel::Uart8250B, UartModel::Uart16450, UartModel::Uart16550,
                              UartModel::Uart16550A};
  for (UartModel m : models) {
    PlaceCom(0, line, 0, m);
    Open(200);
    if (m == UartModel::Uart16550A) SetFifo(p->Base, true, 8);
    std::string text(150, '\0');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7);
    line.Feed(1, text);
    for (char ch : std::string("back")) PutChar(*p, static_cast<uint8_t>(ch));
    Settle();
    EXPECT_EQ(Drain(), text);
    EXPECT_EQ(line.Take(1), "back");
    DonePort(p);
  }
}

// ---------------------------------------------------------------- interrupts

TEST_F(UartRingTest, TheInterruptFlagGuardIsReal) {
  Open(20);
  CpuFlags outer = DisableInterrupts();
  CpuFlags inner = DisableInterrupts();
  line.Feed(1, "abc");
  Settle();
  EXPECT_EQ(p->InCount, 0) << "no interrupt while the flag is off";
  RestoreInterrupts(inner);
  Settle();
  EXPECT_EQ(p->InCount, 0) << "the inner guard puts back 'off'";
  RestoreInterrupts(outer);
  Settle();
  EXPECT_EQ(p->InCount, 3) << "nothing was lost meanwhile";
}

TEST_F(UartRingTest, AMaskedOrDeactivatedPortLosesWhatArrives) {
  Open(20);
  DeactivatePort(*p, false);
  line.Feed(1, "lost");
  Settle();
  EXPECT_EQ(p->InCount, 0);
  ActivatePort(*p, false);
  line.Feed(1, "kept");
  Settle();
  EXPECT_EQ(Drain(), "kept");
}

TEST_F(UartRingTest, TheExitStepClosesEveryPort) {
  Open(20);
  EXPECT_TRUE(com1().powered());
  PortRecord* still = p;
  CloseAllPorts();
  EXPECT_EQ(OpenPorts[0], nullptr);
  EXPECT_FALSE(com1().powered());
  EXPECT_EQ(com1().mcr() & kMcrOut2, 0);
  (void)still;
  p = nullptr;  // already closed by the exit step
}

TEST_F(UartLayerTest, APortClosedByTheExitStepIsNotClosedTwice) {
  auto port = OpenCom(0);
  ASSERT_TRUE(port);
  CloseAllPorts();
  EXPECT_FALSE(com1().powered());
  port.reset();  // the exit handler disposing of the port afterwards
  EXPECT_EQ(OpenPorts[0], nullptr);
}

// ---------------------------------------------------------------- the bus

// The bus answers from the chip last addressed without looking it up again;
// what is placed, changed or taken away must still show at once.
TEST_F(UartLayerTest, TheBusFollowsChipsPlacedChangedAndTakenAway) {
  constexpr uint16_t kScratch = 0x3F8 + kRegScratch;
  OutPort(kScratch, 0x5A);
  EXPECT_EQ(InPort(kScratch), 0x5A);
  com1().SetModel(UartModel::None);
  EXPECT_EQ(InPort(kScratch), 0xFF) << "a chip taken out reads as an empty bus";
  OutPort(kScratch, 0x11);
  com1().SetModel(UartModel::Uart16550A);
  EXPECT_EQ(InPort(kScratch), 0x5A) << "a write to an empty bus reached nothing";
  {
    PcHardware other(true);  // a machine of its own while it lives
    EXPECT_EQ(InPort(kScratch), 0xFF);
    other.InstallCom(0).UseLine(line.End(0));
    OutPort(kScratch, 0x22);
    EXPECT_EQ(InPort(kScratch), 0x22);
  }
  EXPECT_EQ(InPort(kScratch), 0x5A) << "the first machine is back with its own chip";
  hw.RemoveUart(0x3F8);
  EXPECT_EQ(InPort(kScratch), 0xFF);
  EXPECT_EQ(InPort(0x2F8 + kRegScratch), 0xFF) << "nothing else answers there";
}

TEST(PcBus, AChipOverAControllerPortDoesNotHideIt) {
  plat::Machine machine;
  PcHardware hw(true);
  hw.InstallUart(0x1C, 4, UartModel::Uart16550A);  // its registers run from 0x1C to 0x23
  OutPort(0x1C + kRegScratch, 0x77);
  EXPECT_EQ(InPort(0x1C + kRegScratch), 0x77);
  OutPort(kPic1Mask, 0xA5);
  EXPECT_EQ(hw.pic_mask(0), 0xA5);
  EXPECT_EQ(InPort(kPic1Mask), 0xA5);
  EXPECT_EQ(InPort(0x1C + kRegScratch), 0x77);
}

TEST_F(UartLayerTest, AnEmptyReceiverReadsBackItsLastByte) {
  struct Case {
    bool fifo;
    std::string data;
  } cases[] = {{false, "xy"}, {true, "0123456789abcdefghij"}};  // past one FIFO's worth
  for (const auto& c : cases) {
    std::string error;
    ASSERT_TRUE(com1().PowerUp(error)) << error;
    uint16_t base = com1().base();
    OutPort(base + kRegFcr, c.fifo ? 0x07 : 0x00);
    line.Feed(1, c.data);
    com1().ServiceLine();
    std::string got;
    while (got.size() <= c.data.size() && (InPort(base + kRegLsr) & 0x01))
      got.push_back(static_cast<char>(InPort(base + kRegData)));
    EXPECT_EQ(got, c.data);
    EXPECT_EQ(InPort(base + kRegData), c.data.back()) << (c.fifo ? "FIFO" : "no FIFO");
    com1().PowerDown();
  }
}

// A line that keeps the size of every block it is handed.
class BlockRecordingLine : public LineBackend {
 public:
  bool Open(std::string&) override { return true; }
  void Close() override {}
  size_t Read(uint8_t*, size_t) override { return 0; }
  size_t Write(const uint8_t*, size_t n) override {
    blocks.push_back(n);
    return n;
  }
  void CollectFds(std::vector<pollfd>&, bool) override {}
  std::string Name() const override { return "recorder"; }
  std::vector<size_t> blocks;
};

TEST_F(UartLayerTest, WrittenBytesLeaveAsOneBlock) {
  auto recorder = std::make_unique<BlockRecordingLine>();
  BlockRecordingLine* line_side = recorder.get();
  hw.InstallCom(0).UseLine(std::move(recorder));
  auto port = OpenCom(0, 100, 2078);
  ASSERT_TRUE(port);
  struct Case {
    size_t bytes;
    std::vector<size_t> blocks;
  } cases[] = {{1, {1}}, {600, {600}}, {kWireTxWindow, {kWireTxWindow}},
               {2000, {kWireTxWindow, 2000 - kWireTxWindow}}};
  for (const auto& c : cases) {
    line_side->blocks.clear();
    std::string data(c.bytes, 'b');
    uint16_t sent = 0;
    port->PutBlock(reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint16_t>(data.size()), sent);
    EXPECT_EQ(sent, c.bytes);
    Settle(3);
    EXPECT_EQ(line_side->blocks, c.blocks) << c.bytes << " bytes, not a byte ahead of the rest";
    EXPECT_EQ(port->OutBuffUsed(), 0);
  }
}

TEST(DeviceProcs, HoldsTheUartOperationsInOrder) {
  InitUartLayer();
  EXPECT_EQ(DeviceProcs.InitPort, &InitPort);
  EXPECT_EQ(DeviceProcs.GetChar, &GetChar);
  EXPECT_EQ(DeviceProcs.ReportError, &ReportError);
  EXPECT_EQ(DeviceProcs.SetUart, &SetUart);
}

TEST(ComNames, CountFromOne) {
  EXPECT_EQ(ComName(0), "COM1");
  EXPECT_EQ(ComName(7), "COM8");
  EXPECT_FALSE(IsPs2Machine());
  EXPECT_STREQ(ParityName[ParityMark], "Mark");
}

}  // namespace
