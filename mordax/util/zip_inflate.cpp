// Deflate (method 8) through zlib's raw inflate. The history window is
// zlib's own; decoded bytes go out in blocks of 64 KiB, each one checked,
// written and reported like a flushed block of the older methods.
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <new>

#include "mordax/comm/status.h"
#include "mordax/util/zip_stream.h"

namespace {

constexpr size_t kInflateBlock = size_t(64) << 10;

struct Inflater {
  z_stream z{};
  bool ready = false;
  Inflater() { ready = inflateInit2(&z, -MAX_WBITS) == Z_OK; }
  ~Inflater() {
    if (ready) inflateEnd(&z);
  }
};

}  // namespace

void ZipStream::Inflate() {
  end_of_input_ = true;
  std::unique_ptr<uint8_t[]> in(new (std::nothrow) uint8_t[kInflateBlock]);
  std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[kInflateBlock]);
  Inflater inflater;
  if (!in || !out || !inflater.ready) {
    status = ecOutOfMemory;
    return;
  }
  z_stream& z = inflater.z;
  for (bool done = false; !done && status == 0;) {
    // Fill a whole block (all but the last), so the dots come one a block.
    z.next_out = out.get();
    z.avail_out = uInt(kInflateBlock);
    while (z.avail_out > 0) {
      if (z.avail_in == 0) {
        if (remaining_ == 0) {
          broken_ = done = true;  // the data ends before the stream does
          break;
        }
        size_t n = size_t(std::min<uint64_t>(remaining_, kInflateBlock));
        if (ReadInput(in.get(), n) != long(n)) {
          if (status == 0) status = ecReadBeyondEof;
          return;
        }
        remaining_ -= n;
        z.next_in = in.get();
        z.avail_in = uInt(n);
      }
      int rc = inflate(&z, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        done = true;
        break;
      }
      if (rc == Z_MEM_ERROR) {
        status = ecOutOfMemory;
        return;
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR) {  // damaged data
        broken_ = done = true;
        break;
      }
    }
    size_t got = kInflateBlock - z.avail_out;
    // Never more than the directory says: a stream that would go on is broken
    // and fails its CRC, without filling the disk first.
    if (got > uncompressed_size_ - bytes_written_) {
      got = size_t(uncompressed_size_ - bytes_written_);
      broken_ = done = true;
    }
    if (got > 0) {
      bytes_written_ += got;
      if (!Deliver(out.get(), got)) return;
    }
  }
}
