// One member's decoding state: the bit reader over the compressed bytes and the
// 8193-byte output buffer, which is also the decoders' history window. The
// reader derives from it to read the archive and write the output file; tests
// and fuzz targets derive from it to decode from and into memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "mordax/comm/crc.h"

class ZipStream {
 public:
  static constexpr size_t kInputSize = 4096;
  static constexpr size_t kOutputSize = 8193;  // covers the largest distance, 8192
  static constexpr size_t kStoredBlock = size_t(256) << 10;  // a stored member's copy

  ZipStream() = default;
  virtual ~ZipStream() = default;
  ZipStream(const ZipStream&) = delete;
  ZipStream& operator=(const ZipStream&) = delete;

  // Sets up a member: compressed and uncompressed sizes; allocates the two
  // buffers. False (status 8) when memory is lacking.
  bool Begin(uint64_t compressed_size, uint64_t uncompressed_size);
  // Frees the buffers.
  void End();

  // Whether Decode knows the method: 0 to 6, and 8 (Deflate).
  static bool KnownMethod(uint16_t method);
  // Runs the decoder of a known method; the output buffer is flushed at the end.
  void Decode(uint16_t method, uint16_t flags);

  // The next n (1 to 16) bits, least significant first. Bits past the end of the
  // compressed data read as 0 and set the end-of-input flag.
  uint32_t ReadBits(int n) {
    uint32_t v = PeekBits(n);
    SkipBits(n);
    return v;
  }
  // The next n (1 to 16) bits without taking them; looking past the end of the
  // data does not set the flag, only taking those bits does.
  uint32_t PeekBits(int n) {
    while (bit_count_ < n) {
      bit_buffer_ |= uint32_t(NextByte()) << bit_count_;
      bit_count_ += 8;
    }
    return bit_buffer_ & ((1u << n) - 1);
  }
  // Takes n bits already looked at.
  void SkipBits(int n) {
    bit_buffer_ >>= n;
    bit_count_ -= n;
    if (bit_count_ < phantom_bits_) {
      end_of_input_ = true;
      phantom_bits_ = bit_count_;
    }
  }

  // Puts one output byte; a full buffer is flushed.
  void PutByte(uint8_t b) {
    out_[out_pos_] = b;
    ++bytes_written_;
    if (out_pos_ == kOutputSize - 1)
      Flush(kOutputSize);
    else
      ++out_pos_;
  }

  // Puts the n bytes of a string held backwards (last byte first), as the
  // shrink decoder collects them.
  void PutReversed(const uint8_t* backwards, size_t n) {
    if (out_pos_ + n < kOutputSize - 1) {
      uint8_t* out = out_.get() + out_pos_;
      for (size_t i = 0; i < n; ++i) out[i] = backwards[n - 1 - i];
      out_pos_ += n;
      bytes_written_ += n;
      return;
    }
    while (n > 0) PutByte(backwards[--n]);
  }

  // Copies a match of length bytes from distance back (1 to 8192); bytes before
  // the start of the member are zeros. One by one, so a match may overlap itself.
  void CopyMatch(uint32_t distance, uint32_t length);

  void Unstore();
  void Unshrink();
  void Unreduce(int factor);
  void Explode(uint16_t flags);
  // Deflate, through zlib; its output goes out in blocks of its own, never
  // past the uncompressed size.
  void Inflate();

  // True when the decoder met data that breaks the method's format.
  bool broken() const { return broken_; }
  bool end_of_input() const { return end_of_input_; }
  uint64_t bytes_written() const { return bytes_written_; }
  uint64_t uncompressed_size() const { return uncompressed_size_; }
  uint32_t crc() const { return ~crc_; }  // of everything flushed so far
  uint16_t status = 0;

 protected:
  // Reads up to n compressed bytes into buf. Returns the count (0 at the end of
  // the data) or -1 with the status set.
  virtual long ReadInput(uint8_t* buf, size_t n) = 0;
  // Writes output bytes; returns 0 or a status code.
  virtual uint16_t WriteOutput(const uint8_t* buf, size_t n) = 0;
  // Called after each written block; false stops the member (status 2926).
  virtual bool Progress() { return true; }

  // Ends decoding at the next input byte asked for.
  void StopInput() {
    remaining_ = 0;
    in_pos_ = in_count_ = 0;
  }
  // The stream broke the format's limits: nothing more is decoded.
  void Reject() {
    broken_ = true;
    StopInput();
  }

 private:
  uint8_t NextByte() {
    if (in_pos_ < in_count_) return in_[in_pos_++];
    return RefillByte();
  }
  // A byte from the next input block; past the end a zero byte whose bits
  // count as phantom ones.
  uint8_t RefillByte();
  void Flush(size_t count);
  // Checks, writes and reports decoded bytes, which bytes_written already
  // counts; the progress hook hears once for each progress_step bytes (and
  // the rest). False (the status set and the input stopped) when the write
  // fails or the progress hook says stop.
  bool Deliver(const uint8_t* data, size_t count, size_t progress_step = SIZE_MAX);

  std::unique_ptr<uint8_t[]> in_, out_;
  size_t in_pos_ = 0, in_count_ = 0;
  uint64_t remaining_ = 0;
  uint32_t bit_buffer_ = 0;
  int bit_count_ = 0;
  int phantom_bits_ = 0;  // the top bits of the buffer that lie past the end
  bool end_of_input_ = false;
  bool broken_ = false;
  uint64_t bytes_written_ = 0;
  uint64_t uncompressed_size_ = 0;
  size_t out_pos_ = 0;
  uint32_t crc_ = kZCrc32Start;
};
