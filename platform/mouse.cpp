#include "platform/mouse.h"

#include <algorithm>

namespace plat {

void Mouse::SetLimits(int left, int top, int right, int bottom) {
  left_ = left;
  top_ = top;
  right_ = right;
  bottom_ = bottom;
  col_ = std::clamp(col_, left_, right_);
  row_ = std::clamp(row_, top_, bottom_);
}

void Mouse::Report(int col, int row, uint8_t buttons) {
  uint16_t events = 0;
  int c = std::clamp(col, left_, right_), r = std::clamp(row, top_, bottom_);
  if (c != col_ || r != row_) events |= kMouseMoved;
  if ((buttons & kMouseLeft) && !(buttons_ & kMouseLeft)) events |= kLeftPressed;
  if (!(buttons & kMouseLeft) && (buttons_ & kMouseLeft)) events |= kLeftReleased;
  if ((buttons & kMouseRight) && !(buttons_ & kMouseRight)) events |= kRightPressed;
  if (!(buttons & kMouseRight) && (buttons_ & kMouseRight)) events |= kRightReleased;
  col_ = c;
  row_ = r;
  buttons_ = buttons;
  if (call_ && (events & mask_)) call_(events & mask_, buttons_, col_, row_);
}

}  // namespace plat
