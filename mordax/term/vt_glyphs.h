// What the VT emulation needs to know of character sets and colours: the DEC
// line-drawing set, and the nearest of the 16 PC colours to an xterm
// 256-colour index or a true colour.
#pragma once
#include <cstdint>

// The character a 7-bit code shows in a designated set ('0' DEC line drawing,
// 'A' United Kingdom, 'B' ASCII).
char32_t CharsetGlyph(char set, char32_t c);
// xterm colour numbers 0..15 (8..15 bright).
int NearestPcColour256(int index);
int NearestPcColourRgb(int r, int g, int b);
