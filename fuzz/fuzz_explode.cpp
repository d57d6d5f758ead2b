#include "fuzz_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0) RunDecoder(data, size, 6, uint16_t(data[0] & 0x06));
  return 0;
}
