// The automatic ZMODEM download start as the terminal loop drives it.
#include "mordax/app/zmodem_autostart.h"

#include <gtest/gtest.h>

#include <string>

#include "mordax/config/config.h"

namespace {

struct AutoStartRun {
  std::string screen;
  int downloads = 0;
  int started = 0;
};

AutoStartRun Feed(char protocol, const std::string& line) {
  char saved = DefaultProtocol;
  DefaultProtocol = protocol;
  AutoStartRun run;
  ZmodemAutoStart autoStart([&](std::string_view t) { run.screen += t; }, [&] { ++run.downloads; });
  for (char c : line) {
    run.screen.push_back(c);  // what ReceiveChar shows
    if (autoStart(static_cast<uint8_t>(c))) ++run.started;
  }
  DefaultProtocol = saved;
  return run;
}

// What sz sends first: "rz" CR, then a ZRQINIT hex header.
const std::string kSzStart = "rz\r**\x18" "B00000000000000\r\x8a\x11";

TEST(ZmodemAutoStart, StartsOnTheSendersZrqinitWithZmodemAsDefault) {
  AutoStartRun r = Feed('5', "$ sz f\r\n" + kSzStart);
  EXPECT_EQ(r.downloads, 1);
  EXPECT_EQ(r.started, 1);
  // The header's start, shown from the line's first column, is blanked.
  std::string shown = "$ sz f\r\nrz\r**\x18" "B00\r      \r";
  EXPECT_EQ(r.screen.substr(0, shown.size()), shown);
}

TEST(ZmodemAutoStart, EchoesTextAndOtherHeadersStartNothing) {
  struct Case {
    char protocol;
    std::string line;
    int downloads;
  };
  const Case cases[] = {
      {'5', "rz\r", 0},                                      // the echo of rz typed at a shell
      {'5', "rz\r\nrz waiting to receive.**\x18" "B0100000023be50\r\x8a\x11", 0},  // rz's ZRINIT
      {'1', kSzStart, 0},                                    // XMODEM is the default: just text
      {'5', "**B00", 0},                                     // no ZDLE
      {'5', "\x18" "B00", 0},                                // no pad
      {'5', "* \x18" "B00", 0},                              // not in a row
      {'5', "*\x18" "B00", 1},                               // one pad is enough
      {'5', kSzStart + "text" + kSzStart, 2},                // two senders, one after the other
  };
  for (const Case& c : cases) EXPECT_EQ(Feed(c.protocol, c.line).downloads, c.downloads) << c.line;
}

TEST(ZmodemAutoStart, ChangingTheDefaultMidwayForgetsTheMatch) {
  char saved = DefaultProtocol;
  int downloads = 0;
  ZmodemAutoStart autoStart([](std::string_view) {}, [&] { ++downloads; });
  DefaultProtocol = '5';
  for (char c : std::string("**\x18" "B")) autoStart(static_cast<uint8_t>(c));
  DefaultProtocol = '3';
  autoStart('0');
  DefaultProtocol = '5';
  autoStart('0');
  EXPECT_EQ(downloads, 0);
  DefaultProtocol = saved;
}

}  // namespace
