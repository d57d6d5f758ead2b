#include "mordax/dial/dial_env.h"

#include <charconv>

DialHooks DialEnv;
std::string LastScriptName;

bool ReadNumber(std::string_view text, int32_t& n) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (first != last && *first == '+') ++first;
  if (first == last) return false;
  auto [end, ec] = std::from_chars(first, last, n);
  return ec == std::errc() && end == last;
}
