#include "mordax/term/vt_glyphs.h"

#include <iterator>

#include "platform/cp437.h"

namespace {

// DEC special graphics, codes 0x5F to 0x7E.
constexpr char32_t kLineDrawing[32] = {
    0x00A0, 0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0,  // _ ` a b c d e f
    0x00B1, 0x2424, 0x240B, 0x2518, 0x2510, 0x250C, 0x2514, 0x253C,  // g h i j k l m n
    0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C, 0x2524, 0x2534,  // o p q r s t u v
    0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7,  // w x y z { | } ~
};

// Characters CP437 lacks, shown as the nearest glyph it has.
struct Substitute {
  char32_t cp;
  uint8_t ch;
};
constexpr Substitute kSubstitutes[] = {
    {0x00A0, ' '},  {0x25C6, 0x04}, {0x2409, 0xB1}, {0x240C, 0xB1}, {0x240D, 0xB1}, {0x240A, 0xB1},
    {0x2424, 0xB1}, {0x240B, 0xB1}, {0x23BA, 0xC4}, {0x23BB, 0xC4}, {0x23BC, 0xC4}, {0x23BD, '_'},
    {0x2260, 0xD8}, {0x2018, '\''}, {0x2019, '\''}, {0x201C, '"'},  {0x201D, '"'},  {0x2013, '-'},
    {0x2014, '-'},  {0x2026, 0xFA}, {0x2022, 0xF9}, {0x25CF, 0x07}, {0x2190, 0x1B}, {0x2191, 0x18},
    {0x2192, 0x1A}, {0x2193, 0x19}, {0x2500, 0xC4}, {0x2502, 0xB3}, {0x256D, 0xDA}, {0x256E, 0xBF},
    {0x256F, 0xD9}, {0x2570, 0xC0}, {0x2501, 0xCD}, {0x2503, 0xBA}, {0x250F, 0xC9}, {0x2513, 0xBB},
    {0x2517, 0xC8}, {0x251B, 0xBC}, {0x2714, 0xFB}, {0x00D7, 'x'},
};

// A character CP437 cannot show at all.
constexpr uint8_t kStandIn = 0xFE;  // a small square

struct Rgb {
  int r, g, b;
};
// The 16 colours as xterm shows them: the host picked its colours from these.
constexpr Rgb kPalette16[16] = {
    {0, 0, 0},       {205, 0, 0},     {0, 205, 0},   {205, 205, 0},   {0, 0, 238},   {205, 0, 205},
    {0, 205, 205},   {229, 229, 229}, {127, 127, 127}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
    {92, 92, 255},   {255, 0, 255},   {0, 255, 255}, {255, 255, 255},
};

struct Range {
  char32_t first, last;
};
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xA960, 0xA97F},
    {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF},
};

bool InRanges(char32_t c, const Range* ranges, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (c >= ranges[i].first && c <= ranges[i].last) return true;
  return false;
}

}  // namespace

char32_t CharsetGlyph(char set, char32_t c) {
  if (set == '0' && c >= 0x5F && c <= 0x7E) return kLineDrawing[c - 0x5F];
  if (set == 'A' && c == '#') return 0x00A3;
  return c;
}

int GlyphWidth(char32_t c) {
  if (c < 0x300) return 1;
  if (InRanges(c, kZeroWidth, std::size(kZeroWidth))) return 0;
  return InRanges(c, kWide, std::size(kWide)) ? 2 : 1;
}

uint8_t CellChar(char32_t c) {
  if (c >= 0x20 && c < 0x7F) return static_cast<uint8_t>(c);
  int ch = plat::UnicodeToCp437(c);
  // Code points below 0x20 and DEL are controls here, never the PC's glyphs for them.
  if (ch >= 0 && c >= 0x20) return static_cast<uint8_t>(ch);
  for (const Substitute& s : kSubstitutes)
    if (s.cp == c) return s.ch;
  return kStandIn;
}

int NearestPcColourRgb(int r, int g, int b) {
  int best = 0;
  long best_distance = -1;
  for (int i = 0; i < 16; ++i) {
    // Weighted as the eye weighs the three.
    long dr = r - kPalette16[i].r, dg = g - kPalette16[i].g, db = b - kPalette16[i].b;
    long d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
    if (best_distance < 0 || d < best_distance) best = i, best_distance = d;
  }
  return best;
}

int NearestPcColour256(int index) {
  if (index < 0 || index > 255) return 7;
  if (index < 16) return index;
  if (index >= 232) {
    int level = 8 + (index - 232) * 10;
    return NearestPcColourRgb(level, level, level);
  }
  constexpr int kSteps[6] = {0, 95, 135, 175, 215, 255};
  int i = index - 16;
  return NearestPcColourRgb(kSteps[i / 36], kSteps[(i / 6) % 6], kSteps[i % 6]);
}
