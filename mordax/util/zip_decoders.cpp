// The PKZIP 1.x decoders: shrink (method 1), reduce (2 to 5), implode (6),
// whose trees are in shannon_fano.cpp, and the choice among them and Deflate
// (zip_inflate.cpp) by method. Each table has exactly the size the
// method needs; a stream that would reach outside one breaks the format and
// ends the member's decoding at that point.
#include <algorithm>
#include <memory>
#include <new>

#include "mordax/comm/status.h"
#include "mordax/util/shannon_fano.h"
#include "mordax/util/zip_stream.h"

namespace {

// ---- shrink ----------------------------------------------------------------

constexpr int kMaxCodes = 8192;
constexpr uint16_t kControlCode = 256;
constexpr uint16_t kFirstFree = 257;
constexpr uint16_t kFree = 0xFFFF;
constexpr uint16_t kMark = 0x8000;
constexpr int kMaxCodeSize = 13;

struct ShrinkTables {
  uint16_t prefix[kMaxCodes + 1];
  uint8_t suffix[kMaxCodes + 1];
  uint8_t stack[kMaxCodes + 1];
};

// Frees every leaf: every code that is nobody's prefix. Returns the new next
// free code. The whole table is swept, so that no code left in use can keep a
// freed code as its prefix.
uint16_t PartialClear(ShrinkTables& t) {
  for (int c = kFirstFree; c < kMaxCodes; ++c)
    if (t.prefix[c] != kFree) t.prefix[c] |= kMark;
  for (int c = kFirstFree; c < kMaxCodes; ++c) {
    if (t.prefix[c] == kFree) continue;
    uint16_t p = t.prefix[c] & ~kMark;
    if (p >= kFirstFree && t.prefix[p] != kFree) t.prefix[p] &= ~kMark;
  }
  for (int c = kFirstFree; c < kMaxCodes; ++c)
    if (t.prefix[c] != kFree && (t.prefix[c] & kMark)) t.prefix[c] = kFree;
  int next = kFirstFree;
  while (next < kMaxCodes && t.prefix[next] != kFree) ++next;
  return uint16_t(next);
}

}  // namespace

void ZipStream::Unshrink() {
  std::unique_ptr<ShrinkTables> t(new (std::nothrow) ShrinkTables);
  if (!t) {
    status = ecOutOfMemory;
    return;
  }
  std::fill(std::begin(t->prefix), std::end(t->prefix), kFree);
  for (int c = 255; c >= 0; --c) {
    t->prefix[c] = 0;
    t->suffix[c] = uint8_t(c);
  }
  int code_size = 9;
  uint16_t old = uint16_t(ReadBits(code_size));
  if (end_of_input()) return;
  if (old > 255) {  // the first code must be a plain byte
    Reject();
    return;
  }
  PutByte(uint8_t(old));
  uint8_t final = uint8_t(old);
  uint16_t next_free = kFirstFree;

  for (;;) {
    uint16_t code = uint16_t(ReadBits(code_size));
    while (code == kControlCode && !end_of_input()) {
      uint32_t sub = ReadBits(code_size);
      if (sub == 1) {
        if (++code_size > kMaxCodeSize) {
          Reject();
          return;
        }
      } else if (sub == 2) {
        next_free = PartialClear(*t);
      }
      code = uint16_t(ReadBits(code_size));
    }
    if (end_of_input()) return;

    uint16_t in = code;
    size_t sp = 0;
    if (t->prefix[code] == kFree) {
      // KwKwK: only the code about to be defined may be used before it is.
      if (code != next_free) {
        Reject();
        return;
      }
      t->stack[sp++] = final;
      code = old;
    }
    while (code > kControlCode) {
      if (code >= kMaxCodes || sp == sizeof t->stack - 1) {
        Reject();
        return;
      }
      t->stack[sp++] = t->suffix[code];
      code = t->prefix[code];
    }
    final = t->suffix[code];
    t->stack[sp++] = final;  // room is left: the walk stops one short of the end
    PutReversed(t->stack, sp);

    if (next_free < kMaxCodes) {
      t->prefix[next_free] = old;
      t->suffix[next_free] = final;
      while (next_free < kMaxCodes && t->prefix[next_free] != kFree) ++next_free;
    }
    old = in;
  }
}

void ZipStream::Unreduce(int factor) {
  static constexpr uint8_t kLengthMask[5] = {0, 0x7F, 0x3F, 0x1F, 0x0F};
  static constexpr uint8_t kIndexBits[33] = {0, 1, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4,
                                             5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5};
  constexpr int kMaxFollowers = 32;
  using FollowerSets = uint8_t[256][kMaxFollowers + 1];
  std::unique_ptr<FollowerSets> sets(new (std::nothrow) FollowerSets[1]());
  if (!sets) {
    status = ecOutOfMemory;
    return;
  }
  auto& set = *sets;
  const uint8_t mask = kLengthMask[factor];
  for (int s = 255; s >= 0; --s) {
    uint32_t n = ReadBits(6);
    if (n > kMaxFollowers) {
      Reject();
      return;
    }
    set[s][0] = uint8_t(n);
    for (uint32_t i = 1; i <= n; ++i) set[s][i] = uint8_t(ReadBits(8));
  }

  uint8_t last = 0;
  int state = 0;
  uint32_t length = 0;
  uint8_t v = 0;
  while (!end_of_input() && bytes_written() < uncompressed_size()) {
    uint8_t c;
    const uint8_t* followers = set[last];
    if (followers[0] == 0 || ReadBits(1) == 1)
      c = uint8_t(ReadBits(8));
    else
      c = followers[1 + ReadBits(kIndexBits[followers[0]])];
    if (end_of_input()) break;
    last = c;
    switch (state) {
      case 0:
        if (c == 144)
          state = 1;
        else
          PutByte(c);
        break;
      case 1:
        if (c == 0) {
          PutByte(144);
          state = 0;
        } else {
          v = c;
          length = v & mask;
          state = length == mask ? 2 : 3;
        }
        break;
      case 2:
        length += c;
        state = 3;
        break;
      case 3: {
        uint32_t distance = (uint32_t(v >> (8 - factor)) << 8) + c + 1;
        CopyMatch(distance, length + 3);
        state = 0;
        break;
      }
    }
  }
}

namespace {

struct ExplodeTables {
  SfTree literal, length, distance;
};

}  // namespace

void ZipStream::Explode(uint16_t flags) {
  const int low_bits = (flags & 0x02) ? 7 : 6;
  const bool has_literal_tree = (flags & 0x04) != 0;
  const uint32_t min_match = has_literal_tree ? 3 : 2;
  std::unique_ptr<ExplodeTables> t(new (std::nothrow) ExplodeTables);
  if (!t) {
    status = ecOutOfMemory;
    return;
  }
  if ((has_literal_tree && !ReadTree(*this, t->literal, 256)) || !ReadTree(*this, t->length, 64) ||
      !ReadTree(*this, t->distance, 64)) {
    Reject();
    return;
  }
  while (!end_of_input() && bytes_written() < uncompressed_size()) {
    if (ReadBits(1) == 1) {
      PutByte(uint8_t(has_literal_tree ? DecodeSymbol(*this, t->literal) : ReadBits(8)));
    } else {
      uint32_t low = ReadBits(low_bits);
      uint32_t high = uint32_t(DecodeSymbol(*this, t->distance));
      uint32_t length = uint32_t(DecodeSymbol(*this, t->length));
      if (length == 63) length += ReadBits(8);
      length += min_match;
      CopyMatch(((high << low_bits) | low) + 1, length);
    }
  }
}

bool ZipStream::KnownMethod(uint16_t method) { return method <= 6 || method == 8; }

void ZipStream::Decode(uint16_t method, uint16_t flags) {
  switch (method) {
    case 0: Unstore(); break;
    case 1: Unshrink(); break;
    case 2: case 3: case 4: case 5: Unreduce(method - 1); break;
    case 6: Explode(flags); break;
    case 8: Inflate(); break;
    default: return;
  }
  if (out_pos_ > 0) Flush(out_pos_);
}
