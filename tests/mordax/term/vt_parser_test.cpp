#include "mordax/term/vt_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records every action as a short text, so a case reads as what it dispatched.
struct Recorder : VtParserActions {
  std::vector<std::string> log;
  std::u32string printed;

  void Print(char32_t c) override {
    printed.push_back(c);
    log.push_back("print");
  }
  void Execute(uint8_t c) override { log.push_back("exec " + std::to_string(c)); }
  void EscDispatch(std::string_view inter, uint8_t final) override {
    log.push_back("esc " + std::string(inter) + static_cast<char>(final));
  }
  void CsiDispatch(const VtParams& p, char marker, std::string_view inter, uint8_t final) override {
    std::string s = "csi ";
    if (marker) s += marker;
    for (int i = 0; i < p.count; ++i) {
      if (i > 0) s += p.sub[i] ? ':' : ';';
      s += std::to_string(p.value[i]);
    }
    s += std::string(inter) + static_cast<char>(final);
    log.push_back(s);
  }
  void OscDispatch(std::string_view text) override { log.push_back("osc " + std::string(text)); }
};

struct ParserCase {
  const char* input;
  std::vector<std::string> expected;
};

class VtParserTable : public testing::TestWithParam<ParserCase> {};

TEST_P(VtParserTable, DispatchesEachSequenceOnce) {
  Recorder r;
  VtParser parser(r);
  parser.Feed(GetParam().input);
  EXPECT_EQ(r.log, GetParam().expected) << GetParam().input;
  EXPECT_EQ(parser.state(), VtParser::State::kGround);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, VtParserTable,
    testing::Values(
        ParserCase{"\x1b[H", {"csi H"}},
        ParserCase{"\x1b[12;40H", {"csi 12;40H"}},
        ParserCase{"\x1b[;5H", {"csi 0;5H"}},
        ParserCase{"\x1b[?2004h", {"csi ?2004h"}},
        ParserCase{"\x1b[?1049l", {"csi ?1049l"}},
        ParserCase{"\x1b[>4;2m", {"csi >4;2m"}},
        ParserCase{"\x1b[38:2::10:20:30m", {"csi 38:2:0:10:20:30m"}},
        ParserCase{"\x1b[2 q", {"csi 2 q"}},
        ParserCase{"\x1b[!p", {"csi !p"}},
        ParserCase{"\x1b[99999d", {"csi 65535d"}},
        ParserCase{"\x1b(0", {"esc (0"}},
        ParserCase{"\x1b#8", {"esc #8"}},
        ParserCase{"\x1b" "7\x1b" "8", {"esc 7", "esc 8"}},
        ParserCase{"\x1b]0;my title\x07", {"osc 0;my title"}},
        ParserCase{"\x1b]2;t\x1b\\", {"osc 2;t", "esc \\"}},
        // A DCS string (a terminfo query) is consumed up to its terminator.
        ParserCase{"\x1bP+q544e\x1b\\", {"esc \\"}},
        ParserCase{"\x1b_hidden\x1b\\", {"esc \\"}},
        // C0 controls act in the middle of a sequence.
        ParserCase{"\x1b[1\r2H", {"exec 13", "csi 12H"}},
        // CAN ends a sequence without dispatching it.
        ParserCase{"\x1b[12\x18", {"exec 24"}},
        // A private marker after a parameter spoils the sequence; it is still consumed.
        ParserCase{"\x1b[1?h", {}},
        // An ESC in the middle starts again.
        ParserCase{"\x1b[3\x1b[4m", {"csi 4m"}}));

TEST(VtParser, SplitAcrossFeedsIsTheSame) {
  const std::string input = "a\x1b[1;31mb\x1b]0;x\x07\x1b(0q";
  Recorder whole, split;
  VtParser p1(whole), p2(split);
  p1.Feed(input);
  for (char c : input) p2.Feed(std::string_view(&c, 1));
  EXPECT_EQ(whole.log, split.log);
  EXPECT_EQ(whole.log, (std::vector<std::string>{"print", "csi 1;31m", "print", "osc 0;x", "esc (0", "print"}));
}

TEST(VtParser, Utf8LineDecodesCharacters) {
  struct Case {
    const char* input;
    std::u32string printed;
  } cases[] = {
      {"caf\xc3\xa9", U"caf\u00e9"},
      {"\xe2\x94\x80\xe2\x82\xac", U"\u2500\u20ac"},
      {"\xf0\x9f\x98\x80", U"\U0001F600"},
      {"\xc3(", U"\uFFFD("},           // a lead byte without its continuation
      {"\x80z", U"\uFFFDz"},           // a stray continuation byte
      {"\xc0\xaf", U"\uFFFD\uFFFD"},   // an overlong form
      {"\xed\xa0\x80", U"\uFFFD"},     // a surrogate
      // Overlong forms of "/" and of the largest values each shorter form holds: never the short form.
      {"\xe0\x80\xaf", U"\uFFFD"},
      {"\xf0\x80\x80\xaf", U"\uFFFD"},
      {"\xe0\x9f\xbf", U"\uFFFD"},
      {"\xf0\x8f\xbf\xbf", U"\uFFFD"},
      {"\xc1\xbf", U"\uFFFD\uFFFD"},
      {"\xe0\xa0\x80\xf0\x90\x80\x80", U"\u0800\U00010000"},  // the smallest that are not overlong
      {"\xed\xbf\xbf", U"\uFFFD"},  // the last surrogate
      {"\xed\x9f\xbf", U"\uD7FF"},  // and the character before the first
      {"\xf4\x90\x80\x80", U"\uFFFD"},                   // past U+10FFFF
      {"\xf4\x8f\xbf\xbf", U"\U0010FFFF"},               // the last there is
      {"\xf5\x80", U"\uFFFD\uFFFD"},                      // a lead byte no character has
      {"\xff", U"\uFFFD"},
      // Cut short: by a plain byte, by an escape sequence, by another lead byte.
      {"\xe2\x82z", U"\uFFFDz"},
      {"\xf0\x9f\x98z", U"\uFFFDz"},
      {"\xe2\x82\x1b[mz", U"\uFFFDz"},
      {"\xe2\xc3\xa9", U"\uFFFD\u00e9"},
  };
  for (const Case& c : cases) {
    Recorder r;
    VtParser p(r);
    p.SetUtf8(true);
    p.Feed(c.input);
    EXPECT_EQ(r.printed, c.printed) << c.input;
  }
}

TEST(VtParser, Cp437LinePrintsEveryHighByte) {
  Recorder r;
  VtParser p(r);
  p.Feed("\x82\x9b\xc4");
  EXPECT_EQ(r.printed, U"\u00e9\u00a2\u2500");
}

TEST(VtParser, LongOscIsCutAndConsumed) {
  Recorder r;
  VtParser p(r);
  p.Feed("\x1b]2;" + std::string(5000, 'x') + "\x07" + "z");
  ASSERT_EQ(r.log.size(), 2u);
  EXPECT_EQ(r.log[0].size(), std::string("osc ").size() + VtParser::kOscMax);
  EXPECT_EQ(r.printed, U"z");
}

}  // namespace
