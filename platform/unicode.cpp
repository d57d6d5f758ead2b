/*
 * Decodes and checks UTF-8 and answers questions about single code points by binary search in
 * constant tables. IsValidUtf8 steps through a text with DecodeUtf8Strict, CharWidth asks InRanges
 * about two tables, and FoldCase does the same kind of search over runs that also carry a stride
 * and a delta. Nothing is kept between calls, so their order is free. The searches need each table
 * in ascending order without overlaps.
 */
#include "platform/unicode.h"

#include <algorithm>
#include <iterator>

#include "platform/cp437.h"

namespace plat {

// On a return of 0 cp is left untouched, so a caller may read it only after a nonzero length.
size_t DecodeUtf8Strict(const uint8_t* p, size_t n, char32_t& cp) {
  if (n == 0) return 0;
  uint8_t b = p[0];
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  size_t len;
  uint8_t lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
  // C0 and C1 are left out because they could only start overlong forms of ASCII; 80 to BF are
  // continuation bytes.
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    if (b == 0xE0) lo = 0xA0;  // overlong
    if (b == 0xED) hi = 0x9F;  // surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  // The length test comes first, so p[1] is not read when the sequence is cut off.
  if (n < len || p[1] < lo || p[1] > hi) return 0;
  // The shift leaves the lead byte's payload bits: masks 1F, 0F and 07 for lengths 2, 3 and 4. For
  // E2 82 AC, c goes 0x2, 0x82, 0x20AC.
  char32_t c = b & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    c = (c << 6) | (p[k] & 0x3F);
  }
  cp = c;
  return len;
}

bool IsValidUtf8(std::string_view text) {
  auto p = reinterpret_cast<const uint8_t*>(text.data());
  size_t n = text.size(), i = 0;
  while (i < n) {
    // Runs of ASCII are the common case: eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t w = 0;
      // Built byte by byte, so p + i needs no alignment.
      for (int k = 0; k < 8; ++k) w |= static_cast<uint64_t>(p[i + k]) << (8 * k);
      // A set top bit means a non-ASCII byte somewhere in the eight; i stays at the block's start
      // and the code below takes over from there.
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    // The block loop can end exactly at n, for example with 8 ASCII bytes, and p[i] would then lie
    // past the end.
    if (i >= n) break;
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    char32_t cp;
    size_t len = DecodeUtf8Strict(p + i, n - i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

namespace {

struct Range {
  char32_t first, last;
};

// Zero-width: combining marks, joiners, variation selectors.
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2},
    {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670},
    {0x06D6, 0x06DC}, {0x06DF, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x0E31, 0x0E31},
    {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F},
    {0x202A, 0x202E}, {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
    {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

// Wide: the East Asian wide and fullwidth blocks and the emoji planes.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
    {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
    {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
    {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},
    {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
    {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},
    {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4}, {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF},
    {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251},
    {0x1F300, 0x1F320}, {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA},
    {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F43E}, {0x1F440, 0x1F440},
    {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E}, {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A},
    {0x1F595, 0x1F596}, {0x1F5A4, 0x1F5A4}, {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC},
    {0x1F6D0, 0x1F6D2}, {0x1F6D5, 0x1F6D7}, {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC}, {0x1F7E0, 0x1F7EB},
    {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD},
    {0x30000, 0x3FFFD},
};

template <size_t N>
bool InRanges(const Range (&table)[N], char32_t cp) {
  // Finds the first range starting after cp, so only the one before it can hold cp. For 0x05C0 in
  // kZeroWidth that is 0x05BF to 0x05BF, which ends too early: false.
  auto it = std::upper_bound(std::begin(table), std::end(table), cp,
                             [](char32_t c, const Range& r) { return c < r.first; });
  return it != std::begin(table) && cp <= std::prev(it)->last;
}

}  // namespace

int CharWidth(char32_t cp) {
  // Both tables start at 0x300 or later, so this shortcut changes no result; control characters
  // count as 1 too.
  if (cp < 0x300) return 1;
  if (InRanges(kZeroWidth, cp)) return 0;
  return InRanges(kWide, cp) ? 2 : 1;
}

std::string Utf8Of(char32_t cp) {
  std::string s;
  AppendUtf8(s, cp);
  return s;
}

namespace {
// Every stride-th code point from first to last folds by adding delta; stride must not be 0, as
// FoldCase divides by it. With first 0x100, stride 2 and delta 1, 0x100 would become 0x101 and
// 0x101 would stay.
struct FoldRun {
  char32_t first, last;
  uint8_t stride;
  int32_t delta;
};
constexpr FoldRun kFoldRuns[] = {
#include "platform/case_folding.inc"
};
}  // namespace

char32_t FoldCase(char32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z' ? cp + 32 : cp;
  auto it = std::upper_bound(std::begin(kFoldRuns), std::end(kFoldRuns), cp,
                             [](char32_t c, const FoldRun& r) { return c < r.first; });
  if (it == std::begin(kFoldRuns)) return cp;
  const FoldRun& r = *std::prev(it);
  // Past the run's end, or between two of its steps: the character folds to itself.
  if (cp > r.last || (cp - r.first) % r.stride != 0) return cp;
  // Signed arithmetic, because a fold can go down: the Kelvin sign 0x212A to k, 0x6B, is a delta
  // of -8383.
  return static_cast<char32_t>(static_cast<int32_t>(cp) + r.delta);
}

}  // namespace plat
