#include "mordax/xfer/received_name.h"

namespace {
constexpr size_t kMaxName = 79;
}

std::string PlainReceivedName(std::string_view senderName) {
  size_t cut = senderName.find_last_of("/\\:");
  std::string_view last = cut == std::string_view::npos ? senderName : senderName.substr(cut + 1);
  std::string name;
  for (char ch : last) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) continue;
    name.push_back(ch);
  }
  // Blanks at either end are invisible in a listing and awkward to type.
  while (!name.empty() && name.back() == ' ') name.pop_back();
  while (!name.empty() && name.front() == ' ') name.erase(name.begin());
  if (name.empty() || name == "." || name == "..") return "NONAME";
  if (name.size() > kMaxName) {
    size_t dot = name.rfind('.');
    std::string ext = (dot != std::string::npos && name.size() - dot <= 16) ? name.substr(dot) : "";
    name = name.substr(0, kMaxName - ext.size()) + ext;
  }
  return name;
}
