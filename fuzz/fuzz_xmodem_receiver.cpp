// The XMODEM and XMODEM-1K receivers against whatever a sender may send.
#include "fuzz_receiver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz::RunReceiver((data[0] & 1) ? '2' : '1', data + 1, size - 1);
  return 0;
}
