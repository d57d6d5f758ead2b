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

TEST(ZmodemAutoStart, StartsOnRzCrWithZmodemAsDefault) {
  AutoStartRun r = Feed('5', "login ok\r\nrz\r**\x18" "B00");
  EXPECT_EQ(r.downloads, 1);
  EXPECT_EQ(r.started, 1);
  EXPECT_EQ(r.screen, "login ok\r\nrz\r\b\b  \b\b**\x18" "B00");
}

TEST(ZmodemAutoStart, OtherTextOrProtocolsStartNothing) {
  struct Case {
    char protocol;
    const char* line;
    int downloads;
  };
  const Case cases[] = {
      {'1', "rz\r", 0},            // XMODEM is the default: just text
      {'5', "rz\n", 0},            // not a carriage return
      {'5', "r z\r", 0},           // not in a row
      {'5', "rZ\r", 0},            // lower case only
      {'5', "dorrz\rxrz\r", 2},    // a start after other text, twice
      {'5', "rzrz\r", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(Feed(c.protocol, c.line).downloads, c.downloads) << c.line;
}

TEST(ZmodemAutoStart, ChangingTheDefaultMidwayForgetsTheMatch) {
  char saved = DefaultProtocol;
  int downloads = 0;
  ZmodemAutoStart autoStart([](std::string_view) {}, [&] { ++downloads; });
  DefaultProtocol = '5';
  autoStart('r');
  autoStart('z');
  DefaultProtocol = '3';
  autoStart('\r');
  DefaultProtocol = '5';
  autoStart('\r');
  EXPECT_EQ(downloads, 0);
  DefaultProtocol = saved;
}

}  // namespace
