// The Modem object on COM1, against a scripted modem at the far end of the in-memory pair.
#include <deque>
#include <functional>
#include <string>
#include <utility>

#include "mordax/comm/modem.h"
#include "support/comm_fixture.h"

namespace {

// Plays a modem: when what it heard holds the awaited text, it answers. Runs
// on the machine's pump, so it answers while the Modem waits.
class ScriptedModem : public plat::IdleSource {
 public:
  explicit ScriptedModem(MemoryLinePair& pair) : pair_(pair) {}
  void On(std::string heard, std::string answer) { script_.emplace_back(std::move(heard), std::move(answer)); }
  void Service() override {
    std::string got = pair_.Take(1);
    if (!got.empty()) {
      const uint64_t now = plat::M().clock->NowMs();
      for (char c : got) arrivals_.push_back({c, now});
      heard_ += got;
      pending_ += got;
    }
    while (!script_.empty()) {
      size_t at = pending_.find(script_.front().first);
      if (at == std::string::npos) break;
      pending_.erase(0, at + script_.front().first.size());
      pair_.Feed(1, script_.front().second);
      script_.pop_front();
    }
  }
  const std::string& heard() const { return heard_; }
  // When the n-th byte (from 0) arrived, in milliseconds of the machine's clock.
  uint64_t ArrivalMs(size_t n) const { return arrivals_.at(n).second; }

 private:
  MemoryLinePair& pair_;
  std::deque<std::pair<std::string, std::string>> script_;
  std::string heard_, pending_;
  std::vector<std::pair<char, uint64_t>> arrivals_;
};

class ModemObjectTest : public CommTest {
 protected:
  void SetUp() override {
    PlaceCom(0, line, 0);
    port = OpenCom(0, 4096, 2078);
    ASSERT_NE(port, nullptr);
    machine.pump.Add(&far);
    modem = std::make_unique<Modem>(*port);
  }
  void TearDown() override {
    modem.reset();
    machine.pump.Remove(&far);
    port.reset();
  }
  uint64_t NowMs() { return machine.clock->NowMs(); }

  std::unique_ptr<ComPort> port;
  ScriptedModem far{line};
  std::unique_ptr<Modem> modem;
};

constexpr double kMsPerTick = 1000.0 / plat::kTicksPerSecond;

TEST_F(ModemObjectTest, DialSendsPrefixNumberAndWaitsForConnect) {
  modem->SetDialPrefix("T");
  far.On("\r", "ATDT555-1234\r\r\nCONNECT 2400\r\n");  // the echo comes first
  modem->Dial("555-1234");
  EXPECT_EQ(far.heard(), "ATDT555-1234\r");
  EXPECT_EQ(LastStatus, ecModemConnect);
  EXPECT_EQ(modem->ConnectSpeed(), 2400u);
  EXPECT_EQ(modem->LastResponse, "CONNECT 2400");
  EXPECT_TRUE(modem->Verbal);
  EXPECT_TRUE(reported.empty());
  EXPECT_EQ(modem->CommandFlags, 0);
}

TEST_F(ModemObjectTest, VerbalAnswers) {
  struct Case {
    const char* answer;
    StatusCode status;
    StatusCode reported;  // what the error hook saw, 0 for nothing
    uint32_t speed;
  } cases[] = {
      {"\r\nOK\r\n", 0, 0, 0},
      {"\r\nCONNECT\r\n", 9941, 0, 0},
      {"\r\nCONNECT 9600/ARQ\r\n", 9941, 0, 9600},
      {"\r\nconnect 14400\r\n", 9941, 0, 14400},
      {"\r\nRING\r\n", 9942, 0, 0},
      {"\r\nRINGING\r\n", 9942, 0, 0},
      {"\r\nNO CARRIER\r\n", 19943, 19943, 0},
      {"\r\nNO DIALTONE\r\n", 19944, 19944, 0},
      {"\r\nBUSY\r\n", 19945, 19945, 0},
      {"\r\nNO ANSWER\r\n", 19947, 19947, 0},
      {"\r\nERROR\r\n", 19950, 19950, 0},
      {"\r\nVOICE\r\n", 9940, 19940, 0},
      {"\r\nHELLO THERE\r\n", 9940, 19940, 0},
  };
  for (const Case& c : cases) {
    reported.clear();
    far.On("\r", c.answer);
    modem->Dial("1");
    EXPECT_EQ(LastStatus, c.status) << c.answer;
    if (c.reported) {
      ASSERT_EQ(reported.size(), 1u) << c.answer;
      EXPECT_EQ(reported[0], c.reported) << c.answer;
    } else {
      EXPECT_TRUE(reported.empty()) << c.answer;
    }
    if (c.status == ecModemConnect) {
      EXPECT_EQ(modem->ConnectSpeed(), c.speed) << c.answer;
    }
    EXPECT_EQ(modem->LastNumeric, -1);
  }
}

TEST_F(ModemObjectTest, NumericAnswers) {
  struct Case {
    const char* answer;
    int16_t numeric;
    StatusCode status;
    uint32_t speed;
  } cases[] = {
      {"0\r", 0, 0, 0},         {"1\r", 1, 9941, 0},       {"5\r", 5, 9941, 1200},
      {"10\r", 10, 9941, 2400}, {"2\r", 2, 9942, 0},       {"3\r", 3, 19943, 0},
      {"4\r", 4, 19950, 0},     {"6\r", 6, 19944, 0},      {"7\r", 7, 19945, 0},
      {"8\r", 8, 19947, 0},     {"9\r", 9, 9940, 0},       {"255\r", 255, 0, 0},
      {"42\r", 42, 9940, 0},    {"10 \r", 10, 9941, 2400},
      {"ATD1\r10\r", 10, 9941, 2400},  // with the echo in front
  };
  for (const Case& c : cases) {
    modem->Hangup(0, true);  // clears the speed; sends nothing
    far.On("\r", c.answer);
    modem->Dial("1");
    EXPECT_EQ(LastStatus, c.status) << c.answer;
    EXPECT_FALSE(modem->Verbal);
    EXPECT_EQ(modem->ConnectSpeed(), c.speed) << c.answer;
    EXPECT_EQ(modem->LastNumeric, c.numeric) << c.answer;
  }
}

TEST_F(ModemObjectTest, AnswersThatCannotBeRead) {
  // An answer that starts at once with a letter other than A: unexpected, the rest is flushed.
  far.On("\r", "OK\r\n");
  modem->SendCommand(CmdEcho, 1);
  EXPECT_EQ(StatusBase(LastStatus), ecModemUnexpected);
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.back(), 19940);
  EXPECT_FALSE(port->CharReady());

  // A numeric answer that is not a number.
  far.On("\r", "12x\r");
  modem->SendCommand(CmdEcho, 1);
  EXPECT_EQ(StatusBase(LastStatus), ecModemUnexpected);

  // Nothing at all: the port's time-out.
  reported.clear();
  const uint64_t start = NowMs();
  modem->SendCommand(CmdEcho, 1);
  EXPECT_EQ(LastStatus, 12923);
  EXPECT_EQ(modem->LastResponse, "");
  const double waited_ticks = static_cast<double>(NowMs() - start) / kMsPerTick;
  EXPECT_GE(waited_ticks, modem->CommandTimeout);
  EXPECT_LT(waited_ticks, modem->CommandTimeout + 10);
}

TEST_F(ModemObjectTest, CommandsAreBuiltFromTheTable) {
  struct Case {
    std::function<void(Modem&)> call;
    const char* sent;
  } cases[] = {
      {[](Modem& m) { m.SetEcho(1); }, "ATE1\r"},
      {[](Modem& m) { m.SendCommand(CmdHook, 0); }, "ATH0\r"},
      {[](Modem& m) { m.SendCommand(CmdRegister, 7); }, "ATS7\r"},
      {[](Modem& m) { m.SendCommand(CmdDcdMode, 1); }, "AT&C1\r"},
      {[](Modem& m) { m.DialTone(); }, "ATT\r"},
      {[](Modem& m) { m.DialPulse(); }, "ATP\r"},
      {[](Modem& m) { m.Answer(); }, "ATA\r"},
      {[](Modem& m) { m.SendCommand(CmdRepeat, -1); }, "A/"},
      {[](Modem& m) { m.SendCommandString("ATZ\r"); }, "ATZ\r"},  // no flags: sent as it is
  };
  size_t from = 0;
  for (const Case& c : cases) {
    far.On("\r", "\r\nOK\r\n");
    far.On("/", "\r\nOK\r\n");
    c.call(*modem);
    Settle();
    EXPECT_EQ(far.heard().substr(from), c.sent);
    from = far.heard().size();
  }
}

TEST_F(ModemObjectTest, AnUnknownCommandSendsNothing) {
  for (uint8_t id : {0, 22, 27, 200}) {
    modem->SendCommand(id, -1);
    EXPECT_EQ(LastStatus, 12931) << int(id);
  }
  // The unsupported slots all end the same way.
  modem->Reserved5(1);
  EXPECT_EQ(LastStatus, 12931);
  modem->SetDialType(1);
  EXPECT_EQ(LastStatus, 12931);
  modem->SetSwitch(true);
  EXPECT_EQ(LastStatus, 12931);
  modem->Reserved8(1, 2);
  EXPECT_EQ(LastStatus, 12931);
  modem->Reserved9();
  EXPECT_EQ(LastStatus, 12931);
  modem->SendCommandChar('x');
  EXPECT_EQ(LastStatus, 12931);
  Settle();
  EXPECT_EQ(far.heard(), "");
}

TEST_F(ModemObjectTest, HangupByCommandOrByDtr) {
  far.On("\r", "\r\nCONNECT 2400\r\n");
  modem->Dial("1");
  ASSERT_EQ(modem->ConnectSpeed(), 2400u);
  far.On("ATH0\r", "\r\nOK\r\n");
  modem->Hangup(0, false);
  EXPECT_EQ(LastStatus, 0);
  EXPECT_EQ(modem->ConnectSpeed(), 0u);
  EXPECT_EQ(far.heard(), "ATD1\rATH0\r");

  far.On("\r", "\r\nCONNECT 2400\r\n");
  modem->Dial("1");
  ASSERT_TRUE(line.Outputs(0) & kLineDtr);
  const size_t heard = far.heard().size();
  modem->Hangup(0, true);
  Settle();
  EXPECT_EQ(LastStatus, 0);
  EXPECT_EQ(modem->ConnectSpeed(), 0u);
  EXPECT_FALSE(line.Outputs(0) & kLineDtr);
  EXPECT_EQ(far.heard().size(), heard);  // nothing sent
}

TEST_F(ModemObjectTest, EscapeLeavesSilenceAroundThePlusSigns) {
  modem->InterCommandDelay = 0;
  modem->AutoResponse = false;
  modem->SendRaw("x");
  Settle();
  modem->AutoResponse = true;
  modem->InterCommandDelay = 2;
  far.On("+++", "\r\nOK\r\n");
  const uint64_t before = NowMs();
  modem->EscapeToCommand();
  const uint64_t after = NowMs();
  EXPECT_EQ(LastStatus, 0);
  ASSERT_EQ(far.heard(), "x+++");
  const double silence_before = static_cast<double>(far.ArrivalMs(1) - far.ArrivalMs(0)) / kMsPerTick;
  const double silence_after = static_cast<double>(after - far.ArrivalMs(3)) / kMsPerTick;
  EXPECT_GE(silence_before, 30.0);
  EXPECT_GE(silence_after, 30.0);
  EXPECT_GE(far.ArrivalMs(1), before);
  EXPECT_EQ(modem->InterCommandDelay, 2);  // put back
}

TEST_F(ModemObjectTest, AbortWhileDialingMakesTheModemGiveUp) {
  // The user presses Esc once the modem has the dial command.
  port->SetAbortHook([&] { return far.heard().find('\r') != std::string::npos; });
  modem->Dial("5551234");
  EXPECT_EQ(LastStatus, 12926);
  Settle();
  EXPECT_EQ(far.heard(), "ATD5551234\r\n");  // the line feed gives up the call
  port->SetAbortHook([] { return false; });
}

TEST_F(ModemObjectTest, AbortDuringTheDelayBeforeACommandSendsNothing) {
  port->SetAbortHook([] { return true; });
  modem->SetEcho(1);
  EXPECT_EQ(LastStatus, 12926);
  Settle();
  EXPECT_EQ(far.heard(), "");
  port->SetAbortHook([] { return false; });
}

TEST_F(ModemObjectTest, AnswerAndDialWaitTheDialTimeout) {
  modem->SetTimeouts(-1, 400);
  EXPECT_EQ(modem->CommandTimeout, 182);
  EXPECT_EQ(modem->DialTimeout, 400);
  const uint64_t start = NowMs();
  modem->Answer();
  EXPECT_EQ(LastStatus, 12923);
  const double waited = static_cast<double>(NowMs() - start) / kMsPerTick;
  EXPECT_GE(waited, 400);
  EXPECT_LT(waited, 420);
  modem->SetTimeouts(20, -1);
  EXPECT_EQ(modem->CommandTimeout, 20);
  EXPECT_EQ(modem->DialTimeout, 400);
}

TEST_F(ModemObjectTest, WithoutAutoResponseNothingIsRead) {
  modem->AutoResponse = false;
  far.On("\r", "\r\nOK\r\n");
  modem->SetEcho(0);
  EXPECT_EQ(LastStatus, 0);
  Settle();
  EXPECT_TRUE(port->CharReady());  // the answer is left for the caller
  modem->GetResponse(modem->CommandTimeout);
  EXPECT_EQ(LastStatus, 0);
  EXPECT_EQ(modem->LastResponse, "OK");
}

TEST_F(ModemObjectTest, DialPrefixIsCutTo30) {
  modem->SetDialPrefix(std::string(40, 'T'));
  EXPECT_EQ(modem->DialPrefix.size(), 30u);
}

}  // namespace

namespace {

TEST(ModemResultLine, OnlyAWholeAnswerCounts) {
  struct Case {
    const char* line;
    bool answer;
  } cases[] = {
      {"OK", true},           {"  ok ", true},        {"CONNECT 9600/ARQ", true}, {"CONNECT/REL", true},
      {"NO CARRIER", true},   {"BUSY", true},         {"RING", true},             {"OKAY", false},
      {"RINGING", false},     {"", false},            {"bash: OK: command not found", false},
      {"+++ATH0: command not found", false},          {"Press OK to go on", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsModemResultLine(c.line), c.answer) << c.line;
}

}  // namespace

TEST_F(ModemObjectTest, AnsweredOnlyOnceAModemHasSpoken) {
  EXPECT_FALSE(modem->ModemAnswered());
  // What a shell or a boot loader prints is no modem.
  for (char c : std::string("login: root\r\n$ echo OKAY\r\nOKAY\r\n" + std::string(60, 'x') + " OK\r\n"))
    modem->NoteReceived(static_cast<uint8_t>(c));
  EXPECT_FALSE(modem->ModemAnswered());
  // A result line in the terminal's stream is one (the answer to an init string).
  for (char c : std::string("ATZ\r\r\nOK\r\n")) modem->NoteReceived(static_cast<uint8_t>(c));
  EXPECT_TRUE(modem->ModemAnswered());
  modem->ForgetAnswers();
  EXPECT_FALSE(modem->ModemAnswered());
  // A result the object reads itself, even an unwelcome one.
  far.On("\r", "\r\nNO CARRIER\r\n");
  modem->Dial("1");
  EXPECT_TRUE(modem->ModemAnswered());
  modem->ForgetAnswers();
  // An answer that is no result does not count.
  far.On("\r", "\r\nHELLO THERE\r\n");
  modem->Dial("1");
  EXPECT_FALSE(modem->ModemAnswered());
}
