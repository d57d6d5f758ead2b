// DTR and RTS by hand on the terminal port, seen on the far end of the line,
// and the six lines shown as the device sets them.
#include <vector>

#include "mordax/app/app_objects.h"
#include "mordax/app/line_controls.h"
#include "mordax/app/port_handlers.h"
#include "platform/clock.h"
#include "mordax/app/terminal_emulation.h"
#include "mordax/app/terminal_loop.h"
#include "support/terminal_fixture.h"

namespace {

// What the far end sees of the port's DTR and RTS at each pump, with the time.
struct OutputWatch : plat::IdleSource {
  MemoryLinePair* line = nullptr;
  plat::Machine* machine = nullptr;
  std::vector<std::pair<uint64_t, uint8_t>> changes;
  void Service() override {
    uint8_t now = line->Outputs(0) & (kLineDtr | kLineRts);
    if (changes.empty() || changes.back().second != now) changes.push_back({machine->clock->NowMs(), now});
  }
};

class LineControlsTest : public TerminalFixture {
 protected:
  void SetUp() override {
    TerminalFixture::SetUp();
    watch_.line = &line_;
    watch_.machine = &m_;
    m_.pump.Add(&watch_);
    TerminalChoice.console = ConsoleSettings{};
  }
  void TearDown() override {
    m_.pump.Remove(&watch_);
    TerminalFixture::TearDown();
  }
  uint8_t FarSees() {
    m_.pump.Pump();
    return line_.Outputs(0) & (kLineDtr | kLineRts);
  }
  OutputWatch watch_;
};

TEST_F(LineControlsTest, TogglesReachTheFarEnd) {
  ASSERT_EQ(FarSees(), kLineDtr | kLineRts) << "an open port raises both";
  ToggleLine(DrivenLine::kDtr);
  EXPECT_EQ(FarSees(), kLineRts);
  ToggleLine(DrivenLine::kRts);
  EXPECT_EQ(FarSees(), 0);
  ToggleLine(DrivenLine::kDtr);
  EXPECT_EQ(FarSees(), kLineDtr);
  EXPECT_EQ(DrivenLinesNow(), "DTR on   RTS off");
}

TEST_F(LineControlsTest, APulseHoldsTheLineTheOtherWayForItsLengthThenPutsItBack) {
  struct Case {
    DrivenLine line;
    uint8_t bit;
    unsigned ms;
  } cases[] = {{DrivenLine::kDtr, kLineDtr, 100}, {DrivenLine::kRts, kLineRts, 250}};
  for (const Case& c : cases) {
    TerminalChoice.console.pulseMs = static_cast<uint16_t>(c.ms);
    FarSees();
    watch_.changes.clear();
    PulseLine(c.line);
    EXPECT_EQ(FarSees(), kLineDtr | kLineRts) << "put back";
    ASSERT_GE(watch_.changes.size(), 2u);
    // The first change the far end saw drops only this line; the next puts it back.
    auto dropped = watch_.changes[watch_.changes.size() - 2], back = watch_.changes.back();
    EXPECT_EQ(dropped.second, (kLineDtr | kLineRts) & ~c.bit);
    EXPECT_EQ(back.second, kLineDtr | kLineRts);
    EXPECT_GE(back.first - dropped.first, c.ms);
    EXPECT_LE(back.first - dropped.first, c.ms + 60);
  }
  // A line that is off pulses on.
  ToggleLine(DrivenLine::kDtr);
  FarSees();
  watch_.changes.clear();
  PulseLine(DrivenLine::kDtr);
  ASSERT_GE(watch_.changes.size(), 2u);
  EXPECT_EQ(watch_.changes[watch_.changes.size() - 2].second, kLineDtr | kLineRts);
  EXPECT_EQ(FarSees(), kLineRts);
}

TEST_F(LineControlsTest, TheShownLinesAreWhatTheDeviceSets) {
  struct Case {
    uint8_t inputs;
    const char* text;
  } cases[] = {
      {0, "CTS off  DSR off  DCD off  RI off"},
      {kLineCts, "CTS on   DSR off  DCD off  RI off"},
      {kLineDsr | kLineRi, "CTS off  DSR on   DCD off  RI on"},
      {kLineDcd, "CTS off  DSR off  DCD on   RI off"},
      {kLineCts | kLineDsr | kLineDcd | kLineRi, "CTS on   DSR on   DCD on   RI on"},
  };
  for (const Case& c : cases) {
    line_.ForceInputs(0, kLineCts | kLineDsr | kLineDcd | kLineRi, c.inputs);
    m_.pump.Pump();
    EXPECT_EQ(ShownLinesNow(), c.text);
  }
}

TEST_F(LineControlsTest, TheHexViewShowsWhatComesAsHexThenTextAgain) {
  Remote("ok\r\n");
  Run();
  SetHexView(true);
  Remote(std::string("AB\x1b[2J", 6));
  Run();
  bool shown = false;
  for (int row = 2; row <= 25; ++row)
    if (Row(row).find("000000  41 42 1b 5b 32 4a") != std::string::npos && Row(row).find("AB.[2J") != std::string::npos)
      shown = true;
  EXPECT_TRUE(shown) << "the bytes in hex, the escape as a dot, nothing obeyed";
  SetHexView(false);
  Remote("plain text");
  Run();
  bool plain = false;
  for (int row = 2; row <= 25; ++row) plain |= Row(row).rfind("plain text", 0) == 0;
  EXPECT_TRUE(plain) << "text again, on a line of its own";
}

}  // namespace
