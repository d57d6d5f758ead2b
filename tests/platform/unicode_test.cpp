#include "platform/unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8Test, StrictDecodingRefusesWhatIsNotWellFormed) {
  struct Case {
    std::string bytes;
    size_t len;
    char32_t cp;
  } cases[] = {
      {"A", 1, U'A'},
      {"\xc3\xbc", 2, U'\u00fc'},
      {"\xe2\x82\xac", 3, U'\u20ac'},
      {"\xf0\x9f\x98\x80", 4, U'\U0001F600'},
      {"\xf4\x8f\xbf\xbf", 4, U'\U0010FFFF'},
      {"\xc0\xaf", 0, 0},          // overlong "/"
      {"\xe0\x80\xaf", 0, 0},      // overlong
      {"\xf0\x80\x80\xaf", 0, 0},  // overlong
      {"\xe0\x9f\xbf", 0, 0},      // the largest overlong of three bytes
      {"\xf0\x8f\xbf\xbf", 0, 0},  // and of four
      {"\xc1\xbf", 0, 0},
      {"\xe0\xa0\x80", 3, U'\u0800'},
      {"\xf0\x90\x80\x80", 4, U'\U00010000'},
      {"\xed\xbf\xbf", 0, 0},      // the last surrogate
      {"\xed\x9f\xbf", 3, U'\uD7FF'},
      {"\xf5\x80\x80\x80", 0, 0},  // a lead byte no character has
      {"\xed\xa0\x80", 0, 0},      // a surrogate
      {"\xf4\x90\x80\x80", 0, 0},  // past U+10FFFF
      {"\x82", 0, 0},              // a lone continuation byte (CP437 é)
      {"\xe2\x82", 0, 0},          // cut off
      {"\xc3(", 0, 0},
  };
  for (const Case& c : cases) {
    char32_t cp = 0;
    size_t len = plat::DecodeUtf8Strict(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), cp);
    EXPECT_EQ(len, c.len) << c.bytes;
    if (len) EXPECT_EQ(cp, c.cp) << c.bytes;
  }
  EXPECT_TRUE(plat::IsValidUtf8(""));
  EXPECT_TRUE(plat::IsValidUtf8("plain ASCII text, long enough for the eight-byte steps\r\n"));
  EXPECT_TRUE(plat::IsValidUtf8("Gr\xc3\xbc\xc3\x9f" "e, \xe2\x82\xac, \xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1"));
  EXPECT_FALSE(plat::IsValidUtf8("a CP437 caf\x82 in the middle of a line"));
  EXPECT_FALSE(plat::IsValidUtf8("ends cut \xe2\x82"));
}

TEST(Utf8Test, CellWidths) {
  EXPECT_EQ(plat::CharWidth(U'a'), 1);
  EXPECT_EQ(plat::CharWidth(U'\u00e9'), 1);
  EXPECT_EQ(plat::CharWidth(U'\u03a9'), 1);
  EXPECT_EQ(plat::CharWidth(U'\u20ac'), 1);
  EXPECT_EQ(plat::CharWidth(U'\u2554'), 1);
  EXPECT_EQ(plat::CharWidth(U'\u4e2d'), 2);
  EXPECT_EQ(plat::CharWidth(U'\uac00'), 2);   // Hangul
  EXPECT_EQ(plat::CharWidth(U'\uff21'), 2);   // fullwidth A
  EXPECT_EQ(plat::CharWidth(U'\U0001F600'), 2);
  EXPECT_EQ(plat::CharWidth(U'\u0301'), 0);   // combining acute
  EXPECT_EQ(plat::CharWidth(U'\u200d'), 0);   // zero-width joiner
  EXPECT_EQ(plat::Utf8Of(U'\u20ac'), "\xe2\x82\xac");
}

TEST(Utf8Test, SimpleCaseFolding) {
  struct Case {
    char32_t from, to;
  } cases[] = {
      {U'A', U'a'},           {U'Z', U'z'},           {U'a', U'a'},           {U'@', U'@'},
      {U'[', U'['},           {U'\u00d6', U'\u00f6'}, {U'\u00f6', U'\u00f6'}, {U'\u00d7', U'\u00d7'},
      {U'\u0100', U'\u0101'}, {U'\u0101', U'\u0101'}, {U'\u012e', U'\u012f'}, {U'\u03a3', U'\u03c3'},
      {U'\u03c2', U'\u03c3'}, {U'\u212a', U'k'},       {U'\u017f', U's'},       {U'\u1e9e', U'\u00df'},
      {U'\u0414', U'\u0434'}, {U'\u0531', U'\u0561'}, {U'\u10a0', U'\u2d00'}, {U'\uff21', U'\uff41'},
      {U'\U00010400', U'\U00010428'}, {U'\U0001e900', U'\U0001e922'}, {U'\u4e2d', U'\u4e2d'},
      {U'\U0010ffff', U'\U0010ffff'},
  };
  for (const Case& c : cases) EXPECT_EQ(static_cast<uint32_t>(plat::FoldCase(c.from)), static_cast<uint32_t>(c.to)) << std::hex << static_cast<uint32_t>(c.from);
}

}  // namespace
