#include "mordax/ui/support.h"

#include <cctype>
#include <cstdio>

#include "platform/dosfs.h"

bool FileExists(const std::string& name) { return !name.empty() && plat::dos::Exists(name); }

bool HasWildcards(std::string_view name) { return plat::dos::HasWildcards(name); }

std::string NumberOrBlank(int32_t n) { return n == 0 ? std::string() : std::to_string(n); }

std::string DurationText(int32_t seconds) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%d:%02d", seconds / 60, seconds % 60);
  return buf;
}

std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(' ');
  return std::string(s.substr(b, e - b + 1));
}

std::string PadRight(std::string_view s, size_t width) {
  std::string out(s);
  if (out.size() < width) out.resize(width, ' ');
  return out;
}

std::string UpperCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string DefaultExtension(std::string_view name, std::string_view ext) {
  size_t file_start = name.find_last_of("/\\:");
  file_start = file_start == std::string_view::npos ? 0 : file_start + 1;
  if (name.find('.', file_start) != std::string_view::npos) return std::string(name);
  return std::string(name) + "." + std::string(ext);
}

std::string HexWord(uint16_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", v);
  return buf;
}
