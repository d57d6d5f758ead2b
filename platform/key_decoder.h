// Terminal input to BIOS key words: the bytes a terminal sends (escape
// sequences of function and cursor keys in the xterm, vt220, rxvt and Linux
// console forms, Alt as an ESC prefix, control bytes, UTF-8 text, xterm mouse
// reports) become key words with their shift state, mouse reports and the
// break request. Pure: fed with bytes and the time, so tests need no terminal.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keyboard.h"

namespace plat {

struct DecodedInput {
  enum Kind { kKey, kMouse, kBreak, kWheel, kPaste } kind = kKey;
  KeyEvent key;                  // kKey
  int col = 0, row = 0;          // kMouse, kWheel: 1-based cell
  uint8_t buttons = 0;           // kMouse: kMouseLeft | kMouseRight | kMouseMiddle held
  int wheel = 0;                 // kWheel: -1 a notch up, +1 a notch down
  // kMouse, kWheel: the report as xterm coded it (button, modifier and motion
  // bits), and whether it was a release, for a program that passes it on.
  int mouse_code = 0;
  bool mouse_release = false;
  std::string text;  // kPaste: what came between the terminal's paste marks
};

class KeyDecoder {
 public:
  // How long a lone ESC waits for the rest of a sequence before it is the Esc key.
  static constexpr int kEscTimeoutMs = 50;

  // Decodes bytes received at now_ms; what is complete is appended to out.
  void Feed(std::string_view bytes, uint64_t now_ms, std::vector<DecodedInput>& out);
  // Bracketed paste: what the terminal sends between ESC [ 200 ~ and ESC [ 201 ~
  // comes as one kPaste, however it is split, up to kMaxPaste bytes (the rest dropped).
  static constexpr size_t kMaxPaste = 4 << 20;
  // Ends a sequence that has waited kEscTimeoutMs (a lone Esc, Alt-[ ...).
  void Tick(uint64_t now_ms, std::vector<DecodedInput>& out);
  // Milliseconds until Tick has something to do; -1 when nothing is pending.
  int MsUntilTimeout(uint64_t now_ms) const;
  bool Pending() const { return !pending_.empty(); }

 private:
  enum class Step { kDone, kNeedMore };
  void Decode(bool force, std::vector<DecodedInput>& out);
  Step DecodeOne(bool force, size_t& used, std::vector<DecodedInput>& out);
  Step DecodeCsi(bool force, size_t& used, std::vector<DecodedInput>& out);
  Step DecodeSs3(bool force, size_t& used, std::vector<DecodedInput>& out);
  Step DecodeSgrMouse(size_t& used, std::vector<DecodedInput>& out);
  void MouseEvent(int code, int col, int row, bool release, std::vector<DecodedInput>& out);
  bool TakePaste(std::vector<DecodedInput>& out);  // false: the end mark has not come yet

  std::string pending_;
  uint64_t pending_since_ms_ = 0;
  uint8_t mouse_buttons_ = 0;
  bool pasting_ = false;
  std::string paste_;
};

// The key word and shift state of one typed character (ASCII or a CP437
// byte of 0x80 and up), as the PC keyboard gives it; alt for an ESC prefix.
// A printable character carries its Unicode form in text.
KeyEvent CharKey(uint8_t ch, bool alt = false);

// A paste's text as the keys that type it, each marked as pasted, for a
// program that takes pastes as keys (an editor inserts them as they stand):
// every byte is text, no escape sequence inside is decoded (an ESC is Esc).
std::vector<KeyEvent> KeysOfPastedText(std::string_view text);

}  // namespace plat
