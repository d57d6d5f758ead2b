// The ZMODEM frame layer on its own: check values, escaping, headers and
// subpackets, and the reader fed in pieces of every size.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mordax/xfer/protocol.h"
#include "mordax/comm/crc.h"
#include "mordax/xfer/zmodem_frame.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& c : b) c = static_cast<uint8_t>(rng());
  return b;
}

Bytes EncodeHex(ZmodemEncoder& enc, uint8_t type, const uint8_t h[4]) {
  Bytes out(kZMaxHeaderBytes);
  out.resize(enc.HexHeader(type, h, out.data()));
  return out;
}

Bytes EncodeBin(ZmodemEncoder& enc, uint8_t type, const uint8_t h[4], bool crc32) {
  Bytes out(kZMaxHeaderBytes);
  out.resize(enc.BinaryHeader(type, h, crc32, out.data()));
  return out;
}

Bytes EncodeSub(ZmodemEncoder& enc, const Bytes& data, uint8_t end, bool crc32) {
  Bytes out(ZEncodedRoom(data.size()));
  out.resize(enc.Subpacket(data.data(), data.size(), end, crc32, out.data()));
  return out;
}

// Feeds bytes to a reader in pieces of `piece` bytes (0 = all at once) until
// it reports something; returns the result and how many bytes it used.
struct FeedOutcome {
  ZReadResult result;
  size_t used;
};
FeedOutcome FeedAll(ZmodemFrameReader& r, const Bytes& in, size_t piece = 0) {
  size_t pos = 0;
  while (pos < in.size()) {
    size_t n = piece ? std::min(piece, in.size() - pos) : in.size() - pos;
    ZReadResult res;
    size_t used = r.Feed(in.data() + pos, n, res);
    pos += used;
    if (res != ZReadResult::kMore) return {res, pos};
  }
  return {r.Flush(), pos};
}

TEST(ZmodemCrc, KnownCheckValues) {
  Bytes s = B("123456789");
  EXPECT_EQ(ZCrc16Finish(ZCrc16Block(0, s.data(), s.size())), 0x31C3);
  EXPECT_EQ(~ZCrc32Block(kZCrc32Start, s.data(), s.size()), 0xCBF43926u);
}

TEST(ZmodemCrc, BlockFormEqualsByteForm) {
  Bytes data = RandomBytes(1000, 7);
  for (size_t len : {0u, 1u, 7u, 8u, 9u, 63u, 1000u}) {
    uint32_t c32 = kZCrc32Start;
    for (size_t i = 0; i < len; ++i) c32 = UpdateCrc32(data[i], c32);
    EXPECT_EQ(ZCrc32Block(kZCrc32Start, data.data(), len), c32) << len;
  }
}

TEST(ZmodemCrc, ResiduesOverMessageAndCheck) {
  Bytes data = RandomBytes(300, 3);
  uint32_t c = ~ZCrc32Block(kZCrc32Start, data.data(), data.size());
  Bytes withCheck = data;
  for (int i = 0; i < 4; ++i) withCheck.push_back(static_cast<uint8_t>(c >> (8 * i)));
  EXPECT_EQ(ZCrc32Block(kZCrc32Start, withCheck.data(), withCheck.size()), kZCrc32Residue);
  uint16_t c16 = ZCrc16Finish(ZCrc16Block(0, data.data(), data.size()));
  Bytes with16 = data;
  with16.push_back(static_cast<uint8_t>(c16 >> 8));
  with16.push_back(static_cast<uint8_t>(c16));
  EXPECT_EQ(ZCrc16Finish(ZCrc16Block(0, with16.data(), with16.size())), 0);
}

TEST(ZmodemEncoder, HexHeadersAsOnTheLine) {
  ZmodemEncoder enc;
  const uint8_t zero[4] = {0, 0, 0, 0};
  // A ZRQINIT is all zeros, so is its CRC; XON follows.
  EXPECT_EQ(EncodeHex(enc, ZRQINIT, zero), B("**\x18" "B00000000000000\r\x8a\x11"));
  // ZFIN and ZACK end with CR LF and no XON.
  Bytes fin = EncodeHex(enc, ZFIN, zero);
  EXPECT_EQ(std::string(fin.begin(), fin.begin() + 6), "**\x18" "B08");
  EXPECT_EQ(fin.back(), 0x8A);
  Bytes ack = EncodeHex(enc, ZACK, zero);
  EXPECT_EQ(ack.back(), 0x8A);
  // Only lower-case digits.
  const uint8_t flags[4] = {0, 0, 0, 0x27};
  Bytes rinit = EncodeHex(enc, ZRINIT, flags);
  EXPECT_EQ(std::string(rinit.begin() + 4, rinit.begin() + 14), "0100000027");
  for (size_t i = 4; i < 18; ++i) EXPECT_TRUE(isdigit(rinit[i]) || (rinit[i] >= 'a' && rinit[i] <= 'f'));
}

TEST(ZmodemEncoder, EscapingRules) {
  struct Case {
    const char* what;
    Bytes in;
    Bytes out;
    bool escapeAll;
  };
  const Case cases[] = {
      {"always escaped", {0x10, 0x11, 0x13, 0x18, 0x90, 0x91, 0x93},
       {ZDLE, 0x50, ZDLE, 0x51, ZDLE, 0x53, ZDLE, 0x58, ZDLE, 0xD0, ZDLE, 0xD1, ZDLE, 0xD3}, false},
      {"CR after @", {0x40, 0x0D}, {0x40, ZDLE, 0x4D}, false},
      {"CR with high bit after @ with high bit", {0xC0, 0x8D}, {0xC0, ZDLE, 0xCD}, false},
      {"CR alone", {0x41, 0x0D, 0x0A}, {0x41, 0x0D, 0x0A}, false},
      {"other controls plain", {0x00, 0x01, 0x1B, 0x7F, 0xFF}, {0x00, 0x01, 0x1B, 0x7F, 0xFF}, false},
      {"all controls", {0x00, 0x0D, 0x1B, 0x41, 0x81, 0x7F},
       {ZDLE, 0x40, ZDLE, 0x4D, ZDLE, 0x5B, 0x41, ZDLE, 0xC1, 0x7F}, true},
  };
  for (const Case& c : cases) {
    ZmodemEncoder enc;
    enc.SetEscapeAll(c.escapeAll);
    Bytes sub = EncodeSub(enc, c.in, ZCRCG, true);
    Bytes head(sub.begin(), sub.begin() + static_cast<long>(c.out.size()));
    EXPECT_EQ(head, c.out) << c.what;
    EXPECT_EQ(sub[c.out.size()], ZDLE) << c.what;
    EXPECT_EQ(sub[c.out.size() + 1], ZCRCG) << c.what;
  }
}

TEST(ZmodemEncoder, AtCrRuleCarriesAcrossSubpackets) {
  ZmodemEncoder enc;
  Bytes first = EncodeSub(enc, {}, ZCRCG, false);
  (void)first;
  enc.lastSent = '@';
  Bytes second = EncodeSub(enc, {0x0D}, ZCRCG, false);
  EXPECT_EQ(second[0], ZDLE);
  EXPECT_EQ(second[1], 0x4D);
}

TEST(ZmodemEncoder, ZcrcwEndsWithXon) {
  ZmodemEncoder enc;
  Bytes w = EncodeSub(enc, {1, 2, 3}, ZCRCW, true);
  EXPECT_EQ(w.back(), kXon);
  Bytes g = EncodeSub(enc, {1, 2, 3}, ZCRCG, true);
  EXPECT_NE(g.back(), kXon);
}

TEST(ZmodemReader, HeadersRoundTripInEveryFormAndPieceSize) {
  const uint8_t h[4] = {0x18, 0x11, 0x0D, 0x93};  // bytes that need escaping
  for (int form = 0; form < 3; ++form) {
    for (size_t piece : {0u, 1u, 2u, 5u}) {
      ZmodemEncoder enc;
      Bytes line = B("noise\r\n\x11");
      Bytes hdr = form == 0 ? EncodeHex(enc, ZRPOS, h) : EncodeBin(enc, ZRPOS, h, form == 2);
      line.insert(line.end(), hdr.begin(), hdr.end());
      line.push_back('Z');  // what follows must be left alone
      ZmodemFrameReader r;
      r.ExpectHeader();
      FeedOutcome o = FeedAll(r, line, piece);
      ASSERT_EQ(o.result, ZReadResult::kHeader) << form << " " << piece;
      EXPECT_EQ(o.used, line.size() - 1) << form << " " << piece;
      EXPECT_EQ(r.Type(), ZRPOS);
      EXPECT_EQ(r.Position(), static_cast<int32_t>(0x930D1118u));
      EXPECT_EQ(r.HeaderCrc32(), form == 2);
      EXPECT_EQ(r.HeaderWasHex(), form == 0);
    }
  }
}

TEST(ZmodemReader, HexHeaderWithoutTrailerIsGivenOnFlush) {
  ZmodemEncoder enc;
  const uint8_t h[4] = {1, 2, 3, 4};
  Bytes hdr = EncodeHex(enc, ZDATA, h);
  hdr.resize(hdr.size() - 3);  // no CR, LF, XON yet
  ZmodemFrameReader r;
  r.ExpectHeader();
  ZReadResult res;
  EXPECT_EQ(r.Feed(hdr.data(), hdr.size(), res), hdr.size());
  EXPECT_EQ(res, ZReadResult::kMore);
  EXPECT_TRUE(r.HoldingHeader());
  EXPECT_EQ(r.Flush(), ZReadResult::kHeader);
  EXPECT_EQ(r.Type(), ZDATA);
}

TEST(ZmodemReader, AckAndFinCompleteAtLineFeed) {
  // "OO" follows a ZFIN directly; it must not be taken into the header.
  ZmodemEncoder enc;
  const uint8_t z[4] = {};
  Bytes line = EncodeHex(enc, ZFIN, z);
  line.push_back('O');
  line.push_back('O');
  ZmodemFrameReader r;
  r.ExpectHeader();
  ZReadResult res;
  size_t used = r.Feed(line.data(), line.size(), res);
  EXPECT_EQ(res, ZReadResult::kHeader);
  EXPECT_EQ(used, line.size() - 2);
}

TEST(ZmodemReader, BadHeaders) {
  ZmodemEncoder enc;
  const uint8_t h[4] = {5, 6, 7, 8};
  struct Case {
    const char* what;
    Bytes line;
  };
  Bytes hex = EncodeHex(enc, ZRPOS, h);
  Bytes upper = hex;
  upper[7] = upper[7] == '1' ? '2' : '1';  // a changed digit
  Bytes capital = EncodeHex(enc, ZRPOS, (const uint8_t[4]){0xAB, 0, 0, 0});
  for (auto& c : capital)
    if (c == 'a' || c == 'b') c = static_cast<uint8_t>(toupper(c));
  Bytes bin = EncodeBin(enc, ZRPOS, h, true);
  bin[4] ^= 0x01;
  Bytes bin16 = EncodeBin(enc, ZRPOS, h, false);
  bin16.back() ^= 0x01;
  const Case cases[] = {{"hex digit changed", upper},
                        {"upper-case digits count as 0", capital},
                        {"binary CRC-32", bin},
                        {"binary CRC-16", bin16}};
  for (const Case& c : cases) {
    ZmodemFrameReader r;
    r.ExpectHeader();
    EXPECT_EQ(FeedAll(r, c.line).result, ZReadResult::kBadCheck) << c.what;
  }
}

TEST(ZmodemReader, CancelAndGarbage) {
  ZmodemFrameReader r;
  r.ExpectHeader();
  EXPECT_EQ(FeedAll(r, B("xx\x18\x18\x18\x18\x18")).result, ZReadResult::kCancelled);
  // Four CANs and something else are not a cancel.
  r.ExpectHeader();
  EXPECT_EQ(FeedAll(r, B("\x18\x18\x18\x18x")).result, ZReadResult::kMore);
  r.ExpectHeader();
  EXPECT_EQ(FeedAll(r, Bytes(1400, 'g')).result, ZReadResult::kMore);
  r.ExpectHeader();
  EXPECT_EQ(FeedAll(r, Bytes(1401, 'g')).result, ZReadResult::kGarbage);
  // Cancel in the middle of a subpacket.
  uint8_t buf[64];
  r.ExpectSubpacket(true, buf, sizeof buf);
  EXPECT_EQ(FeedAll(r, B("abc\x18\x18\x18\x18\x18\x08\x08")).result, ZReadResult::kCancelled);
}

TEST(ZmodemReader, SubpacketsRoundTrip) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  const Bytes datas[] = {{}, {0x40, 0x0D}, all, RandomBytes(1024, 11), RandomBytes(8192, 12)};
  for (bool escapeAll : {false, true})
    for (bool crc32 : {false, true})
      for (uint8_t end : {ZCRCE, ZCRCG, ZCRCQ, ZCRCW})
        for (const Bytes& d : datas)
          for (size_t piece : {0u, 1u, 3u, 1000u}) {
            if (piece == 1 && d.size() > 1024) continue;
            ZmodemEncoder enc;
            enc.SetEscapeAll(escapeAll);
            Bytes line = EncodeSub(enc, d, end, crc32);
            line.push_back('*');
            std::vector<uint8_t> buf(kZMaxSubpacket);
            ZmodemFrameReader r;
            r.ExpectSubpacket(crc32, buf.data(), buf.size());
            FeedOutcome o = FeedAll(r, line, piece);
            ASSERT_EQ(o.result, ZReadResult::kSubpacket) << d.size() << " " << crc32 << " " << int(end);
            // A ZCRCW's XON is part of the line but not of the data.
            EXPECT_EQ(o.used, line.size() - (end == ZCRCW ? 2 : 1));
            EXPECT_EQ(r.End(), end);
            ASSERT_EQ(r.Length(), d.size());
            EXPECT_TRUE(std::equal(d.begin(), d.end(), buf.begin()));
          }
}

TEST(ZmodemReader, SubpacketDecodingDetails) {
  // Bare XON/XOFF are dropped; ZDLE l and m give 0x7F and 0xFF; ZDLE followed
  // by another ZDLE is followed on.
  Bytes data = {'a', 0x7F, 0xFF, 'b', 'c'};
  uint16_t crc = ZCrc16Finish(UpdateCrc16(ZCRCG, ZCrc16Block(0, data.data(), data.size())));
  Bytes line = {'a', kXon, ZDLE, 'l', ZDLE, 'm', 0x93, 'b', ZDLE, ZDLE, 'c' ^ 0x40, ZDLE, ZCRCG,
                static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)};
  uint8_t buf[16];
  ZmodemFrameReader r;
  r.ExpectSubpacket(false, buf, sizeof buf);
  FeedOutcome o = FeedAll(r, line);
  ASSERT_EQ(o.result, ZReadResult::kSubpacket);
  EXPECT_EQ(Bytes(buf, buf + r.Length()), data);
}

TEST(ZmodemReader, BadAndOverlongSubpackets) {
  ZmodemEncoder enc;
  Bytes d = RandomBytes(100, 5);
  Bytes line = EncodeSub(enc, d, ZCRCG, true);
  line[10] ^= 0x20;
  if (line[10] == ZDLE) line[10] = 'q';
  std::vector<uint8_t> buf(2048);
  ZmodemFrameReader r;
  r.ExpectSubpacket(true, buf.data(), 1024);
  EXPECT_EQ(FeedAll(r, line).result, ZReadResult::kBadCheck);

  Bytes big = EncodeSub(enc, RandomBytes(1025, 6), ZCRCG, true);
  r.ExpectSubpacket(true, buf.data(), 1024);
  EXPECT_EQ(FeedAll(r, big).result, ZReadResult::kTooLong);
  r.ExpectSubpacket(true, buf.data(), 1024);
  EXPECT_EQ(FeedAll(r, big, 1).result, ZReadResult::kTooLong);
  // Exactly the limit is fine.
  Bytes limit = EncodeSub(enc, RandomBytes(1024, 6), ZCRCW, true);
  r.ExpectSubpacket(true, buf.data(), 1024);
  EXPECT_EQ(FeedAll(r, limit).result, ZReadResult::kSubpacket);
}

TEST(ZmodemReader, FrameAfterFrameInOneStream) {
  // A ZDATA header and three subpackets arriving as one block.
  ZmodemEncoder enc;
  const uint8_t pos[4] = {0, 4, 0, 0};
  Bytes line = EncodeBin(enc, ZDATA, pos, true);
  Bytes parts[3] = {RandomBytes(1024, 1), RandomBytes(1024, 2), RandomBytes(10, 3)};
  uint8_t ends[3] = {ZCRCG, ZCRCQ, ZCRCE};
  for (int i = 0; i < 3; ++i) {
    Bytes s = EncodeSub(enc, parts[i], ends[i], true);
    line.insert(line.end(), s.begin(), s.end());
  }
  ZmodemFrameReader r;
  r.ExpectHeader();
  ZReadResult res;
  size_t pos0 = r.Feed(line.data(), line.size(), res);
  ASSERT_EQ(res, ZReadResult::kHeader);
  EXPECT_EQ(r.Position(), 1024);
  std::vector<uint8_t> buf(kZMaxSubpacket);
  for (int i = 0; i < 3; ++i) {
    r.ExpectSubpacket(r.HeaderCrc32(), buf.data(), buf.size());
    pos0 += r.Feed(line.data() + pos0, line.size() - pos0, res);
    ASSERT_EQ(res, ZReadResult::kSubpacket) << i;
    EXPECT_EQ(r.End(), ends[i]);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + static_cast<long>(r.Length())), parts[i]);
  }
  EXPECT_EQ(pos0, line.size());
}

}  // namespace
