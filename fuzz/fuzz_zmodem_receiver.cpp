// The ZMODEM receiver as the download command makes it: frames, file information and data from a stranger.
#include "fuzz_receiver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::RunReceiver('5', data, size);
  return 0;
}
