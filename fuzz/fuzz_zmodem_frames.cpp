// The ZMODEM frame reader on a stranger's bytes, as the receiver drives it
// (a header, then the subpackets its type brings), and the encoder's output
// read back: whatever is encoded must decode to the same header and data.
#include <cstring>
#include <vector>

#include "mordax/xfer/zmodem_frame.h"

namespace {

bool CarriesData(uint8_t type) { return type == ZFILE || type == ZDATA || type == ZSINIT || type == ZCOMMAND; }

void ReadStream(const uint8_t* data, size_t size, bool crc32, size_t maxLength) {
  std::vector<uint8_t> buffer(maxLength);
  ZmodemFrameReader r;
  r.ExpectHeader();
  size_t pos = 0;
  while (pos < size) {
    ZReadResult result = ZReadResult::kMore;
    size_t used = r.Feed(data + pos, size - pos, result);
    if (used == 0 && result == ZReadResult::kMore) break;
    pos += used;
    switch (result) {
      case ZReadResult::kMore: break;
      case ZReadResult::kHeader:
        if (CarriesData(r.Type())) r.ExpectSubpacket(crc32, buffer.data(), maxLength);
        else r.ExpectHeader();
        break;
      case ZReadResult::kSubpacket:
        if (r.Length() > maxLength) __builtin_trap();
        if (r.End() == ZCRCE || r.End() == ZCRCW) r.ExpectHeader();
        else r.ExpectSubpacket(crc32, buffer.data(), maxLength);
        break;
      default: r.ExpectHeader(); break;
    }
  }
  if (r.HoldingHeader()) r.Flush();
}

void RoundTrip(const uint8_t* data, size_t size, bool crc32, bool escapeAll) {
  if (size < 5) return;
  ZmodemEncoder enc;
  enc.SetEscapeAll(escapeAll);
  std::vector<uint8_t> out(64 + 2 * size + 16);
  size_t n = enc.BinaryHeader(data[0], data + 1, crc32, out.data());
  size_t count = std::min<size_t>(size - 5, 1024);
  n += enc.Subpacket(data + 5, count, ZCRCW, crc32, out.data() + n);
  ZmodemFrameReader r;
  r.ExpectHeader();
  ZReadResult result = ZReadResult::kMore;
  size_t used = r.Feed(out.data(), n, result);
  if (result != ZReadResult::kHeader || r.Type() != data[0] || std::memcmp(r.Header(), data + 1, 4) != 0)
    __builtin_trap();
  std::vector<uint8_t> buffer(1024);
  r.ExpectSubpacket(crc32, buffer.data(), buffer.size());
  r.Feed(out.data() + used, n - used, result);
  if (result != ZReadResult::kSubpacket || r.End() != ZCRCW || r.Length() != count ||
      std::memcmp(buffer.data(), data + 5, count) != 0)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  bool crc32 = data[0] & 1;
  size_t maxLength = size_t(256) << ((data[0] >> 1) & 3);
  ReadStream(data + 1, size - 1, crc32, maxLength);
  RoundTrip(data + 1, size - 1, crc32, data[0] & 0x80);
  return 0;
}
