// The decoders on hand-made streams: each case shows one rule of its method.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "mordax/util/shannon_fano.h"

#include "support/zip_test_support.h"

namespace {

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// ---- bit reader ----

TEST(ReadBits, LeastSignificantFirstAcrossBytes) {
  MemoryStream s(Bytes{0xA5, 0x3C, 0xFF});
  ASSERT_TRUE(s.Begin(3, 0));
  EXPECT_EQ(s.ReadBits(3), 0x5u);     // 101 of 1010'0101
  EXPECT_EQ(s.ReadBits(7), 0x14u);    // 10100, then 00 of 0x3C
  EXPECT_EQ(s.ReadBits(14), 0x3FCFu); // 001111 of 0x3C, then 0xFF
  EXPECT_FALSE(s.end_of_input());
  EXPECT_EQ(s.ReadBits(1), 0u);  // past the end: zero, and the flag
  EXPECT_TRUE(s.end_of_input());
  s.End();
}

TEST(ReadBits, EveryWidthRoundTrips) {
  BitWriter w;
  for (int n = 1; n <= 16; ++n) w.Put(0xBEEFu & ((1u << n) - 1), n);
  Bytes data = w.Finish();
  MemoryStream s(data);
  ASSERT_TRUE(s.Begin(uint32_t(data.size()), 0));
  for (int n = 1; n <= 16; ++n) EXPECT_EQ(s.ReadBits(n), 0xBEEFu & ((1u << n) - 1)) << n;
  EXPECT_FALSE(s.end_of_input());
  s.End();
}

// ---- shrink ----

struct ShrinkCase {
  const char* what;
  std::vector<std::pair<uint32_t, int>> codes;  // value, bit width
  std::string expected;
};

Bytes Codes(const std::vector<std::pair<uint32_t, int>>& codes) {
  BitWriter w;
  for (auto [v, n] : codes) w.Put(v, n);
  return w.Finish();
}

class ShrinkCases : public ::testing::TestWithParam<ShrinkCase> {};

TEST_P(ShrinkCases, Decodes) {
  MemoryStream s(Codes(GetParam().codes));
  EXPECT_EQ(Text(s.Run(1)), GetParam().expected);
  EXPECT_FALSE(s.broken());
}

INSTANTIATE_TEST_SUITE_P(
    Unshrink, ShrinkCases,
    ::testing::Values(
        // 257 is used by the very step that defines it: the previous string
        // plus its own first byte.
        ShrinkCase{"KwKwK", {{'a', 9}, {257, 9}}, "aaa"},
        ShrinkCase{"KwKwK after a string", {{'a', 9}, {'b', 9}, {257, 9}, {259, 9}}, "abababa"},
        // 256,1 twice: the codes after each are 10 and then 11 bits wide.
        ShrinkCase{"code size grows twice",
                   {{'x', 9}, {256, 9}, {1, 9}, {'y', 10}, {257, 10}, {256, 10}, {1, 10},
                    {'z', 11}, {258, 11}, {259, 11}},
                   "xyxyzyxxyz"},
        // After 'a','b',257,'c' the table holds 257=ab, 258=ba, 259=abc. The
        // partial clear frees the leaves 258 and 259 but keeps 257, the prefix
        // of 259; the freed codes come back from the lowest: 258=cd, 259=dc.
        ShrinkCase{"partial clear reuses the lowest freed code",
                   {{'a', 9}, {'b', 9}, {257, 9}, {'c', 9}, {256, 9}, {2, 9}, {'d', 9},
                    {258, 9}, {257, 9}, {259, 9}},
                   "ababcdcdabdc"},
        // Six pad bits after two codes are no third code.
        ShrinkCase{"a code cut by the end is dropped", {{'h', 9}, {'i', 9}}, "hi"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(Unshrink, RunsToTheEndOfInputNotToTheSize) {
  MemoryStream s(ShrinkLiterals(ToBytes("three")), /*uncompressed_size=*/1);
  EXPECT_EQ(Text(s.Run(1)), "three");
}

TEST(Unshrink, LongInputFillsTheTableAndStaysRight) {
  Bytes data;
  for (int i = 0; i < 20000; ++i) data.push_back(uint8_t(i * 7 + i / 13));
  MemoryStream s(ShrinkLiterals(data));
  EXPECT_EQ(s.Run(1), data);
}

TEST(Unshrink, StreamsBreakingTheFormatStopWithoutReachingOutside) {
  const std::vector<std::pair<const char*, std::vector<std::pair<uint32_t, int>>>> cases = {
      {"first code is no byte", {{300, 9}, {'a', 9}}},
      {"undefined code that is not the next", {{'a', 9}, {400, 9}, {'b', 9}}},
      {"code size beyond 13",
       {{'a', 9}, {256, 9}, {1, 9}, {256, 10}, {1, 10}, {256, 11}, {1, 11}, {256, 12}, {1, 12},
        {256, 13}, {1, 13}, {'b', 14}}},
      {"the control code itself", {{'a', 9}, {256, 9}, {256, 9}, {256, 9}}},
  };
  for (const auto& [what, codes] : cases) {
    MemoryStream s(Codes(codes));
    Bytes out = s.Run(1);
    EXPECT_LE(out.size(), 1u) << what;
    if (std::string(what) != "the control code itself") {
      EXPECT_TRUE(s.broken()) << what;
    }
  }
}

// ---- reduce ----

// A reduce stream with empty follower sets: every byte as plain 8 bits.
Bytes ReduceBytes(const Bytes& values) {
  BitWriter w;
  for (int set = 0; set < 256; ++set) w.Put(0, 6);
  for (uint8_t v : values) w.Put(v, 8);
  return w.Finish();
}

struct ReduceCase {
  const char* what;
  int factor;
  Bytes stream;  // the bytes of the reduced stream, before the probabilistic layer
  uint32_t size;
  std::string expected;
};

class ReduceCases : public ::testing::TestWithParam<ReduceCase> {};

TEST_P(ReduceCases, Decodes) {
  const auto& c = GetParam();
  MemoryStream s(ReduceBytes(c.stream), c.size);
  EXPECT_EQ(Text(s.Run(uint16_t(c.factor + 1))), c.expected) << c.what;
}

std::string Repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

Bytes Concat(std::string head, Bytes tail) {
  Bytes b = ToBytes(head);
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    Unreduce, ReduceCases,
    ::testing::Values(
        ReduceCase{"144 then 0 is the byte 144", 4, {'A', 144, 0, 'B'}, 3, "A\x90" "B"},
        // V=0x01: length 1+3, distance 2+1.
        ReduceCase{"a match", 1, {'A', 'B', 'C', 144, 0x01, 2}, 7, "ABCABCA"},
        // Factor 4: length bits 0x0F all set, so the next byte adds to it.
        ReduceCase{"a long match", 4, {'x', 'y', 144, 0x0F, 10, 1}, 30, "xy" + Repeat("xy", 14)},
        // The top f bits of V are the distance's high byte: (1 << 8) + 0 + 1.
        ReduceCase{"factor 1 high distance", 1, Concat("b" + Repeat("a", 256), {144, 0x81, 0}), 261,
                   "b" + Repeat("a", 256) + "baaa"},
        ReduceCase{"factor 2 high distance", 2, Concat("b" + Repeat("a", 256), {144, 0x41, 0}), 261,
                   "b" + Repeat("a", 256) + "baaa"},
        ReduceCase{"factor 3 high distance", 3, Concat("b" + Repeat("a", 256), {144, 0x21, 0}), 261,
                   "b" + Repeat("a", 256) + "baaa"},
        ReduceCase{"factor 4 high distance", 4, Concat("b" + Repeat("a", 256), {144, 0x11, 0}), 261,
                   "b" + Repeat("a", 256) + "baaa"},
        // Distance 10 from two bytes in: all five copied bytes lie before the start.
        ReduceCase{"distance before the start gives zeros", 4, {'A', 'B', 144, 0x02, 9}, 7,
                   std::string("AB\0\0\0\0\0", 7)},
        ReduceCase{"partly before the start", 4, {'A', 'B', 144, 0x02, 2}, 7,
                   std::string("AB\0AB\0A", 7)},
        // The size stops decoding, but the match that crosses it is written whole.
        ReduceCase{"stops at the size", 4, {'A', 'B', 144, 0x03, 1, 'C', 'D'}, 3, "ABABABAB"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(Unreduce, FollowerSetsPickTheNextByte) {
  BitWriter w;
  // Sets are stored from 255 down to 0; only set 0 ("after byte 0", the start)
  // and set 'Y' have followers.
  for (int set = 255; set >= 0; --set) {
    if (set == 0) {
      w.Put(2, 6);
      w.Put('X', 8);
      w.Put('Y', 8);
    } else if (set == 'Y') {
      w.Put(3, 6);
      w.Put('P', 8);
      w.Put('Q', 8);
      w.Put('R', 8);
    } else {
      w.Put(0, 6);
    }
  }
  w.Put(0, 1);   // from the set of byte 0 ...
  w.Put(1, 1);   // ... follower 1 (one bit numbers two)
  w.Put(0, 1);   // from the set of 'Y' ...
  w.Put(2, 2);   // ... follower 2 (two bits number three)
  w.Put(1, 8);   // after 'R', whose set is empty: a plain byte, no flag bit
  MemoryStream s(w.Finish(), 3);
  EXPECT_EQ(Text(s.Run(5)), "YR\x01");
}

TEST(Unreduce, FollowerCountAbove32IsRefused) {
  BitWriter w;
  w.Put(33, 6);
  for (int i = 0; i < 40; ++i) w.Put('z', 8);
  MemoryStream s(w.Finish(), 100);
  EXPECT_TRUE(s.Run(5).empty());
  EXPECT_TRUE(s.broken());
}

// ---- implode ----

// Streams over trees whose lengths are all equal, where symbol s of n has the
// code n-1-s: its bits read from the leading one.
class ImplodeWriter {
 public:
  explicit ImplodeWriter(uint16_t flags) : flags_(flags) {
    if (flags & 0x04) UniformTree(256, 8);
    UniformTree(64, 6);  // lengths
    UniformTree(64, 6);  // distances
  }
  void Literal(uint8_t b) {
    w.Put(1, 1);
    if (flags_ & 0x04)
      w.PutCode(255 - b, 8);
    else
      w.Put(b, 8);
  }
  // length as coded: without the minimum match length added.
  void Match(uint32_t distance, uint32_t length_code, uint32_t extra = 0) {
    int low_bits = (flags_ & 0x02) ? 7 : 6;
    uint32_t d = distance - 1;
    w.Put(0, 1);
    w.Put(d & ((1u << low_bits) - 1), low_bits);
    w.PutCode(63 - (d >> low_bits), 6);
    w.PutCode(63 - length_code, 6);
    if (length_code == 63) w.Put(extra, 8);
  }
  void UniformTree(int n, int length) {
    int runs = n / 16;
    w.Put(uint32_t(runs - 1), 8);
    for (int i = 0; i < runs; ++i) w.Put(uint32_t(0xF0 | (length - 1)), 8);
  }
  BitWriter w;

 private:
  uint16_t flags_;
};

struct ExplodeCase {
  const char* what;
  uint16_t flags;
  std::string literals;
  uint32_t distance, length_code, extra;
  std::string expected;
};

class ExplodeCases : public ::testing::TestWithParam<ExplodeCase> {};

TEST_P(ExplodeCases, Decodes) {
  const auto& c = GetParam();
  ImplodeWriter iw(c.flags);
  for (char ch : c.literals) iw.Literal(uint8_t(ch));
  iw.Match(c.distance, c.length_code, c.extra);
  MemoryStream s(iw.w.Finish(), uint32_t(c.expected.size()));
  EXPECT_EQ(Text(s.Run(6, c.flags)), c.expected) << c.what;
  EXPECT_FALSE(s.broken());
}

INSTANTIATE_TEST_SUITE_P(
    Explode, ExplodeCases,
    ::testing::Values(
        // Without a literal tree the shortest match is 2; with one, 3.
        ExplodeCase{"4K, plain literals", 0x00, "ABC", 3, 1, 0, "ABCABC"},
        ExplodeCase{"8K, plain literals", 0x02, "ABC", 3, 1, 0, "ABCABC"},
        ExplodeCase{"4K, literal tree", 0x04, "ABC", 3, 1, 0, "ABCABCA"},
        ExplodeCase{"8K, literal tree", 0x06, "ABC", 3, 1, 0, "ABCABCA"},
        // High distance bits: with 6 low bits, 70 = (1 << 6) + 5 + 1.
        ExplodeCase{"4K high distance", 0x00, "q" + Repeat("-", 69), 70, 0, 0,
                    "q" + Repeat("-", 69) + "q-"},
        ExplodeCase{"8K high distance", 0x02, "q" + Repeat("-", 139), 140, 0, 0,
                    "q" + Repeat("-", 139) + "q-"},
        // Length code 63 takes 8 more bits: 63 + 200 + 2.
        ExplodeCase{"length code 63", 0x00, "ab", 2, 63, 200, "ab" + Repeat("ab", 132) + "a"},
        ExplodeCase{"before the start", 0x00, "Z", 5, 2, 0, std::string("Z\0\0\0\0", 5)}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// Matches far back once the window has wrapped, at every position of the
// buffer: each copied byte equals the one distance before it.
TEST(Explode, FarMatchesAcrossTheWrappedWindow) {
  ImplodeWriter iw(0x02);
  std::string expected;
  for (int i = 0; i < 9000; ++i) {
    char c = char('a' + (i * 7 + i / 97) % 26);
    iw.Literal(uint8_t(c));
    expected += c;
  }
  for (uint32_t distance : {8192u, 8000u, 5000u, 300u, 3u}) {
    for (int m = 0; m < 40; ++m) {
      iw.Match(distance, 60);  // 62 bytes each
      for (int i = 0; i < 62; ++i) expected += expected[expected.size() - distance];
      iw.Literal('#');
      expected += '#';
    }
  }
  MemoryStream s(iw.w.Finish(), uint32_t(expected.size()));
  EXPECT_EQ(Text(s.Run(6, 0x02)), expected);
}

// A length tree of mixed lengths: symbol 63 is 1 bit long, symbol 0 6 bits,
// the rest 7. Sorted by length and then symbol, codes are given from the
// longest: symbols 62..1 get 0..61, symbol 0 gets 011111, symbol 63 gets 1.
TEST(Explode, ShannonFanoCodesFollowLengthThenSymbolOrder) {
  BitWriter w;
  w.Put(5, 8);  // six bytes follow
  for (uint32_t b : {0x05u, 0xF6u, 0xF6u, 0xF6u, 0xD6u, 0x00u}) w.Put(b, 8);
  w.Put(3, 8);  // distances: uniform 6 bits
  for (int i = 0; i < 4; ++i) w.Put(0xF5, 8);
  auto literal = [&](char c) { w.Put(1, 1), w.Put(uint8_t(c), 8); };
  auto match = [&](uint32_t distance, uint32_t code, int length) {
    w.Put(0, 1);
    w.Put(distance - 1, 6);
    w.PutCode(63, 6);  // high distance 0
    w.PutCode(code, length);
  };
  literal('x');
  literal('y');
  match(2, 0b011111, 6);  // length symbol 0: 0 + 2
  match(1, 60, 7);        // length symbol 2: 2 + 2
  match(4, 1, 1);         // length symbol 63: 63 + 8 more bits + 2
  w.Put(10, 8);
  std::string expected = "xyxy" + Repeat("y", 4) + Repeat("y", 75);
  MemoryStream s(w.Finish(), uint32_t(expected.size()));
  EXPECT_EQ(Text(s.Run(6, 0)), expected);
}

TEST(Explode, TreesThatDoNotCoverTheirSymbolsAreRefused) {
  for (auto [bytes, what] : {std::pair{std::vector<uint32_t>{0xF5, 0xF5, 0xF5, 0xF5, 0x05}, "too many"},
                             std::pair{std::vector<uint32_t>{0xF5, 0xF5, 0xF5}, "too few"}}) {
    BitWriter w;
    w.Put(uint32_t(bytes.size() - 1), 8);
    for (uint32_t b : bytes) w.Put(b, 8);
    for (int i = 0; i < 200; ++i) w.Put(0xFF, 8);
    MemoryStream s(w.Finish(), 1000);
    EXPECT_TRUE(s.Run(6, 0).empty()) << what;
    EXPECT_TRUE(s.broken()) << what;
  }
}

// The table of leading bits must give what the bit-at-a-time search gives,
// symbol for symbol and bit for bit, for proper codes and broken ones alike.
TEST(ShannonFano, TableGivesWhatTheSearchGives) {
  std::mt19937 rng(20250214);
  for (int round = 0; round < 400; ++round) {
    const int n = round % 2 ? 64 : 256;
    std::vector<int> lengths;
    if (round % 4 < 2) {
      // A complete code: split random leaves until there are n of them.
      lengths = {0};
      while (int(lengths.size()) < n) {
        size_t i = rng() % lengths.size();
        if (lengths[i] == 16) continue;
        int d = ++lengths[i];
        lengths.push_back(d);
      }
      std::shuffle(lengths.begin(), lengths.end(), rng);
    } else {
      // Any lengths at all: over- and under-full codes.
      for (int i = 0; i < n; ++i) lengths.push_back(1 + int(rng() % (round % 3 ? 16 : 9)));
    }
    BitWriter w;
    std::vector<uint32_t> runs;
    for (int i = 0; i < n;) {
      int run = 1;
      while (i + run < n && run < 16 && lengths[size_t(i + run)] == lengths[size_t(i)]) ++run;
      runs.push_back(uint32_t((run - 1) << 4 | (lengths[size_t(i)] - 1)));
      i += run;
    }
    w.Put(uint32_t(runs.size() - 1), 8);
    for (uint32_t b : runs) w.Put(b, 8);
    for (int i = 0; i < 3000; ++i) w.Put(rng() & 0xFF, 8);
    Bytes data = w.Finish();
    MemoryStream fast(data), slow(data);
    ASSERT_TRUE(fast.Begin(uint32_t(data.size()), 0));
    ASSERT_TRUE(slow.Begin(uint32_t(data.size()), 0));
    SfTree tf, ts;
    ASSERT_TRUE(ReadTree(fast, tf, n));
    ASSERT_TRUE(ReadTree(slow, ts, n));
    while (!slow.end_of_input()) {
      ASSERT_EQ(DecodeSymbol(fast, tf), SearchSymbol(slow, ts)) << "round " << round;
      ASSERT_EQ(fast.end_of_input(), slow.end_of_input()) << "round " << round;
      ASSERT_EQ(fast.PeekBits(16), slow.PeekBits(16)) << "round " << round;
    }
    fast.End();
    slow.End();
  }
}

// ---- output ----

TEST(Output, FlushesInBlocksOf8193AndStopsAfterAWriteError) {
  Bytes data(20000, 'k');
  MemoryStream ok(ShrinkLiterals(data));
  EXPECT_EQ(ok.Run(1).size(), 20000u);
  EXPECT_EQ(ok.writes, 3);  // 8193 + 8193 + 3614
  EXPECT_EQ(ok.crc(), Crc32Of(data));

  MemoryStream full(ShrinkLiterals(data));
  full.write_status = 101;
  full.Run(1);
  EXPECT_EQ(full.status, 101);
  EXPECT_EQ(full.writes, 1);
}

// ---- inflate ----

Bytes TextOf(size_t n) {
  Bytes out;
  for (size_t i = 0; out.size() < n; ++i) {
    std::string line = "record " + std::to_string(i * 2654435761u % 100000) + " of many\n";
    out.insert(out.end(), line.begin(), line.end());
  }
  out.resize(n);
  return out;
}

// zlib's own deflate at every kind of level, and the sizes around the 64 KiB
// output blocks: what comes out is what went in.
TEST(Inflate, GivesBackWhatDeflateTook) {
  for (int level : {0, 1, 6, 9}) {
    for (size_t n : {size_t(0), size_t(1), size_t(65535), size_t(65536), size_t(65537), size_t(300000)}) {
      SCOPED_TRACE(std::to_string(level) + "/" + std::to_string(n));
      Bytes data = TextOf(n);
      MemoryStream s(RawDeflate(data, level), uint32_t(n));
      EXPECT_TRUE(s.Run(8) == data);
      EXPECT_EQ(s.status, 0);
      EXPECT_FALSE(s.broken());
      EXPECT_EQ(s.crc(), Crc32Of(data));
      EXPECT_EQ(s.writes, int((n + 65535) / 65536));
    }
  }
}

// Damaged or cut-off streams, and one that would go on past the size the
// directory gives: decoding stops, the stream is broken, nothing more is
// written than the size.
TEST(Inflate, BrokenStreamsStopAtTheirFault) {
  Bytes data = TextOf(200000);
  Bytes good = RawDeflate(data);
  Bytes cut(good.begin(), good.begin() + long(good.size() / 2));
  Bytes garbage(1000, 0xFF);  // block type 3 does not exist
  struct Case {
    const char* what;
    Bytes stream;
    uint32_t size;
    size_t most;  // the most output allowed
  } cases[] = {
      {"cut in half", cut, 200000, 200000},
      {"no such block type", garbage, 200000, 0},
      {"longer than the directory says", good, 1000, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryStream s(c.stream, c.size);
    Bytes out = s.Run(8);
    EXPECT_TRUE(s.broken());
    EXPECT_LE(out.size(), c.most);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
  }
}

TEST(Inflate, AWriteErrorStopsIt) {
  Bytes data = TextOf(300000);
  MemoryStream s(RawDeflate(data), uint32_t(data.size()));
  s.write_status = 101;
  s.Run(8);
  EXPECT_EQ(s.status, 101);
  EXPECT_EQ(s.writes, 1);
}

}  // namespace
