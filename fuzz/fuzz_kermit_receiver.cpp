// The Kermit receiver: send-init parameters, packets, names and attributes from a stranger.
#include "fuzz_receiver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::RunReceiver('6', data, size);
  return 0;
}
