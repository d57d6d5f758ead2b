// The Shannon-Fano trees of the implode method: read from the stream as runs
// of bit lengths, codes given by length and symbol order, and symbols decoded
// from the bits as they come.
#pragma once
#include <cstdint>

#include "mordax/util/zip_stream.h"

struct SfEntry {
  uint16_t code;  // bit-reversed, so it compares with bits as they are read
  uint8_t symbol;
  uint8_t length;
};

constexpr int kSfFastBits = 11;

struct SfTree {
  uint16_t count = 0;
  uint16_t max_length = 0;
  SfEntry entry[256];  // sorted by length, then symbol
  // What SearchSymbol gives for each value of the next fast_bits bits: the
  // symbol and the bits it takes (length << 8 | symbol), or 0 when the search
  // needs more bits than that.
  int fast_bits = 0;
  uint16_t fast[1 << kSfFastBits];
};

// Reads one tree of n (at most 256) symbols and gives every symbol its code.
// False when the bit lengths given do not cover the n symbols exactly.
bool ReadTree(ZipStream& in, SfTree& tree, int n);
// One symbol, a bit at a time against the entries sorted by length: the
// shortest code that matches, the first of its length; 0 when none does.
int SearchSymbol(ZipStream& in, const SfTree& tree);
// The same symbol, the same bits taken: the leading bits through the table,
// the search for longer codes.
inline int DecodeSymbol(ZipStream& in, const SfTree& tree) {
  if (uint16_t hit = tree.fast[in.PeekBits(tree.fast_bits)]; hit != 0) {
    in.SkipBits(hit >> 8);
    return hit & 0xFF;
  }
  return SearchSymbol(in, tree);
}
