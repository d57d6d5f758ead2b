#include "mordax/xfer/zmodem_frame.h"

#include <cstring>
#include <initializer_list>

#include "mordax/xfer/protocol.h"
#include "mordax/comm/crc.h"

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr int kGarbageLimit = 1400;
constexpr int kCancelRun = 5;

uint8_t* PutHex(uint8_t v, uint8_t* out) {
  *out++ = static_cast<uint8_t>(kHexDigits[v >> 4]);
  *out++ = static_cast<uint8_t>(kHexDigits[v & 0x0F]);
  return out;
}

// Only lower-case digits are hexadecimal on a ZMODEM line; anything else counts as 0.
int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

constexpr bool IsFlowChar(uint8_t c) {
  c &= 0x7F;
  return c == kXon || c == kXoff;
}

// The bytes that end a plain run of subpacket data: ZDLE and the flow
// characters in either parity. One look-up a byte, for the data phase.
struct RunEnds {
  bool ends[256];
  constexpr RunEnds() : ends() {
    for (int c = 0; c < 256; ++c) ends[c] = c == ZDLE || IsFlowChar(static_cast<uint8_t>(c));
  }
};
constexpr RunEnds kRunEnds;

}  // namespace

int32_t ZHeaderPosition(const uint8_t header[4]) {
  return static_cast<int32_t>(static_cast<uint32_t>(header[0]) | static_cast<uint32_t>(header[1]) << 8 |
                              static_cast<uint32_t>(header[2]) << 16 | static_cast<uint32_t>(header[3]) << 24);
}

void ZSetHeaderPosition(uint8_t header[4], int32_t position) {
  auto v = static_cast<uint32_t>(position);
  for (int i = 0; i < 4; ++i) header[i] = static_cast<uint8_t>(v >> (8 * i));
}

// ---------------------------------------------------------------- encoder

ZmodemEncoder::ZmodemEncoder() { SetEscapeAll(false); }

void ZmodemEncoder::SetEscapeAll(bool on) {
  escapeAll_ = on;
  std::memset(escapeKind_, 0, sizeof escapeKind_);
  if (on)
    for (int c = 0; c < 256; ++c)
      if ((c & 0x60) == 0) escapeKind_[c] = 1;
  for (uint8_t c : {0x10, 0x11, 0x13, 0x18, 0x90, 0x91, 0x93}) escapeKind_[c] = 1;
  if (!on) escapeKind_[0x0D] = escapeKind_[0x8D] = 2;
}

uint8_t* ZmodemEncoder::Escape(const uint8_t* data, size_t count, uint8_t* out) {
  uint8_t last = lastSent;
  size_t i = 0;
  while (i < count) {
    // Most bytes go as they are: copy each run of them in one piece.
    size_t start = i;
    while (i < count && escapeKind_[data[i]] == 0) ++i;
    if (i > start) {
      std::memcpy(out, data + start, i - start);
      out += i - start;
      last = data[i - 1];
      if (i == count) break;
    }
    uint8_t c = data[i++];
    if (escapeKind_[c] == 2 && (last & 0x7F) != '@') {
      *out++ = c;
      last = c;
    } else {
      *out++ = ZDLE;
      last = c ^ 0x40;
      *out++ = last;
    }
  }
  lastSent = last;
  return out;
}

size_t ZmodemEncoder::EscapeBytes(const uint8_t* data, size_t count, uint8_t* out) {
  return static_cast<size_t>(Escape(data, count, out) - out);
}

size_t ZmodemEncoder::HexHeader(uint8_t type, const uint8_t header[4], uint8_t* out) {
  uint8_t* p = out;
  *p++ = ZPAD;
  *p++ = ZPAD;
  *p++ = ZDLE;
  *p++ = ZHEX;
  const uint8_t body[5] = {type, header[0], header[1], header[2], header[3]};
  for (uint8_t b : body) p = PutHex(b, p);
  uint16_t crc = ZCrc16Finish(ZCrc16Block(0, body, 5));
  p = PutHex(static_cast<uint8_t>(crc >> 8), p);
  p = PutHex(static_cast<uint8_t>(crc), p);
  *p++ = '\r';
  *p++ = 0x8A;  // line feed with the high bit: no echo turns it into a command
  if (type != ZFIN && type != ZACK) *p++ = kXon;
  lastSent = p[-1];
  return static_cast<size_t>(p - out);
}

size_t ZmodemEncoder::BinaryHeader(uint8_t type, const uint8_t header[4], bool crc32, uint8_t* out) {
  uint8_t* p = out;
  *p++ = ZPAD;
  *p++ = ZDLE;
  *p++ = crc32 ? ZBIN32 : ZBIN;
  lastSent = p[-1];
  uint8_t body[5] = {type, header[0], header[1], header[2], header[3]};
  p = Escape(body, 5, p);
  if (crc32) {
    uint32_t crc = ~ZCrc32Block(kZCrc32Start, body, 5);
    uint8_t check[4] = {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc >> 16),
                        static_cast<uint8_t>(crc >> 24)};
    p = Escape(check, 4, p);
  } else {
    uint16_t crc = ZCrc16Finish(ZCrc16Block(0, body, 5));
    uint8_t check[2] = {static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)};
    p = Escape(check, 2, p);
  }
  return static_cast<size_t>(p - out);
}

size_t ZmodemEncoder::Subpacket(const uint8_t* data, size_t count, uint8_t end, bool crc32, uint8_t* out) {
  uint8_t* p = Escape(data, count, out);
  *p++ = ZDLE;
  *p++ = end;
  lastSent = end;
  if (crc32) {
    uint32_t crc = ~UpdateCrc32(end, ZCrc32Block(kZCrc32Start, data, count));
    uint8_t check[4] = {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc >> 16),
                        static_cast<uint8_t>(crc >> 24)};
    p = Escape(check, 4, p);
  } else {
    uint16_t crc = ZCrc16Finish(UpdateCrc16(end, ZCrc16Block(0, data, count)));
    uint8_t check[2] = {static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)};
    p = Escape(check, 2, p);
  }
  if (end == ZCRCW) {
    *p++ = kXon;
    lastSent = kXon;
  }
  return static_cast<size_t>(p - out);
}

// ---------------------------------------------------------------- reader

ZmodemFrameReader::ZmodemFrameReader() = default;

void ZmodemFrameReader::ExpectHeader() {
  state_ = State::kSeekPad;
  cans_ = noise_ = 0;
  afterZdle_ = false;
  zdleRun_ = 0;
}

void ZmodemFrameReader::ExpectSubpacket(bool crc32, uint8_t* buffer, size_t maxLength) {
  state_ = State::kSubData;
  subCrc32_ = crc32;
  buffer_ = buffer;
  maxLength_ = maxLength;
  length_ = 0;
  end_ = 0;
  checkCount_ = 0;
  afterZdle_ = false;
  zdleRun_ = 0;
}

int32_t ZmodemFrameReader::Position() const { return ZHeaderPosition(header_); }

int ZmodemFrameReader::Unescape(uint8_t c, ZReadResult& result) {
  if (!afterZdle_) {
    if (c == ZDLE) {
      afterZdle_ = true;
      zdleRun_ = 1;
      return -1;
    }
    // A sender always escapes XON and XOFF; bare ones were put in by the link.
    if (IsFlowChar(c)) return -1;
    return c;
  }
  if (c == ZDLE) {
    if (++zdleRun_ >= kCancelRun) {
      result = ZReadResult::kCancelled;
      state_ = State::kDone;
      return -2;
    }
    return -1;
  }
  if (IsFlowChar(c)) return -1;
  afterZdle_ = false;
  switch (c) {
    case ZCRCE:
    case ZCRCG:
    case ZCRCQ:
    case ZCRCW:
      return 0x100 | c;
    case 'l':
      return 0x7F;
    case 'm':
      return 0xFF;
    default:
      return c ^ 0x40;
  }
}

bool ZmodemFrameReader::CheckHeader() {
  bool good;
  if (headerCrc32_) {
    good = ZCrc32Block(kZCrc32Start, raw_, 9) == kZCrc32Residue;
  } else {
    good = ZCrc16Finish(ZCrc16Block(0, raw_, 7)) == 0;
  }
  if (good) {
    type_ = raw_[0];
    std::memcpy(header_, raw_ + 1, 4);
  }
  return good;
}

bool ZmodemFrameReader::CheckSubpacket() {
  if (subCrc32_) {
    uint32_t crc = UpdateCrc32(end_, ZCrc32Block(kZCrc32Start, buffer_, length_));
    return ZCrc32Block(crc, check_, 4) == kZCrc32Residue;
  }
  uint16_t crc = UpdateCrc16(end_, ZCrc16Block(0, buffer_, length_));
  return ZCrc16Finish(ZCrc16Block(crc, check_, 2)) == 0;
}

ZReadResult ZmodemFrameReader::Flush() {
  if (state_ != State::kHexTrailer) return ZReadResult::kMore;
  state_ = State::kDone;
  return ZReadResult::kHeader;
}

size_t ZmodemFrameReader::Feed(const uint8_t* data, size_t count, ZReadResult& result) {
  result = ZReadResult::kMore;
  size_t i = 0;
  while (i < count) {
    uint8_t c = data[i];
    switch (state_) {
      case State::kDone:
        return i;

      case State::kSeekPad:
        ++i;
        if ((c & 0x7F) == ZPAD) {
          state_ = State::kPads;
          cans_ = 0;
        } else if (c == ZDLE) {
          if (++cans_ >= kCancelRun) {
            state_ = State::kDone;
            result = ZReadResult::kCancelled;
            return i;
          }
        } else {
          cans_ = 0;
          if (++noise_ > kGarbageLimit) {
            state_ = State::kDone;
            result = ZReadResult::kGarbage;
            return i;
          }
        }
        break;

      case State::kPads:
        ++i;
        c &= 0x7F;
        if (c == kXon || c == kXoff || c == ZPAD) break;
        state_ = c == ZDLE ? State::kFormat : State::kSeekPad;
        break;

      case State::kFormat:
        ++i;
        c &= 0x7F;
        rawCount_ = 0;
        afterZdle_ = false;
        zdleRun_ = 0;
        if (c == ZHEX) {
          headerHex_ = true;
          headerCrc32_ = false;
          digits_ = 0;
          std::memset(raw_, 0, sizeof raw_);
          state_ = State::kHexDigits;
        } else if (c == ZBIN || c == ZBIN32) {
          headerHex_ = false;
          headerCrc32_ = c == ZBIN32;
          rawNeeded_ = headerCrc32_ ? 9 : 7;
          state_ = State::kBinHeader;
        } else {
          state_ = State::kSeekPad;
        }
        break;

      case State::kHexDigits:
        ++i;
        raw_[digits_ / 2] = static_cast<uint8_t>(raw_[digits_ / 2] << 4 | HexValue(c & 0x7F));
        if (++digits_ == 14) {
          if (!CheckHeader()) {
            state_ = State::kDone;
            result = ZReadResult::kBadCheck;
            return i;
          }
          state_ = State::kHexTrailer;
          trailerStep_ = 0;
        }
        break;

      case State::kHexTrailer: {
        uint8_t c7 = c & 0x7F;
        if (trailerStep_ == 0 && c7 == '\r') {
          ++i;
          trailerStep_ = 1;
          break;
        }
        if (trailerStep_ <= 1 && c7 == '\n') {
          ++i;
          trailerStep_ = 2;
          if (type_ == ZFIN || type_ == ZACK) {
            state_ = State::kDone;
            result = ZReadResult::kHeader;
            return i;
          }
          break;
        }
        if (c == kXon) ++i;
        state_ = State::kDone;
        result = ZReadResult::kHeader;
        return i;
      }

      case State::kBinHeader: {
        ++i;
        int v = Unescape(c, result);
        if (v == -2) return i;
        if (v < 0) break;
        if (v & 0x100) {
          state_ = State::kDone;
          result = ZReadResult::kBadCheck;
          return i;
        }
        raw_[rawCount_++] = static_cast<uint8_t>(v);
        if (rawCount_ == rawNeeded_) {
          state_ = State::kDone;
          result = CheckHeader() ? ZReadResult::kHeader : ZReadResult::kBadCheck;
          return i;
        }
        break;
      }

      case State::kSubData: {
        // The bulk of a subpacket is plain bytes: copy them in one run.
        if (!afterZdle_) {
          size_t start = i;
          while (i < count && !kRunEnds.ends[data[i]]) ++i;
          size_t run = i - start;
          if (run) {
            if (length_ + run > maxLength_) {
              state_ = State::kDone;
              result = ZReadResult::kTooLong;
              return i;
            }
            std::memcpy(buffer_ + length_, data + start, run);
            length_ += run;
            continue;
          }
        }
        ++i;
        int v = Unescape(c, result);
        if (v == -2) return i;
        if (v < 0) break;
        if (v & 0x100) {
          end_ = static_cast<uint8_t>(v);
          checkCount_ = 0;
          state_ = State::kSubCheck;
          break;
        }
        if (length_ >= maxLength_) {
          state_ = State::kDone;
          result = ZReadResult::kTooLong;
          return i;
        }
        buffer_[length_++] = static_cast<uint8_t>(v);
        break;
      }

      case State::kSubCheck: {
        ++i;
        int v = Unescape(c, result);
        if (v == -2) return i;
        if (v < 0) break;
        if (v & 0x100) {
          state_ = State::kDone;
          result = ZReadResult::kBadCheck;
          return i;
        }
        check_[checkCount_++] = static_cast<uint8_t>(v);
        if (checkCount_ == (subCrc32_ ? 4 : 2)) {
          state_ = State::kDone;
          result = CheckSubpacket() ? ZReadResult::kSubpacket : ZReadResult::kBadCheck;
          return i;
        }
        break;
      }
    }
  }
  return i;
}
