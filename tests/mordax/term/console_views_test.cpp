// What a board's console adds to the received text: a timestamp at the
// start of each line of the capture, and the bytes as a hex dump.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "mordax/term/hex_view.h"
#include "mordax/term/line_stamps.h"

namespace {

// The expected stamps are written in UTC, so the fixture pins the process's zone for each test and
// puts the old one back afterwards.
class UtcZone : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied into a string because the pointer getenv returns may not survive the
    // setenv below. had_ keeps an unset TZ apart from one set to nothing, so TearDown can restore
    // either.
    const char* tz = std::getenv("TZ");
    old_ = tz ? tz : "";
    had_ = tz != nullptr;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  void TearDown() override {
    if (had_) ::setenv("TZ", old_.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  std::string old_;
  bool had_ = false;
};

// Milliseconds are padded to three digits, so 7 becomes .007. A time before 1970 rounds down: -1
// is second -1 plus 999 ms, not second 0 minus one.
TEST_F(UtcZone, StampsAreIsoTimeWithMilliseconds) {
  struct Case {
    int64_t ms;
    const char* stamp;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000 "},
      {1798943221123, "2027-01-03T02:27:01.123 "},
      {1798943221999, "2027-01-03T02:27:01.999 "},
      {1798934400007, "2027-01-03T00:00:00.007 "},
      {-1, "1969-12-31T23:59:59.999 "},
  };
  for (const Case& c : cases) EXPECT_EQ(LineStamp(c.ms), c.stamp) << c.ms;
}

// A stamp is written when a line's first byte comes, not when the line before it ends: "=> "
// carries .250, and "ok", arriving at .500, continues that line unstamped. The second newline is
// itself the first byte of an empty line, so it gets the .500 stamp.
TEST_F(UtcZone, EachLineStartsWithTheStampOfItsFirstByte) {
  LineStamper stamper;
  std::string out;
  auto put = [&](uint8_t b) { out += static_cast<char>(b); };
  int64_t t = 1798943221000;
  for (char c : std::string("U-Boot\r\n")) stamper.Feed(static_cast<uint8_t>(c), t, put);
  for (char c : std::string("=> ")) stamper.Feed(static_cast<uint8_t>(c), t + 250, put);
  for (char c : std::string("ok\n\n")) stamper.Feed(static_cast<uint8_t>(c), t + 500, put);
  EXPECT_EQ(out,
            "2027-01-03T02:27:01.000 U-Boot\r\n"
            "2027-01-03T02:27:01.250 => ok\n"
            "2027-01-03T02:27:01.500 \n");
  stamper.Reset();
  out.clear();
  stamper.Feed('x', t, put);
  EXPECT_EQ(out, "2027-01-03T02:27:01.000 x");
}

// Each Feed returns the whole current row behind a carriage return, so keeping just the last
// result is enough.
TEST(HexViewTest, RowsOfSixteenWithTheTextBesideDrawnAgainAsTheyFill) {
  HexView view;
  std::string last;
  for (char c : std::string("Hello\r\n")) last = view.Feed(static_cast<uint8_t>(c));
  EXPECT_EQ(last, "\r000000  48 65 6c 6c 6f 0d 0a                              Hello..");
  std::string full;
  // The length 9 keeps the leading zero byte, which would otherwise end the string at once. Seven
  // bytes before and nine now make sixteen.
  for (char c : std::string("\x00\x01\x7f\x80\xff" "ABCD", 9)) full = view.Feed(static_cast<uint8_t>(c));
  EXPECT_EQ(full, "\r000000  48 65 6c 6c 6f 0d 0a 00  01 7f 80 ff 41 42 43 44  Hello.......ABCD\r\n") << "a full row ends its line";
  EXPECT_EQ(last.find("Hello"), full.find("Hello")) << "the text column stays where a full row has it";
  EXPECT_EQ(view.Feed('Z'), "\r000010  5a                                                Z");
  view.Reset();
  EXPECT_EQ(view.Feed('a'), "\r000000  61                                                a");
}

}  // namespace
