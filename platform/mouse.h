// The mouse driver's services, fed by xterm mouse reports. Positions are
// 1-based cells as the programs use them.
#pragma once
#include <cstdint>
#include <functional>

namespace plat {

constexpr uint8_t kMouseLeft = 0x01;
constexpr uint8_t kMouseRight = 0x02;
constexpr uint8_t kMouseMiddle = 0x04;

// Event masks for the event call, as the driver numbers them.
constexpr uint16_t kMouseMoved = 0x01, kLeftPressed = 0x02, kLeftReleased = 0x04,
                   kRightPressed = 0x08, kRightReleased = 0x10;

class Mouse {
 public:
  using EventCall = std::function<void(uint16_t events, uint8_t buttons, int col, int row)>;

  // The driver's reset: the program asks for the mouse (the terminal turns
  // mouse reporting on only then); returns whether a mouse is present.
  bool Reset() {
    requested_ = true;
    shown_ = false;
    buttons_ = 0;
    return present_;
  }
  // The program is done with the mouse (at exit): reporting goes off.
  void Release() { requested_ = false; }
  bool Requested() const { return requested_ || wanted_; }
  bool Present() const { return present_; }
  void SetPresent(bool p) { present_ = p; }
  void Show() { shown_ = true; }
  void Hide() { shown_ = false; }
  bool Shown() const { return shown_; }
  int Col() const { return col_; }
  int Row() const { return row_; }
  uint8_t Buttons() const { return buttons_; }
  void SetLimits(int left, int top, int right, int bottom);
  void SetEventCall(uint16_t mask, EventCall call) {
    mask_ = mask;
    call_ = std::move(call);
  }
  // Called by the terminal input decoder (and tests) for every report.
  void Report(int col, int row, uint8_t buttons);

  // The wheel, which the PC's driver did not know: delta -1 is a notch up,
  // +1 a notch down, at a 1-based cell.
  using WheelCall = std::function<void(int delta, int col, int row)>;
  void SetWheelCall(WheelCall call) { wheel_call_ = std::move(call); }
  void Wheel(int delta, int col, int row) {
    if (wheel_call_) wheel_call_(delta, col, row);
  }

  // For a program that passes reports on whole (the VT emulation's host asked
  // for the mouse): each report first goes to the pass call as xterm coded it
  // (see DecodedInput), at a 1-based cell; true takes it from the driver.
  using PassCall = std::function<bool(int code, bool release, int col, int row)>;
  void SetPassCall(PassCall call) { pass_call_ = std::move(call); }
  bool Pass(int code, bool release, int col, int row) { return pass_call_ && pass_call_(code, release, col, row); }
  // Reports are wanted for the pass call even while the driver was not reset.
  void WantReports(bool on) { wanted_ = on; }

 private:
  bool present_ = false, shown_ = false, requested_ = false, wanted_ = false;
  int col_ = 1, row_ = 1;
  int left_ = 1, top_ = 1, right_ = 80, bottom_ = 25;
  uint8_t buttons_ = 0;
  uint16_t mask_ = 0;
  EventCall call_;
  WheelCall wheel_call_;
  PassCall pass_call_;
};

}  // namespace plat
