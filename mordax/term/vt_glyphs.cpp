#include "mordax/term/vt_glyphs.h"

namespace {

// DEC special graphics, codes 0x5F to 0x7E.
constexpr char32_t kLineDrawing[32] = {
    0x00A0, 0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0,  // _ ` a b c d e f
    0x00B1, 0x2424, 0x240B, 0x2518, 0x2510, 0x250C, 0x2514, 0x253C,  // g h i j k l m n
    0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C, 0x2524, 0x2534,  // o p q r s t u v
    0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7,  // w x y z { | } ~
};

struct Rgb {
  int r, g, b;
};
// The 16 colours as xterm shows them: the host picked its colours from these.
constexpr Rgb kPalette16[16] = {
    {0, 0, 0},       {205, 0, 0},     {0, 205, 0},   {205, 205, 0},   {0, 0, 238},   {205, 0, 205},
    {0, 205, 205},   {229, 229, 229}, {127, 127, 127}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
    {92, 92, 255},   {255, 0, 255},   {0, 255, 255}, {255, 255, 255},
};

}  // namespace

char32_t CharsetGlyph(char set, char32_t c) {
  if (set == '0' && c >= 0x5F && c <= 0x7E) return kLineDrawing[c - 0x5F];
  if (set == 'A' && c == '#') return 0x00A3;
  return c;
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
