#include "mordax/dial/dialer.h"

#include "mordax/comm/status.h"
#include "mordax/dial/dial_env.h"
#include "mordax/dial/phone_directory.h"
#include "mordax/ui/support.h"
#include "platform/keyboard.h"
#include "support/port_fixture.h"

namespace key = plat::key;

namespace {

std::string Line(const std::string& baud = "2400", const std::string& framing = "8N1",
                 const std::string& script = "", const std::string& number = "555-1234") {
  std::string line = LineFromForm({"Test Board", number, baud, "", "", "", script});
  line.replace(58, 3, framing);
  return line;
}

const std::string kNumber = PadRight("555-1234", 19);

class DialerTest : public PortTest {
 protected:
  std::vector<std::string> Dials() {
    std::vector<std::string> out;
    for (const std::string& c : far_.Commands())
      if (c.rfind("ATD", 0) == 0) out.push_back(c);
    return out;
  }
  bool AlertPlayed() {
    for (const auto& tone : m_.sound.Played())
      if (tone.hz == 2999) return true;
    return false;
  }
  bool RowHas(int row, const std::string& text) { return Row(row).find(text) != std::string::npos; }
};

TEST_F(DialerTest, ConnectShowsSpeedAndRunsTheScript) {
  WriteFile("LOGIN.SCR", "WAITFOR login:\r\nSENDTXT guest\r\nDELAY 1\r\n");
  far_.QueueDialAnswer("CONNECT 2400");
  far_.QueuePrompt("", "Welcome\r\nlogin:");
  const uint64_t start = m_.clock->NowMs();
  DialLine(Line("2400", "8N1", "LOGIN"));
  far_.Drain();
  EXPECT_TRUE(DialedFlag);
  ASSERT_EQ(Dials().size(), 1u);
  EXPECT_EQ(Dials()[0], "ATDT" + kNumber);  // the number unchanged, blanks and all
  EXPECT_TRUE(messages_.Saw("Dialing ..."));
  // The script's message stands while it runs (its DELAY shows it); neither
  // message holds the script back from the board's first screen.
  EXPECT_TRUE(messages_.Saw(" Executing Script:  LOGIN.SCR"));
  EXPECT_LT(m_.clock->NowMs() - start, 2500u) << "a message's wait before the script read on";
  EXPECT_EQ(far_.Data(), "guest\r");
  EXPECT_EQ(shown_, "Welcome\r\nlogin:");  // what the WAITFOR consumed reached the screen
  EXPECT_FALSE(AlertPlayed());
  EXPECT_GE(clears_, 2);
}

TEST_F(DialerTest, AnEntrysEmulationIsChosenBeforeItIsDialed) {
  std::string chosen;
  size_t dials_then = 99;
  DialEnv.choose_emulation = [&](char letter) {
    chosen += letter;
    dials_then = Dials().size();
  };
  far_.QueueDialAnswer("CONNECT 2400");
  DialLine(Line() + " V");
  far_.Drain();
  EXPECT_EQ(chosen, "V");
  EXPECT_EQ(dials_then, 0u);
  EXPECT_EQ(Dials().size(), 1u);
  DialEnv.choose_emulation = nullptr;
}

TEST_F(DialerTest, ConnectWithoutSpeedAndTheDialPrefixes) {
  struct Case {
    uint8_t mode;
    std::string prefix;
  } cases[] = {{0, ""}, {1, "T"}, {2, "P"}};
  for (const Case& c : cases) {
    dial_mode_ = c.mode;
    far_.HangUp();
    far_.QueueDialAnswer("CONNECT");
    DialLine(Line());
    ASSERT_FALSE(Dials().empty());
    EXPECT_EQ(Dials().back(), "ATD" + c.prefix + kNumber);
    EXPECT_TRUE(messages_.Saw("Connected."));
  }
}

TEST_F(DialerTest, LowerCaseParityIsBadAfterTheBaudRateWasSet) {
  DialLine(Line("57600", "8e1"));
  EXPECT_FALSE(DialedFlag);
  EXPECT_EQ(Baud(), 57600u);
  EXPECT_TRUE(messages_.Saw("Error in parameters for phone number : " + kNumber));
  EXPECT_TRUE(far_.Commands().empty());
}

TEST_F(DialerTest, BadFieldsAndTheNotFoundLine) {
  for (const std::string& line : {Line("24OO"), Line("2400", "xN1"), Line("", "8N1"),
                                  std::string("  /tmp/MORDAX.PHO was not found.  ")}) {
    DialLine(line);
    EXPECT_FALSE(DialedFlag) << line;
  }
  EXPECT_TRUE(far_.Commands().empty());
  DialLine("");  // Esc in the pick list
  EXPECT_FALSE(DialedFlag);
}

TEST_F(DialerTest, StopBitLetterDialsWithThePreviousStopBits) {
  port_->SetStopBits(2);
  far_.QueueDialAnswer("CONNECT 2400");
  DialLine(Line("2400", "8Nx"));
  EXPECT_TRUE(DialedFlag);
  EXPECT_EQ(StopBits(), 2);
  EXPECT_EQ(Dials().size(), 1u);
  EXPECT_FALSE(messages_.Saw("Error in parameters"));
}

TEST_F(DialerTest, NoModemIsReportedAndNothingDialed) {
  far_.present = false;
  keys_.When([&] { return RowHas(1, "No modem is attached to COM1.     Press Enter."); }, nullptr, {key::Enter});
  uint64_t start = NowMs();
  DialLine(Line());
  EXPECT_TRUE(keys_.Done());
  EXPECT_TRUE(DialedFlag);
  EXPECT_TRUE(Dials().empty());
  EXPECT_LT(NowMs() - start, 5000u);  // the probe's short time-out, not the standing one
  // The standing time-outs are back.
  EXPECT_EQ(modem_->CommandTimeout, 182);
  EXPECT_EQ(modem_->DialTimeout, 1092);
}

TEST_F(DialerTest, AGoneDeviceIsSaidAndNothingDialed) {
  line_.Unplug(0);
  keys_.When([&] { return RowHas(1, "Device read error: the device of COM1 is gone.     Press Enter."); }, nullptr,
             {key::Enter});
  uint64_t start = NowMs();
  DialLine(Line());
  EXPECT_TRUE(keys_.Done()) << Row(1);
  EXPECT_TRUE(Dials().empty());
  EXPECT_LT(NowMs() - start, 1000u);
}

TEST_F(DialerTest, NoAnswerAsksForEnter) {
  far_.QueueDialAnswer("NO ANSWER");
  keys_.When([&] { return RowHas(1, "That line did not answer.   Press enter."); }, nullptr, {key::Enter});
  DialLine(Line());
  EXPECT_TRUE(keys_.Done());
  EXPECT_EQ(keys_.Starved(), 0);
}

TEST_F(DialerTest, SilentModemEndsAfterTheDialTimeout) {
  far_.QueueDialAnswer("");
  DialLine(Line());
  EXPECT_TRUE(DialedFlag);
  EXPECT_EQ(Dials().size(), 1u);
  EXPECT_FALSE(messages_.Saw("Connected"));
  EXPECT_EQ(keys_.Starved(), 0);
}

TEST_F(DialerTest, BusyDeclinedDoesNotRedial) {
  far_.QueueDialAnswer("BUSY");
  keys_.When([&] { return RowHas(1, "That line was busy.  Do you want to automatically redial it? "); }, nullptr,
             {'n'});
  DialLine(Line());
  EXPECT_EQ(Dials().size(), 1u);
  EXPECT_EQ(keys_.Starved(), 0);
}

TEST_F(DialerTest, BusyIntervalZeroRedialsAfterOneSecondThenAlertsAndConnects) {
  far_.QueueDialAnswer("BUSY");
  far_.QueueDialAnswer("BUSY");
  far_.QueueDialAnswer("CONNECT 2400");
  std::vector<std::string> countdown;
  keys_.When([&] { return RowHas(1, "redial it?"); }, nullptr, {'y'})
      .When([&] { return RowHas(1, "Wait how many seconds between redials? "); }, nullptr, {'0', key::Enter});
  struct Watch : plat::IdleSource {
    DialerTest* t;
    std::vector<std::string>* seen;
    void Service() override {
      std::string r = t->Row(13);
      if (r.find("Next redial") != std::string::npos && (seen->empty() || seen->back() != r)) seen->push_back(r);
    }
  } watch;
  watch.t = this;
  watch.seen = &countdown;
  m_.pump.Add(&watch);
  DialLine(Line());
  m_.pump.Remove(&watch);
  EXPECT_EQ(Dials().size(), 3u);
  ASSERT_FALSE(countdown.empty());
  EXPECT_EQ(countdown[0].substr(23, 26), "Next redial in 0 seconds. ");
  EXPECT_TRUE(AlertPlayed());
  EXPECT_TRUE(messages_.Saw("Connected at 2400 baud."));
  // The alert's tones in order, then the connect beep.
  const auto& tones = m_.sound.Played();
  size_t first = 0;
  while (first < tones.size() && tones[first].hz != 2999) ++first;
  ASSERT_LE(first + 36, tones.size());
  EXPECT_EQ(tones[first + 1].hz, 2399);
  EXPECT_EQ(tones[first + 2].hz, 1799);
  EXPECT_EQ(tones[first + 3].hz, 1199);
  EXPECT_EQ(tones[first + 3].ms, 33);
  EXPECT_EQ(tones[first + 36].hz, 2000);  // nine cycles, then the connect beep
}

TEST_F(DialerTest, BusyWithEnterOrANonNumberWaitsSixtySeconds) {
  for (bool enter : {true, false}) {
    far_.HangUp();
    far_.QueueDialAnswer("BUSY");
    far_.QueueDialAnswer("CONNECT 2400");
    keys_.When([&] { return RowHas(1, "redial it?"); }, nullptr, {'y'})
        .When([&] { return RowHas(1, "between redials?"); }, nullptr, {enter ? key::Enter : uint16_t('x')});
    if (!enter) keys_.Keys({key::Enter});
    bool saw60 = false, saw0 = false;
    keys_.When(
        [&] {
          saw60 |= RowHas(13, "Next redial in 60 seconds. ");
          saw0 |= RowHas(13, "Next redial in 0 seconds. ");
          return saw0;
        },
        nullptr, {});
    uint64_t start = NowMs();
    DialLine(Line());
    EXPECT_TRUE(saw60);
    EXPECT_TRUE(saw0);
    EXPECT_GE(NowMs() - start, 61000u);
    EXPECT_TRUE(messages_.Saw("Connected at 2400 baud."));
  }
}

TEST_F(DialerTest, KeyDuringCountdownStopsAtOnceWithoutAlert) {
  far_.QueueDialAnswer("BUSY");
  keys_.When([&] { return RowHas(1, "redial it?"); }, nullptr, {'y'})
      .When([&] { return RowHas(1, "between redials?"); }, nullptr, {'5', key::Enter})
      .When([&] { return RowHas(13, "Next redial in 3 seconds. "); }, nullptr, {'a'});
  int clears_before = clears_;
  DialLine(Line());
  EXPECT_EQ(Dials().size(), 1u);
  EXPECT_FALSE(AlertPlayed());
  EXPECT_GT(clears_, clears_before + 1);  // the dial's clearing and the countdown's
  EXPECT_TRUE(m_.keyboard.HasKey());      // the key is left for the terminal
}

TEST_F(DialerTest, AlertOffLeavesOnlyTheConnectBeep) {
  alert_ = false;
  far_.QueueDialAnswer("BUSY");
  far_.QueueDialAnswer("CONNECT 2400");
  keys_.When([&] { return RowHas(1, "redial it?"); }, nullptr, {'y'})
      .When([&] { return RowHas(1, "between redials?"); }, nullptr, {'0', key::Enter});
  m_.sound.ClearPlayed();
  DialLine(Line());
  EXPECT_FALSE(AlertPlayed());
  EXPECT_TRUE(messages_.Saw("Connected at 2400 baud."));
  bool beep = false;
  for (const auto& t : m_.sound.Played()) beep |= t.hz == 2000 && t.ms == 200;
  EXPECT_TRUE(beep);
}

}  // namespace

namespace {

TEST_F(DialerTest, NoModemHandlerShowsOnlyTheTimeout) {
  StatusCode other = ecUartParity + ecReported;
  EXPECT_FALSE(NoModemHandler(*port_, other));
  EXPECT_FALSE(messages_.Saw("No modem"));
  port_->SetProtocolActive(true);
  StatusCode timeout = ecTimeout + ecReported;
  EXPECT_FALSE(NoModemHandler(*port_, timeout));
  EXPECT_FALSE(messages_.Saw("No modem"));
  port_->SetProtocolActive(false);
  keys_.When([&] { return RowHas(1, "No modem is attached to COM1.     Press Enter."); }, nullptr, {key::Enter});
  EXPECT_FALSE(NoModemHandler(*port_, timeout));
  EXPECT_TRUE(keys_.Done());
  EXPECT_NE(Row(1).find("F10=Menu"), std::string::npos);  // the status line is back
}

TEST_F(DialerTest, ErrorAnswerEndsTheCommandThroughTheErrorHook) {
  std::vector<StatusCode> reported;
  DialEnv.standing_error_hook = [&](ComPort&, StatusCode& code) {
    reported.push_back(StatusBase(code));
    return false;
  };
  port_->SetErrorHook(DialEnv.standing_error_hook);
  far_.QueueDialAnswer("NO CARRIER");
  DialLine(Line());
  EXPECT_TRUE(DialedFlag);
  EXPECT_EQ(Dials().size(), 1u);
  EXPECT_FALSE(messages_.Saw("Connected"));
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.back(), ecModemNoCarrier);
  EXPECT_EQ(keys_.Starved(), 0);
}

// Online, the dialer asks first: No sends nothing to the far end (no ATE1, no
// ATD); Yes hangs up through the application and then dials.
TEST_F(DialerTest, DialingWhileOnlineAsksToHangUpFirst) {
  line_.ForceInputs(0, kLineDcd, kLineDcd);
  keys_.Keys({'N'});
  DialLine(Line());
  far_.Drain();
  EXPECT_FALSE(DialedFlag);
  EXPECT_TRUE(messages_.Saw("You are online. Hang up before dialing?"));
  EXPECT_TRUE(far_.Commands().empty());
  EXPECT_EQ(hang_ups_, 0);
  EXPECT_FALSE(RowHas(1, "You are online"));

  far_.QueueDialAnswer("CONNECT 2400");
  keys_.Keys({'Y'});
  DialLine(Line());
  far_.Drain();
  EXPECT_EQ(hang_ups_, 1);
  EXPECT_TRUE(DialedFlag);
  EXPECT_EQ(Dials().size(), 1u);
}

TEST_F(DialerTest, DialingTextGoesWhateverTheOutcome) {
  DialLine(Line());  // the modem never answers the dial
  EXPECT_TRUE(messages_.Saw("Dialing ..."));
  EXPECT_EQ(Dials().size(), 1u);
  EXPECT_FALSE(RowHas(1, "Dialing ..."));
}

}  // namespace
