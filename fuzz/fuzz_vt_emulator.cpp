// The VT emulation with its screen on whatever a host sends: UTF-8 or CP437,
// in blocks and byte by byte, with the window resized, the character set
// switched and the terminal reset in the middle, as a user may do at any time.
#include "mordax/term/vt_emulator.h"
#include "mordax/ui/text_window.h"
#include "mordax/ui/window_stack.h"
#include "platform/machine.h"

namespace {

class Answers : public VtClient {
 public:
  void Answer(std::string_view bytes) override { answered += bytes.size(); }
  void Bell() override {}
  size_t answered = 0;
};

}  // namespace

// The first four bytes steer: the mode (bit 0 UTF-8, bit 1 byte by byte), where
// to resize, where to reset, and the new window's corner.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  plat::Machine machine;
  ResetWindowStack();
  const uint8_t mode = data[0];
  const size_t resize_at = static_cast<size_t>(data[1]) * 16, reset_at = static_cast<size_t>(data[2]) * 16;
  TextWindow full(1, 2, 80, 25);
  TextWindow small(1 + data[3] % 40, 2 + data[3] % 12, 80, 25);
  Answers answers;
  VtEmulator vt(&full, &answers);
  vt.SetUtf8(mode & 1);
  data += 4;
  size -= 4;
  for (size_t i = 0; i < size;) {
    if (i == resize_at) vt.SetWindow(&small);
    if (i == reset_at) {
      vt.HardReset();
      vt.SetUtf8(!(mode & 1));  // the other character set from here on
    }
    size_t next = size;
    for (size_t mark : {resize_at, reset_at})
      if (mark > i && mark < next) next = mark;
    if (mode & 2) {
      for (; i < next; ++i) vt.Write(data[i]);
    } else {
      vt.Write(data + i, next - i);
      i = next;
    }
  }
  return 0;
}
