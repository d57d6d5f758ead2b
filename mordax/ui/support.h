// Small support routines and the toolkit's string helpers.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// True when the name's attributes can be read (a directory counts).
bool FileExists(const std::string& name);
bool HasWildcards(std::string_view name);
// The decimal text of n, or an empty text for 0.
std::string NumberOrBlank(int32_t n);
// Minutes and two-digit seconds: 125 gives "2:05".
std::string DurationText(int32_t seconds);

std::string Trim(std::string_view s);
std::string PadRight(std::string_view s, size_t width);
std::string UpperCase(std::string_view s);
// Adds ".ext" when the file part of name has no extension.
std::string DefaultExtension(std::string_view name, std::string_view ext);
std::string HexWord(uint16_t v);  // four upper-case hexadecimal digits
