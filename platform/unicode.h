// Unicode text as the screen and the editor see it: strict UTF-8 decoding
// (no overlong forms, no surrogates, nothing past U+10FFFF), how many
// screen cells a character takes and case folding.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

// The length (1 to 4) of the well-formed UTF-8 sequence at p, with its code
// point; 0 when the bytes there are not one (a stray or cut-off byte).
size_t DecodeUtf8Strict(const uint8_t* p, size_t n, char32_t& cp);
// True when every byte of the text belongs to a well-formed sequence.
bool IsValidUtf8(std::string_view text);
// Cells a character takes on a terminal: 2 for the wide East Asian forms and
// emoji, 0 for combining marks and other zero-width characters, else 1.
int CharWidth(char32_t cp);
// The UTF-8 bytes of one code point.
std::string Utf8Of(char32_t cp);
// Unicode's simple case folding: the one character a letter of any case
// compares as (K and k as k, Ö and ö as ö, the Kelvin sign as k too).
char32_t FoldCase(char32_t cp);

}  // namespace plat
