// The built-in modem's AT engine on a scripted phone line and a fake clock.
#include "platform/serial/hayes_modem.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/clock.h"

namespace {

class ScriptedLine : public PhoneLine {
 public:
  void Dial(const std::string& h, uint16_t p, bool t) override {
    host = h;
    port = p;
    telnet = t;
    ++dials;
    state = dial_result;
  }
  State Progress() override { return state; }
  size_t Send(const uint8_t* data, size_t n) override {
    n = std::min(n, send_room);
    sent.append(reinterpret_cast<const char*>(data), n);
    return n;
  }
  size_t Receive(uint8_t* data, size_t max) override {
    size_t n = std::min(max, incoming.size());
    std::copy(incoming.begin(), incoming.begin() + static_cast<long>(n), data);
    incoming.erase(0, n);
    return n;
  }
  void HangUp() override {
    ++hangups;
    state = State::kIdle;
  }
  bool CallerWaiting() override { return caller; }
  bool Answer() override {
    if (!caller) return false;
    caller = false;
    state = State::kConnected;
    return true;
  }

  State state = State::kIdle;
  State dial_result = State::kDialing;
  std::string host;
  uint16_t port = 0;
  bool telnet = false;
  int dials = 0, hangups = 0;
  std::string sent, incoming;
  size_t send_room = 1 << 20;
  bool caller = false;
};

// A modem on a scripted line, with the helpers every case uses.
struct Rig {
  plat::FakeClock clock;
  ScriptedLine line;
  HayesModem modem{clock, line};

  Rig() {
    modem.SetDtr(true);
    modem.SetDteSpeed(2400);
  }
  void Type(std::string_view s) {
    size_t taken = modem.FromDte(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    EXPECT_EQ(taken, s.size());
  }
  std::string Out() {
    modem.Poll();
    std::string r(modem.PendingToDte(), '\0');
    modem.ToDte(reinterpret_cast<uint8_t*>(r.data()), r.size());
    return r;
  }
  // Echo off, so that only answers come back.
  void Quiet() {
    Type("ATE0\r");
    Out();
  }
  void Advance(uint64_t ms) {
    clock.AdvanceMs(ms);
    modem.Poll();
  }
  void Connect() {
    Quiet();
    Type("ATDT127.0.0.1:2323\r");
    line.state = PhoneLine::State::kConnected;
    ASSERT_EQ(Out(), "\r\nCONNECT 2400\r\n");
    ASSERT_TRUE(modem.Online());
  }
  bool Dcd() const { return modem.ModemStatus() & kLineDcd; }
  bool Ri() const { return modem.ModemStatus() & kLineRi; }
};

struct HayesTest : testing::Test, Rig {};

TEST_F(HayesTest, EchoAndVerbalAnswer) {
  Type("AT\r");
  EXPECT_EQ(Out(), "AT\r\r\nOK\r\n");
  Type("xyz at\r");  // anything before AT is ignored, but echoed
  EXPECT_EQ(Out(), "xyz at\r\r\nOK\r\n");
}

TEST_F(HayesTest, CommandsAreCaseBlindAndChained) {
  Type("atE0 v0\r");  // echo of the line itself still comes: E0 acts once executed
  EXPECT_EQ(Out(), "atE0 v0\r0\r");
  Type("aTs0=2 S7=30 s0?\r");
  EXPECT_EQ(Out(), "002\r\n0\r");
  EXPECT_EQ(modem.Register(0), 2);
  EXPECT_EQ(modem.Register(7), 30);
  Type("AtV1Q1\r");
  EXPECT_EQ(Out(), "");  // quiet: no answer at all
  Type("ATQ0\r");
  EXPECT_EQ(Out(), "\r\nOK\r\n");
}

TEST_F(HayesTest, AnswerTable) {
  struct Case {
    const char* command;
    const char* answer;
  } cases[] = {
      {"AT", "\r\nOK\r\n"},
      {"ATE1", "\r\nOK\r\n"},
      {"ATE2", "\r\nERROR\r\n"},
      {"ATX5", "\r\nERROR\r\n"},
      {"ATV2", "\r\nERROR\r\n"},
      {"ATK", "\r\nERROR\r\n"},
      {"AT&Z", "\r\nERROR\r\n"},
      {"AT&", "\r\nERROR\r\n"},
      {"AT&C1&D2&K3", "\r\nOK\r\n"},
      {"AT&C2", "\r\nERROR\r\n"},
      {"AT&D4", "\r\nERROR\r\n"},
      {"ATL1M0X4", "\r\nOK\r\n"},
      {"ATH", "\r\nOK\r\n"},
      {"ATH0", "\r\nOK\r\n"},
      {"ATH1", "\r\nOK\r\n"},
      {"ATH2", "\r\nERROR\r\n"},
      {"ATZ", "\r\nOK\r\n"},
      {"AT&F", "\r\nOK\r\n"},
      {"ATT", "\r\nOK\r\n"},
      {"ATP", "\r\nOK\r\n"},
      {"ATS300=1", "\r\nERROR\r\n"},
      {"ATS7=256", "\r\nERROR\r\n"},
      {"ATS7?", "\r\n050\r\n\r\nOK\r\n"},
      {"ATS12?S2?", "\r\n050\r\n\r\n043\r\n\r\nOK\r\n"},
      {"ATS7=20S=30S?", "\r\n030\r\n\r\nOK\r\n"},  // S= and S? use the register named last
      {"ATI", "\r\nTessvaldrine Link built-in modem\r\n\r\nOK\r\n"},
      {"ATO", "\r\nNO CARRIER\r\n"},  // no call to return to
      {"ATA", "\r\nNO CARRIER\r\n"},  // nobody calling
      {"ATD", "\r\nERROR\r\n"},
      {"ATDT", "\r\nERROR\r\n"},
      {"ATDT host:", "\r\nERROR\r\n"},
      {"ATDT host:0", "\r\nERROR\r\n"},
      {"ATDT host:65536", "\r\nERROR\r\n"},
      {"ATDT host:23x", "\r\nERROR\r\n"},
      {"ATDT ho/st", "\r\nERROR\r\n"},
      {"ATDT a:1:2", "\r\nERROR\r\n"},
      {"ATDT [::1", "\r\nERROR\r\n"},
      {"ATE0E", "\r\nOK\r\n"},  // a missing number counts as 0
  };
  for (const Case& c : cases) {
    HayesModem fresh(clock, line);
    std::string typed = std::string(c.command) + "\r";
    fresh.FromDte(reinterpret_cast<const uint8_t*>(typed.data()), typed.size());
    fresh.Poll();
    std::string out(fresh.PendingToDte(), '\0');
    fresh.ToDte(reinterpret_cast<uint8_t*>(out.data()), out.size());
    EXPECT_EQ(out, typed + c.answer) << c.command;
  }
}

TEST_F(HayesTest, NumericAnswers) {
  Type("ATE0V0\r");
  EXPECT_EQ(Out(), "ATE0V0\r0\r");
  Type("ATK\r");
  EXPECT_EQ(Out(), "4\r");
  Type("ATO\r");
  EXPECT_EQ(Out(), "3\r");
  Type("ATS2?\r");
  EXPECT_EQ(Out(), "043\r\n0\r");
}

TEST_F(HayesTest, DialStrings) {
  struct Case {
    const char* command;
    const char* host;
    uint16_t port;
    bool telnet;
  } cases[] = {
      {"ATDT127.0.0.1:2323", "127.0.0.1", 2323, true},
      {"ATDT 127.0.0.1 : 2323", "127.0.0.1", 2323, true},  // blanks are ignored
      {"atdt bbs.Example.org", "bbs.example.org", 23, true},
      {"ATDP bbs.example.org:6400", "bbs.example.org", 6400, true},
      {"ATD tcp:localhost:8080", "localhost", 8080, false},
      {"ATDT TCP:localhost:8080", "localhost", 8080, false},
      {"ATDtelnet:bbs:2323", "bbs", 2323, true},
      {"ATDTtelnet:bbs:2323", "bbs", 2323, true},
      {"ATDTptt.org", "ptt.org", 23, true},  // only one leading T or P is the modifier
      {"ATDT[::1]:2323", "::1", 2323, true},
      {"ATDT host:23;", "host", 23, true},
  };
  for (const Case& c : cases) {
    HayesModem fresh(clock, line);
    std::string typed = std::string(c.command) + "\r";
    fresh.FromDte(reinterpret_cast<const uint8_t*>(typed.data()), typed.size());
    EXPECT_TRUE(fresh.Dialing()) << c.command;
    EXPECT_EQ(line.host, c.host) << c.command;
    EXPECT_EQ(line.port, c.port) << c.command;
    EXPECT_EQ(line.telnet, c.telnet) << c.command;
  }
}

TEST_F(HayesTest, ConnectCarriesTheSpeedOfTheSerialLine) {
  struct Case {
    const char* setup;
    uint32_t speed;
    const char* answer;
  } cases[] = {
      {"ATE0", 2400, "\r\nCONNECT 2400\r\n"}, {"ATE0", 19200, "\r\nCONNECT 19200\r\n"},
      {"ATE0X0", 9600, "\r\nCONNECT\r\n"},    {"ATE0V0", 2400, "10\r"},
      {"ATE0V0", 1200, "5\r"},                {"ATE0V0", 9600, "1\r"},
      {"ATE0V0X0", 2400, "1\r"},
  };
  for (const Case& c : cases) {
    HayesModem fresh(clock, line);
    fresh.SetDteSpeed(c.speed);
    std::string typed = std::string(c.setup) + "\rATDT host\r";
    fresh.FromDte(reinterpret_cast<const uint8_t*>(typed.data()), typed.size());
    std::string junk(fresh.PendingToDte(), '\0');
    fresh.ToDte(reinterpret_cast<uint8_t*>(junk.data()), junk.size());
    line.state = PhoneLine::State::kConnected;
    fresh.Poll();
    std::string out(fresh.PendingToDte(), '\0');
    fresh.ToDte(reinterpret_cast<uint8_t*>(out.data()), out.size());
    EXPECT_EQ(out, c.answer) << c.setup << " " << c.speed;
    EXPECT_TRUE(fresh.Online());
  }
}

TEST_F(HayesTest, DataMovesBothWaysWhileOnline) {
  Connect();
  EXPECT_TRUE(Dcd());
  Type("hello AT\r");  // online, AT means nothing
  EXPECT_EQ(line.sent, "hello AT\r");
  line.incoming = "welcome";
  EXPECT_EQ(Out(), "welcome");
}

TEST_F(HayesTest, CallOutcomes) {
  struct Case {
    const char* setup;
    PhoneLine::State result;
    const char* answer;
  } cases[] = {
      {"ATE0", PhoneLine::State::kBusy, "\r\nBUSY\r\n"},
      {"ATE0X0", PhoneLine::State::kBusy, "\r\nNO CARRIER\r\n"},
      {"ATE0X3", PhoneLine::State::kBusy, "\r\nBUSY\r\n"},
      {"ATE0V0", PhoneLine::State::kBusy, "7\r"},
      {"ATE0", PhoneLine::State::kUnreachable, "\r\nNO CARRIER\r\n"},
      {"ATE0V0", PhoneLine::State::kUnreachable, "3\r"},
  };
  for (const Case& c : cases) {
    HayesModem fresh(clock, line);
    std::string typed = std::string(c.setup) + "\rATDT host\r";
    fresh.FromDte(reinterpret_cast<const uint8_t*>(typed.data()), typed.size());
    std::string junk(fresh.PendingToDte(), '\0');
    fresh.ToDte(reinterpret_cast<uint8_t*>(junk.data()), junk.size());
    int hangups = line.hangups;
    line.state = c.result;
    fresh.Poll();
    std::string out(fresh.PendingToDte(), '\0');
    fresh.ToDte(reinterpret_cast<uint8_t*>(out.data()), out.size());
    EXPECT_EQ(out, c.answer) << c.setup;
    EXPECT_FALSE(fresh.Dialing());
    EXPECT_GT(line.hangups, hangups);  // the socket is given back
  }
}

TEST_F(HayesTest, NoAnswerAfterTheCarrierWait) {
  Quiet();
  Type("ATS7=3DT host\r");
  Advance(2999);
  EXPECT_EQ(Out(), "");
  EXPECT_TRUE(modem.Dialing());
  EXPECT_LE(modem.NextDeadlineMs(), 1);
  Advance(1);
  EXPECT_EQ(Out(), "\r\nNO ANSWER\r\n");
  EXPECT_FALSE(modem.Dialing());
  EXPECT_EQ(line.state, PhoneLine::State::kIdle);
}

TEST_F(HayesTest, AKeyWhileDialingGivesUpTheCall) {
  Quiet();
  Type("ATDT host\r");
  ASSERT_TRUE(modem.Dialing());
  Type("\n");  // what the dialer sends to make the modem give up
  EXPECT_EQ(Out(), "\r\nNO CARRIER\r\n");
  EXPECT_FALSE(modem.Dialing());
  EXPECT_EQ(line.hangups, 1);
}

TEST_F(HayesTest, FarEndHangingUpGivesNoCarrierAfterItsData) {
  Connect();
  line.incoming = "bye";
  line.state = PhoneLine::State::kClosed;
  EXPECT_EQ(Out(), "bye\r\nNO CARRIER\r\n");
  EXPECT_FALSE(modem.Online());
  EXPECT_FALSE(modem.CallUp());
  EXPECT_FALSE(Dcd());
  Type("AT\r");
  EXPECT_EQ(Out(), "\r\nOK\r\n");
}

TEST_F(HayesTest, FarEndHangingUpInCommandState) {
  Connect();
  Advance(1100);
  Type("+++");
  Advance(1000);
  EXPECT_EQ(Out(), "\r\nOK\r\n");
  line.state = PhoneLine::State::kClosed;
  EXPECT_EQ(Out(), "\r\nNO CARRIER\r\n");
  EXPECT_FALSE(Dcd());
}

TEST_F(HayesTest, EscapeWithGuardTimesAndBackOnline) {
  Connect();
  Type("data");
  Advance(1000);  // a full guard time of silence
  Type("+++");
  Advance(999);
  EXPECT_TRUE(modem.Online());
  EXPECT_EQ(Out(), "");
  Advance(1);
  EXPECT_EQ(Out(), "\r\nOK\r\n");
  EXPECT_FALSE(modem.Online());
  EXPECT_TRUE(modem.CallUp());
  EXPECT_TRUE(Dcd());  // the call is still there
  EXPECT_EQ(line.sent, "data");  // the escape never reached the far end
  line.incoming = "kept";
  EXPECT_EQ(Out(), "");  // nothing is delivered in command state
  Type("ATO\r");
  EXPECT_EQ(Out(), "\r\nCONNECT 2400\r\nkept");
  Type("more");
  EXPECT_EQ(line.sent, "datamore");
}

TEST_F(HayesTest, PlusSignsThatAreNotAnEscapeAreSent) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> steps;
    const char* sent;
  } cases[] = {
      {"no silence before",
       [](Rig& t) {
         t.Type("a+++");
         t.Advance(2000);
       },
       "a+++"},
      {"a character after",
       [](Rig& t) {
         t.Advance(1000);
         t.Type("+++x");
         t.Advance(2000);
       },
       "+++x"},
      {"four of them",
       [](Rig& t) {
         t.Advance(1000);
         t.Type("++++");
         t.Advance(2000);
       },
       "++++"},
      {"two, then silence",
       [](Rig& t) {
         t.Advance(1000);
         t.Type("++");
         t.Advance(1000);
       },
       "++"},
      {"too slow between them",
       [](Rig& t) {
         t.Advance(1000);
         t.Type("+");
         t.Advance(1000);
         t.Type("+");
         t.Advance(1000);
         t.Type("+");
         t.Advance(1000);
       },
       "+++"},
  };
  for (const Case& c : cases) {
    Rig t;
    t.Connect();
    c.steps(t);
    EXPECT_TRUE(t.modem.Online()) << c.name;
    EXPECT_EQ(t.line.sent, c.sent) << c.name;
  }
}

TEST_F(HayesTest, EscapeRegistersChangeTheEscape) {
  Connect();
  // A shorter guard time (S12 in fiftieths of a second) and another escape character.
  Advance(1000);
  Type("+++");
  Advance(1000);
  Out();
  Type("ATS12=10S2=33O\r");
  Out();
  Advance(200);
  Type("!!!");
  Advance(199);
  EXPECT_TRUE(modem.Online());
  Advance(1);
  EXPECT_FALSE(modem.Online());
  Out();
  // S2 above 127 turns the escape off.
  Type("ATS2=200O\r");
  Out();
  Advance(1000);
  Type("\xC8\xC8\xC8");
  Advance(1000);
  EXPECT_TRUE(modem.Online());
  EXPECT_EQ(line.sent, "\xC8\xC8\xC8");
}

TEST_F(HayesTest, HangupAfterEscape) {
  Connect();
  Advance(1000);
  Type("+++");
  Advance(1000);
  EXPECT_EQ(Out(), "\r\nOK\r\n");
  Type("ATH0\r");
  EXPECT_EQ(Out(), "\r\nOK\r\n");
  EXPECT_FALSE(modem.CallUp());
  EXPECT_FALSE(Dcd());
  EXPECT_EQ(line.hangups, 1);
  Type("ATO\r");
  EXPECT_EQ(Out(), "\r\nNO CARRIER\r\n");
}

TEST_F(HayesTest, DtrDrop) {
  struct Case {
    const char* setting;
    const char* answer;
    bool call_up, online;
  } cases[] = {
      {"AT&D0", "", true, true},
      {"AT&D1", "\r\nOK\r\n", true, false},
      {"AT&D2", "\r\nNO CARRIER\r\n", false, false},
      {"AT&D3", "", false, false},
  };
  for (const Case& c : cases) {
    Rig t;
    t.Quiet();
    t.Type(std::string(c.setting) + "E0\r");
    t.Out();
    t.Type("ATDT host\r");
    t.line.state = PhoneLine::State::kConnected;
    t.Out();
    ASSERT_TRUE(t.modem.Online());
    t.modem.SetDtr(false);
    EXPECT_EQ(t.Out(), c.answer) << c.setting;
    EXPECT_EQ(t.modem.CallUp(), c.call_up) << c.setting;
    EXPECT_EQ(t.modem.Online(), c.online) << c.setting;
  }
}

TEST_F(HayesTest, DtrDropResetRestoresTheStoredProfile) {
  Type("ATE0V0&D3\r");
  Out();
  modem.SetDtr(false);
  modem.SetDtr(true);
  Type("AT\r");
  EXPECT_EQ(Out(), "AT\r\r\nOK\r\n");  // echo and words again
}

TEST_F(HayesTest, CarrierDetectFollowsTheCallOrStaysOn) {
  EXPECT_FALSE(Dcd());
  EXPECT_TRUE(modem.ModemStatus() & kLineCts);
  EXPECT_TRUE(modem.ModemStatus() & kLineDsr);
  Type("AT&C0\r");
  Out();
  EXPECT_TRUE(Dcd());
  Type("AT&C1\r");
  Out();
  EXPECT_FALSE(Dcd());
}

TEST_F(HayesTest, RingAndAnswer) {
  Quiet();
  line.caller = true;
  EXPECT_EQ(Out(), "\r\nRING\r\n");
  EXPECT_TRUE(Ri());
  EXPECT_EQ(modem.Register(1), 1);
  Advance(1999);
  EXPECT_TRUE(Ri());
  Advance(1);
  EXPECT_FALSE(Ri());  // the ring's trailing edge
  EXPECT_EQ(Out(), "");
  Advance(4000);
  EXPECT_EQ(Out(), "\r\nRING\r\n");
  EXPECT_TRUE(Ri());
  EXPECT_EQ(modem.Register(1), 2);
  Type("ATA\r");
  EXPECT_EQ(Out(), "\r\nCONNECT 2400\r\n");
  EXPECT_TRUE(modem.Online());
  EXPECT_FALSE(Ri());
  EXPECT_TRUE(Dcd());
  EXPECT_EQ(modem.Register(1), 0);
}

TEST_F(HayesTest, AutoAnswerAfterS0Rings) {
  Type("ATE0S0=2\r");
  Out();
  line.caller = true;
  EXPECT_EQ(Out(), "\r\nRING\r\n");
  EXPECT_FALSE(modem.Online());
  Advance(6000);
  EXPECT_EQ(Out(), "\r\nRING\r\n\r\nCONNECT 2400\r\n");
  EXPECT_TRUE(modem.Online());
}

TEST_F(HayesTest, NoAutoAnswerWhileDtrIsDown) {
  Type("ATE0S0=1\r");
  Out();
  modem.SetDtr(false);
  line.caller = true;
  EXPECT_EQ(Out(), "\r\nRING\r\n");
  EXPECT_FALSE(modem.Online());
}

TEST_F(HayesTest, ACallerWhoLeavesStopsTheRinging) {
  Quiet();
  line.caller = true;
  Out();
  line.caller = false;
  Advance(100);
  EXPECT_FALSE(Ri());
  EXPECT_FALSE(modem.Ringing());
  EXPECT_EQ(modem.Register(1), 0);
  Type("ATA\r");
  EXPECT_EQ(Out(), "\r\nNO CARRIER\r\n");
}

TEST_F(HayesTest, RepeatLastCommand) {
  Type("ATS7?\r");
  Out();
  Type("A/");
  EXPECT_EQ(Out(), "A/\r\n050\r\n\r\nOK\r\n");
}

TEST_F(HayesTest, BackspaceEditsTheLine) {
  Type("ATQ1\b0\r");
  EXPECT_EQ(Out(), "ATQ1\b \b0\r\r\nOK\r\n");
  Type("ATE0\r");
  Out();
  Type("AT\b\bAT\r");  // backspace over the T, then the A
  EXPECT_EQ(Out(), "\r\nOK\r\n");
}

TEST_F(HayesTest, OverlongCommandLine) {
  Quiet();
  Type("AT" + std::string(300, 'L') + "\r");
  EXPECT_EQ(Out(), "\r\nERROR\r\n");
  Type("AT\r");
  EXPECT_EQ(Out(), "\r\nOK\r\n");
}

TEST_F(HayesTest, StoredProfileAndFactoryDefaults) {
  Type("ATE0S7=20&W\r");
  Out();
  Type("ATS7=5Z\r");
  Out();
  EXPECT_EQ(modem.Register(7), 20);  // Z brings back what &W stored
  Type("AT&F\r");
  Out();
  EXPECT_EQ(modem.Register(7), 50);
  Type("AT\r");
  EXPECT_EQ(Out(), "AT\r\r\nOK\r\n");
}

TEST_F(HayesTest, DialingAgainEndsTheCallInCommandState) {
  Connect();
  Advance(1000);
  Type("+++");
  Advance(1000);
  Out();
  line.dial_result = PhoneLine::State::kDialing;
  Type("ATDT other:24\r");
  EXPECT_EQ(line.hangups, 1);
  EXPECT_EQ(line.dials, 2);
  EXPECT_TRUE(modem.Dialing());
  EXPECT_FALSE(Dcd());
}

TEST_F(HayesTest, OnlineInputWaitsWhenTheCallIsFull) {
  Connect();
  line.send_room = 0;
  std::string big(HayesModem::kBufferLimit + 100, 'x');
  size_t taken = modem.FromDte(reinterpret_cast<const uint8_t*>(big.data()), big.size());
  EXPECT_EQ(taken, HayesModem::kBufferLimit);
  EXPECT_GE(modem.NextDeadlineMs(), 0);
  line.send_room = 1 << 20;
  modem.Poll();
  EXPECT_EQ(line.sent.size(), HayesModem::kBufferLimit);
}

TEST_F(HayesTest, ReceivedDataIsHeldBackWhileTheProgramIsBehind) {
  Connect();
  line.incoming = std::string(HayesModem::kBufferLimit * 2, 'y');
  modem.Poll();
  EXPECT_EQ(modem.PendingToDte(), HayesModem::kBufferLimit);
  line.state = PhoneLine::State::kClosed;
  std::string all = Out();
  all += Out();
  all += Out();
  EXPECT_EQ(all, std::string(HayesModem::kBufferLimit * 2, 'y') + "\r\nNO CARRIER\r\n");
}

TEST_F(HayesTest, RtsHoldsTheOutputUnlessFlowControlIsOff) {
  Connect();
  line.incoming = "data";
  modem.Poll();
  modem.SetRts(false);
  EXPECT_TRUE(modem.HeldByDte());
  uint8_t buf[16];
  EXPECT_EQ(modem.ToDte(buf, sizeof buf), 0u);
  modem.SetRts(true);
  EXPECT_EQ(modem.ToDte(buf, sizeof buf), 4u);

  Advance(1000);
  Type("+++");
  Advance(1000);
  Out();
  Type("AT&K0O\r");
  EXPECT_EQ(Out(), "\r\nCONNECT 2400\r\n");
  modem.SetRts(false);
  line.incoming = "more";
  EXPECT_EQ(Out(), "more");  // no flow control: RTS means nothing
}

}  // namespace
