// The Modem object's three tables and its answer parsing, without a port.
#include <gtest/gtest.h>

#include "mordax/comm/modem.h"

namespace {

TEST(ModemTables, InstallationIdsAndSizes) {
  EXPECT_STREQ(HayesCommands.id, "hayes commands");
  EXPECT_STREQ(HayesResponses.id, "hayes responses");
  EXPECT_STREQ(HayesCodes.id, "hayes codes");
  EXPECT_EQ(HayesCommands.size, 110u);
  EXPECT_EQ(HayesResponses.size, 120u);
  EXPECT_EQ(HayesCodes.size, 60u);
}

TEST(ModemTables, CommandEntriesAreLengthFlagsCharactersId) {
  const uint8_t* t = HayesCommands.bytes;
  // "A": length 3, flags 7, 'A', id 1; then "A/": length 4, flags 0, 'A', '/', id 2.
  const uint8_t head[] = {3, 7, 'A', 1, 4, 0, 'A', '/', 2};
  EXPECT_TRUE(std::equal(std::begin(head), std::end(head), t));
  // Walk to the end: 21 entries, the last "+++" with id 21, then the 0 that ends the table.
  size_t at = 0, entries = 0;
  uint8_t last_id = 0;
  while (t[at] != 0) {
    last_id = t[at + t[at]];
    at += t[at] + 1;
    ++entries;
  }
  EXPECT_EQ(entries, 21u);
  EXPECT_EQ(last_id, 21);
  EXPECT_LT(at, HayesCommands.size);
}

TEST(ModemTables, ResponseAndCodeLayouts) {
  const uint8_t first[] = {8, 'C', 'O', 'N', 'N', 'E', 'C', 'T', 1};
  EXPECT_TRUE(std::equal(std::begin(first), std::end(first), HayesResponses.bytes));
  const uint8_t* c = HayesCodes.bytes;
  // Entry 5: numeric 5, speed bits 0x0008, result 1; entry 11: 10, 0x0010, 1; entry 12: 255 → 0.
  const uint8_t five[] = {5, 0x00, 0x08, 1};
  EXPECT_TRUE(std::equal(std::begin(five), std::end(five), c + 5 * 4));
  const uint8_t ten[] = {10, 0x00, 0x10, 1};
  EXPECT_TRUE(std::equal(std::begin(ten), std::end(ten), c + 10 * 4));
  EXPECT_EQ(c[11 * 4], 255);
  EXPECT_EQ(c[12 * 4], 0);
}

TEST(ModemAnswers, MatchResponseKeepsTheLongestWord) {
  struct Case {
    const char* answer;
    uint8_t result;
  } cases[] = {
      {"OK", 0},           {"ok", 0},          {"CONNECT", 1},         {"CONNECT 2400/REL", 1},
      {"RING", 2},         {"RINGING", 2},     {"NO CARRIER", 3},      {"ERROR", 4},
      {"NO DIALTONE", 6},  {"NO DIAL TONE", 6}, {"NO TONE", 6},        {"BUSY", 7},
      {"NO ANSWER", 8},    {"VOICE", 9},       {"HELLO", 99},          {"", 99},
      {"CONNECT BUSY", 1},  // both occur: CONNECT is the longer word
  };
  for (const Case& c : cases) EXPECT_EQ(MatchResponse(c.answer), c.result) << c.answer;
}

TEST(ModemAnswers, ParseConnectSpeed) {
  struct Case {
    const char* answer;
    uint32_t speed;
  } cases[] = {
      {"CONNECT 2400", 2400},   {"CONNECT", 0},            {"CONNECT 9600/ARQ", 9600},
      {"connect 14400", 14400}, {"CONNECT 115200", 115200}, {"CONNECT  1200 ", 1200},
      {"CONNECT 2400\r", 2400}, {"CONNECT 9600 V42", 0},   {"NO CARRIER", 0},
      {"CONNECT FAST", 0},      {"CONNECT 99999999999", 0},  // too large: not a speed
  };
  for (const Case& c : cases) EXPECT_EQ(ParseConnectSpeed(c.answer), c.speed) << c.answer;
  EXPECT_EQ(ParseConnectSpeed("CONNECT 4800|LAPM", '|'), 4800u);
}

TEST(ModemAnswers, TrimBlanks) {
  EXPECT_EQ(TrimBlanks("\r\n OK \r\n"), "OK");
  EXPECT_EQ(TrimBlanks(std::string("\x01\x1f" "A B\x7f ", 7)), "A B\x7f");
  EXPECT_EQ(TrimBlanks(" \t\r\n"), "");
}

}  // namespace
