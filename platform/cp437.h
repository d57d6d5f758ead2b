// Code page 437, the PC's character set, and Unicode.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

// The glyph a CP437 byte shows on the PC screen, control range included
// (1 is a smiling face, 0x1A an arrow, 0x7F a house); 0 shows as a blank.
char32_t Cp437ToUnicode(uint8_t ch);
// The CP437 byte of a Unicode character, or -1. ASCII maps to itself; of the
// glyph-only code points (control range, 0x7F) only those that are not ASCII
// characters map back.
int UnicodeToCp437(char32_t cp);

// Whole strings: every byte as its glyph in UTF-8; and back, with '?' for
// characters CP437 does not have.
std::string Cp437ToUtf8(std::string_view cp437);
std::string Utf8ToCp437(std::string_view utf8);
// The length of the UTF-8 sequence a lead byte starts (0 for a byte that
// cannot start one), and the code point of a whole sequence (false when a
// continuation byte is wrong, or for an overlong form, a surrogate or a code
// point past U+10FFFF).
int Utf8Length(uint8_t lead);
bool DecodeUtf8(std::string_view seq, char32_t& cp);
// Appends the UTF-8 form of a code point.
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace plat
