#include "mordax/util/shannon_fano.h"

#include <algorithm>

namespace {

uint16_t Reverse16(uint16_t v) {
  v = uint16_t(((v >> 1) & 0x5555) | ((v & 0x5555) << 1));
  v = uint16_t(((v >> 2) & 0x3333) | ((v & 0x3333) << 2));
  v = uint16_t(((v >> 4) & 0x0F0F) | ((v & 0x0F0F) << 4));
  return uint16_t((v >> 8) | (v << 8));
}

// The search finds the shortest matching code, the first in sorted order
// among equal lengths; entries are walked in that order, so the first to
// claim a value of the leading bits is the one the search would find.
void BuildFastTable(SfTree& tree) {
  tree.fast_bits = std::min<int>(tree.max_length, kSfFastBits);
  const uint32_t size = 1u << tree.fast_bits;
  std::fill(tree.fast, tree.fast + size, 0);
  for (int i = 0; i < tree.count; ++i) {
    const SfEntry& e = tree.entry[i];
    // A code with bits beyond its length never matches.
    if (e.length > tree.fast_bits || (e.code >> e.length) != 0) continue;
    for (uint32_t v = e.code; v < size; v += 1u << e.length)
      if (tree.fast[v] == 0) tree.fast[v] = uint16_t(e.length << 8 | e.symbol);
  }
  // With every code within the table, a value no code matches gives symbol 0
  // after all max_length bits, as the search does.
  if (tree.max_length <= kSfFastBits)
    for (uint32_t v = 0; v < size; ++v)
      if (tree.fast[v] == 0) tree.fast[v] = uint16_t(tree.max_length << 8);
}

}  // namespace

bool ReadTree(ZipStream& in, SfTree& tree, int n) {
  tree.count = uint16_t(n);
  tree.max_length = 0;
  int k = int(in.ReadBits(8)) + 1;
  int symbol = 0;
  for (int i = 0; i < k; ++i) {
    uint32_t b = in.ReadBits(8);
    int run = int(b >> 4) + 1;
    uint8_t length = uint8_t((b & 0x0F) + 1);
    if (symbol + run > n) return false;
    for (int r = 0; r < run; ++r, ++symbol) tree.entry[symbol] = {0, uint8_t(symbol), length};
    tree.max_length = std::max<uint16_t>(tree.max_length, length);
  }
  if (symbol != n) return false;
  // Shortest codes first, equal lengths by symbol: the keys are unique, so
  // this is the one order every sort gives.
  std::sort(tree.entry, tree.entry + n, [](const SfEntry& a, const SfEntry& b) {
    return a.length != b.length ? a.length < b.length : a.symbol < b.symbol;
  });
  uint16_t code = 0, step = 0;
  uint8_t last_length = 0;
  for (int i = n - 1; i >= 0; --i) {
    code = uint16_t(code + step);
    if (tree.entry[i].length != last_length) {
      last_length = tree.entry[i].length;
      step = uint16_t(1u << (16 - last_length));
    }
    tree.entry[i].code = Reverse16(code);
  }
  BuildFastTable(tree);
  return true;
}

int SearchSymbol(ZipStream& in, const SfTree& tree) {
  uint32_t code = 0;
  int k = 0;
  int i = 0;
  const int n = tree.count;
  for (;;) {
    code |= in.ReadBits(1) << k;
    ++k;
    while (i < n && tree.entry[i].length < k) ++i;
    if (i == n) return 0;
    for (; i < n && tree.entry[i].length == k; ++i)
      if (tree.entry[i].code == code) return tree.entry[i].symbol;
    if (i == n) return 0;
  }
}
