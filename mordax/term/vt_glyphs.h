// What the VT emulation needs to know of characters and colours: the DEC
// line-drawing set, how many cells a character takes, the cell a character
// becomes on the PC screen, and the nearest of the 16 PC colours to an xterm
// 256-colour index or a true colour.
#pragma once
#include <cstdint>

// The character a 7-bit code shows in a designated set ('0' DEC line drawing,
// 'A' United Kingdom, 'B' ASCII).
char32_t CharsetGlyph(char set, char32_t c);
// 0 for combining marks and other zero-width characters, 2 for East Asian
// wide ones, else 1.
int GlyphWidth(char32_t c);
// The CP437 byte a character is shown as: its own glyph where CP437 has it, a
// close one for the line-drawing pieces it lacks, else a visible stand-in.
uint8_t CellChar(char32_t c);
// xterm colour numbers 0..15 (8..15 bright).
int NearestPcColour256(int index);
int NearestPcColourRgb(int r, int g, int b);
