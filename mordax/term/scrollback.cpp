#include "mordax/term/scrollback.h"

#include <algorithm>
#include <cctype>

#include "platform/unicode.h"

void Scrollback::SetLimit(size_t limit) {
  limit_ = limit;
  while (lines_.size() > limit_) lines_.pop_front();
}

void Scrollback::Push(const plat::Cell* cells, int width) {
  if (limit_ == 0) return;
  int used = width;
  while (used > 0 && cells[used - 1] == plat::Cell{}) --used;
  if (lines_.size() == limit_) {
    // The oldest line's storage takes the new one: no allocation once full.
    std::vector<plat::Cell> reused = std::move(lines_.front());
    lines_.pop_front();
    reused.assign(cells, cells + used);
    lines_.push_back(std::move(reused));
    return;
  }
  lines_.emplace_back(cells, cells + used);
}

std::string Scrollback::Text(size_t i) const {
  std::string out;
  for (const plat::Cell& c : lines_[i])
    if (c.wide != plat::Cell::kWideRight) out += plat::Utf8Of(c.Glyph());
  return out;
}

long Scrollback::FindBack(std::string_view needle, size_t before) const {
  if (needle.empty()) return -1;
  auto blind = [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); };
  for (size_t i = std::min(before, lines_.size()); i-- > 0;) {
    const std::string text = Text(i);
    if (std::search(text.begin(), text.end(), needle.begin(), needle.end(), blind) != text.end())
      return static_cast<long>(i);
  }
  return -1;
}
