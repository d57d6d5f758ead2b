#include "mordax/util/zip_stream.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "mordax/comm/status.h"

bool ZipStream::Begin(uint64_t compressed_size, uint64_t uncompressed_size) {
  status = 0;
  in_pos_ = in_count_ = 0;
  remaining_ = compressed_size;
  bit_buffer_ = 0;
  bit_count_ = 0;
  phantom_bits_ = 0;
  end_of_input_ = false;
  broken_ = false;
  bytes_written_ = 0;
  uncompressed_size_ = uncompressed_size;
  out_pos_ = 0;
  crc_ = kZCrc32Start;
  out_.reset(new (std::nothrow) uint8_t[kOutputSize]);
  in_.reset(new (std::nothrow) uint8_t[kInputSize]);
  if (!out_ || !in_) {
    End();
    status = ecOutOfMemory;
    return false;
  }
  return true;
}

void ZipStream::End() {
  in_.reset();
  out_.reset();
}

uint8_t ZipStream::RefillByte() {
  if (remaining_ == 0) {
    phantom_bits_ += 8;
    return 0;
  }
  size_t n = size_t(std::min<uint64_t>(remaining_, kInputSize));
  if (ReadInput(in_.get(), n) != long(n)) {
    // The archive ends inside the member's data, or the read failed.
    if (status == 0) status = ecReadBeyondEof;
    StopInput();
    phantom_bits_ += 8;
    return 0;
  }
  remaining_ -= n;
  in_count_ = n;
  in_pos_ = 1;
  return in_[0];
}

// Writes the buffered bytes: a full buffer of 8193 from PutByte, or the rest at
// the end of the member. Once a write has failed nothing more is written.
void ZipStream::Flush(size_t count) {
  out_pos_ = 0;
  if (status == 0) Deliver(out_.get(), count);
}

// zlib's CRC-32 is the archive's own and folds more bytes a step than ours;
// it takes the finished value, ours the accumulator.
bool ZipStream::Deliver(const uint8_t* data, size_t count, size_t progress_step) {
  crc_ = ~uint32_t(crc32(~crc_, data, uInt(count)));
  if (uint16_t st = WriteOutput(data, count); st != 0) {
    status = st;
    StopInput();
    return false;
  }
  // The progress hook hears each step of the block, as if it had been
  // written in steps of that size.
  const uint64_t end = bytes_written_;
  for (size_t done = std::min(progress_step, count);; done = std::min(done + progress_step, count)) {
    bytes_written_ = end - count + done;
    if (!Progress()) {
      bytes_written_ = end;
      status = ecUserAbort;
      StopInput();
      return false;
    }
    if (done == count) return true;
  }
}

void ZipStream::CopyMatch(uint32_t distance, uint32_t length) {
  uint32_t zeros = distance > bytes_written_ ? uint32_t(std::min<uint64_t>(length, distance - bytes_written_)) : 0;
  for (uint32_t i = 0; i < zeros; ++i) PutByte(0);
  length -= zeros;
  // Now bytes_written >= distance whenever length is left, and the source lies
  // within the last 8192 bytes, still in the buffer.
  size_t src = (out_pos_ + kOutputSize - distance) % kOutputSize;
  if (src + length < kOutputSize && out_pos_ + length < kOutputSize - 1) {
    // Neither side wraps and no flush falls inside: a forward copy. Only a
    // source just behind the output, closer than the length, needs byte by
    // byte, so that the match repeats itself; otherwise every byte is read
    // before it can be written over, as memmove does it.
    uint8_t* out = out_.get();
    if (src > out_pos_ || distance >= length)
      std::memmove(out + out_pos_, out + src, length);
    else
      for (uint32_t i = 0; i < length; ++i) out[out_pos_ + i] = out[src + i];
    out_pos_ += length;
    bytes_written_ += length;
    return;
  }
  while (length-- > 0) {
    PutByte(out_[src]);
    if (++src == kOutputSize) src = 0;
  }
}

// Stored data is copied in large blocks, each read, checked and written whole;
// the progress hook still hears of every 4096 bytes, as the input blocks of
// the other methods come.
void ZipStream::Unstore() {
  end_of_input_ = true;
  const size_t block = size_t(std::min<uint64_t>(remaining_, kStoredBlock));
  std::unique_ptr<uint8_t[]> buf(block > kInputSize ? new (std::nothrow) uint8_t[block] : nullptr);
  uint8_t* data = block > kInputSize ? buf.get() : in_.get();
  if (!data) {
    status = ecOutOfMemory;
    return;
  }
  while (remaining_ > 0 && status == 0) {
    size_t n = size_t(std::min<uint64_t>(remaining_, block));
    if (ReadInput(data, n) != long(n)) {
      if (status == 0) status = ecReadBeyondEof;
      break;
    }
    bytes_written_ += n;
    remaining_ -= n;
    Deliver(data, n, kInputSize);
  }
}
