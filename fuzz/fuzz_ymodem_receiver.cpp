// The YMODEM and YMODEM-G receivers: headers, names, sizes, times and blocks from a stranger.
#include "fuzz_receiver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz::RunReceiver((data[0] & 1) ? '4' : '3', data + 1, size - 1);
  return 0;
}
