// Keys as the programs see them: BIOS key words (character code in the low
// byte, scan code in the high byte; a 0 low byte marks an extended key) with
// the shift state that came with each key.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string_view>

namespace plat {

// Shift-state bits as the BIOS keeps them.
constexpr uint8_t kShiftRight = 0x01;
constexpr uint8_t kShiftLeft = 0x02;
constexpr uint8_t kShiftCtrl = 0x04;
constexpr uint8_t kShiftAlt = 0x08;

struct KeyEvent {
  uint16_t word = 0;
  uint8_t shift = 0;
  // The character typed, as Unicode (0 for keys that type none). A character
  // that CP437 lacks comes with the word of '?', so that programs reading only
  // words see a plain key.
  char32_t text = 0;
  // The key came inside a bracketed paste: text to insert as it stands.
  bool pasted = false;
  uint8_t Char() const { return static_cast<uint8_t>(word & 0xFF); }
  uint8_t Scan() const { return static_cast<uint8_t>(word >> 8); }
  bool Extended() const { return Char() == 0; }
};

// Key words of the PC tables (extended keys have a 0 low byte).
namespace key {
constexpr uint16_t Ext(uint8_t scan) { return static_cast<uint16_t>(scan << 8); }
constexpr uint16_t Esc = 0x011B, Enter = 0x1C0D, CtrlEnter = 0x1C0A, Backspace = 0x0E08,
                   Tab = 0x0F09, ShiftTab = 0x0F00, Space = 0x3920;
constexpr uint16_t F1 = Ext(59), F2 = Ext(60), F3 = Ext(61), F4 = Ext(62), F5 = Ext(63),
                   F6 = Ext(64), F7 = Ext(65), F8 = Ext(66), F9 = Ext(67), F10 = Ext(68),
                   F11 = Ext(133), F12 = Ext(134);
constexpr uint16_t ShiftF1 = Ext(84), CtrlF1 = Ext(94), AltF1 = Ext(104);  // +n for F(1+n), n < 10
constexpr uint16_t ShiftF11 = Ext(135), ShiftF12 = Ext(136), CtrlF11 = Ext(137), CtrlF12 = Ext(138),
                   AltF11 = Ext(139), AltF12 = Ext(140);
constexpr uint16_t Home = Ext(71), Up = Ext(72), PgUp = Ext(73), Left = Ext(75), Right = Ext(77),
                   End = Ext(79), Down = Ext(80), PgDn = Ext(81), Ins = Ext(82), Del = Ext(83);
constexpr uint16_t CtrlLeft = Ext(115), CtrlRight = Ext(116), CtrlEnd = Ext(117), CtrlPgDn = Ext(118),
                   CtrlHome = Ext(119), CtrlPgUp = Ext(132), CtrlUp = Ext(141), CtrlDown = Ext(145),
                   CtrlIns = Ext(146), CtrlDel = Ext(147);
// Alt with a letter: the scan code of the letter's key.
constexpr uint16_t AltQ = Ext(16), AltW = Ext(17), AltE = Ext(18), AltR = Ext(19), AltT = Ext(20),
                   AltY = Ext(21), AltU = Ext(22), AltI = Ext(23), AltO = Ext(24), AltP = Ext(25),
                   AltA = Ext(30), AltS = Ext(31), AltD = Ext(32), AltF = Ext(33), AltG = Ext(34),
                   AltH = Ext(35), AltJ = Ext(36), AltK = Ext(37), AltL = Ext(38), AltZ = Ext(44),
                   AltX = Ext(45), AltC = Ext(46), AltV = Ext(47), AltB = Ext(48), AltN = Ext(49),
                   AltM = Ext(50);
// Alt with a digit: 1..9 are scans 120..128, 0 is 129.
constexpr uint16_t Alt1 = Ext(120), Alt0 = Ext(129);
constexpr uint16_t Ctrl(char letter) {  // Ctrl-A .. Ctrl-Z as the BIOS gives them
  constexpr uint8_t scans[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                 49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
  int i = (letter | 0x20) - 'a';
  return static_cast<uint16_t>((scans[i] << 8) | (i + 1));
}
}  // namespace key

// The key queue. The terminal input decoder pushes into it; tests push directly.
class Keyboard {
 public:
  void Push(uint16_t word, uint8_t shift = 0) { queue_.push_back({word, shift, 0}); }
  void Push(KeyEvent e) { queue_.push_back(e); }
  bool HasKey() const { return !queue_.empty(); }
  std::optional<KeyEvent> Peek() const {
    if (queue_.empty()) return std::nullopt;
    return queue_.front();
  }
  std::optional<KeyEvent> Take() {
    if (queue_.empty()) return std::nullopt;
    KeyEvent e = queue_.front();
    queue_.pop_front();
    shift_ = e.shift;
    return e;
  }
  void Clear() { queue_.clear(); }
  // The shift state of the last key taken (or as last reported by the terminal).
  uint8_t ShiftState() const { return shift_; }
  void SetShiftState(uint8_t s) { shift_ = s; }

  // A paste the user's terminal marked (bracketed paste), for a program that
  // takes it whole; without one, or when it declines, the text comes as keys.
  using PasteCall = std::function<bool(std::string_view text)>;
  void SetPasteCall(PasteCall call) { paste_call_ = std::move(call); }
  bool Paste(std::string_view text) { return paste_call_ && paste_call_(text); }

 private:
  std::deque<KeyEvent> queue_;
  uint8_t shift_ = 0;
  PasteCall paste_call_;
};

}  // namespace plat
