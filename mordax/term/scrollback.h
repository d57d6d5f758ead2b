// The lines the VT emulation's window scrolled off its top (and those a
// clear-screen pushed away), with their colours, newest last, up to a limit
// of lines: the oldest go first. A line keeps its cells up to its last one
// that is not a default blank, so memory follows what was shown.
#pragma once
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen.h"

class Scrollback {
 public:
  static constexpr size_t kDefaultLines = 10000;
  explicit Scrollback(size_t limit = kDefaultLines) : limit_(limit) {}

  void SetLimit(size_t limit);
  size_t Limit() const { return limit_; }
  void Push(const plat::Cell* cells, int width);
  void Clear() { lines_.clear(); }
  size_t Size() const { return lines_.size(); }
  // Line i, 0 the oldest.
  const std::vector<plat::Cell>& Line(size_t i) const { return lines_[i]; }
  // Line i's text in UTF-8.
  std::string Text(size_t i) const;
  // The newest line before `before` (counting from the oldest) holding needle,
  // case-blind; -1 when none.
  long FindBack(std::string_view needle, size_t before) const;

 private:
  size_t limit_;
  std::deque<std::vector<plat::Cell>> lines_;
};
