#include "mordax/term/vt_keys.h"

#include <algorithm>

#include "platform/cp437.h"
#include "platform/unicode.h"

namespace {

constexpr char kEsc = '\x1b';

// xterm's modifier parameter: 1 + Shift 1, Alt 2, Ctrl 4.
constexpr int kPlain = 1, kShift = 2, kAlt = 3, kCtrl = 5;

// A cursor or editing key: its CSI final (or number for the ~ form).
struct EditKey {
  uint8_t scan;
  char final;  // 'A'.. for CSI x / SS3 x, '~' for CSI n ~
  int number;
  int mod;
};
constexpr EditKey kEditKeys[] = {
    {72, 'A', 1, kPlain},  {80, 'B', 1, kPlain},  {77, 'C', 1, kPlain},  {75, 'D', 1, kPlain},
    {71, 'H', 1, kPlain},  {79, 'F', 1, kPlain},  {73, '~', 5, kPlain},  {81, '~', 6, kPlain},
    {82, '~', 2, kPlain},  {83, '~', 3, kPlain},
    {141, 'A', 1, kCtrl},  {145, 'B', 1, kCtrl},  {116, 'C', 1, kCtrl},  {115, 'D', 1, kCtrl},
    {119, 'H', 1, kCtrl},  {117, 'F', 1, kCtrl},  {132, '~', 5, kCtrl},  {118, '~', 6, kCtrl},
    {146, '~', 2, kCtrl},  {147, '~', 3, kCtrl},
    {152, 'A', 1, kAlt},   {154, 'B', 1, kAlt},   {157, 'C', 1, kAlt},   {155, 'D', 1, kAlt},
    {151, 'H', 1, kAlt},   {159, 'F', 1, kAlt},   {153, '~', 5, kAlt},   {161, '~', 6, kAlt},
    {162, '~', 2, kAlt},   {163, '~', 3, kAlt},
};

// F1..F12: SS3 P..S for the first four, CSI n ~ for the rest.
constexpr int kFunctionNumber[12] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 23, 24};

std::string FunctionKey(int index, int mod) {
  if (index < 4) {
    if (mod == kPlain) return std::string{kEsc, 'O', static_cast<char>('P' + index)};
    return std::string("\x1b[1;") + std::to_string(mod) + static_cast<char>('P' + index);
  }
  std::string s = "\x1b[" + std::to_string(kFunctionNumber[index]);
  if (mod != kPlain) s += ";" + std::to_string(mod);
  return s + "~";
}

// The letter or digit of an Alt key's scan code.
char AltChar(uint8_t scan) {
  static const char kRows[] = "qwertyuiop\0\0\0\0asdfghjkl\0\0\0\0\0zxcvbnm";
  if (scan >= 16 && scan <= 50) return kRows[scan - 16];
  if (scan >= 120 && scan <= 128) return static_cast<char>('1' + (scan - 120));
  if (scan == 129) return '0';
  return 0;
}

}  // namespace

std::string VtKeyBytes(const plat::KeyEvent& key, bool app_cursor_keys, bool utf8) {
  const uint8_t ch = key.Char(), scan = key.Scan();
  if (!key.Extended()) {
    if (key.word == plat::key::Backspace) return "\x7f";
    if (key.word == 0x0E7F) return "\b";  // Ctrl-Backspace
    if (key.word == plat::key::CtrlEnter) return "\n";
    if (ch >= 0x80 && utf8) {
      std::string s;
      plat::AppendUtf8(s, plat::Cp437ToUnicode(ch));
      return s;
    }
    return std::string(1, static_cast<char>(ch));
  }
  for (const EditKey& k : kEditKeys) {
    if (k.scan != scan) continue;
    if (k.final == '~') {
      std::string s = "\x1b[" + std::to_string(k.number);
      if (k.mod != kPlain) s += ";" + std::to_string(k.mod);
      return s + "~";
    }
    if (k.mod != kPlain) return "\x1b[1;" + std::to_string(k.mod) + k.final;
    return std::string{kEsc, app_cursor_keys ? 'O' : '[', k.final};
  }
  if (scan >= 59 && scan <= 68) return FunctionKey(scan - 59, kPlain);
  if (scan >= 84 && scan <= 93) return FunctionKey(scan - 84, kShift);
  if (scan >= 94 && scan <= 103) return FunctionKey(scan - 94, kCtrl);
  if (scan >= 104 && scan <= 113) return FunctionKey(scan - 104, kAlt);
  switch (scan) {
    case 133: return FunctionKey(10, kPlain);
    case 134: return FunctionKey(11, kPlain);
    case 135: return FunctionKey(10, kShift);
    case 136: return FunctionKey(11, kShift);
    case 137: return FunctionKey(10, kCtrl);
    case 138: return FunctionKey(11, kCtrl);
    case 139: return FunctionKey(10, kAlt);
    case 140: return FunctionKey(11, kAlt);
    case 15: return "\x1b[Z";          // Shift-Tab
    case 3: return std::string(1, '\0');  // Ctrl-@ (Ctrl-Space)
    case 1: return "\x1b\x1b";         // Alt-Esc
    case 14: return "\x1b\x7f";        // Alt-Backspace
    case 166: return "\x1b\r";         // Alt-Enter
    case 165: return "\x1b\t";         // Alt-Tab
    default: break;
  }
  if (char c = AltChar(scan)) return std::string{kEsc, c};
  return {};
}

std::string VtMouseBytes(int tracking, bool sgr, int code, bool release, int col, int row) {
  const bool motion = (code & 32) != 0, wheel = (code & 64) != 0;
  switch (tracking) {
    case 9:  // presses only, without modifiers
      if (release || motion || wheel) return {};
      code &= 3;
      break;
    case 1000:
      if (motion) return {};
      break;
    case 1002:
      if (motion && (code & 3) == 3) return {};  // moving with no button held
      break;
    case 1003: break;
    default: return {};
  }
  if (sgr)
    return "\x1b[<" + std::to_string(code) + ";" + std::to_string(col) + ";" + std::to_string(row) +
           (release ? "m" : "M");
  if (release) code = (code & ~3) | 3;
  auto byte = [](int v) { return static_cast<char>(32 + std::clamp(v, 0, 223)); };
  return std::string("\x1b[M") + byte(code) + byte(col) + byte(row);
}

std::string VtPasteBytes(std::string_view text, bool bracketed, bool utf8) {
  constexpr std::string_view kStart = "\x1b[200~", kEnd = "\x1b[201~";
  std::string out(bracketed ? kStart : std::string_view());
  for (size_t i = 0; i < text.size();) {
    if (text.substr(i, kStart.size()) == kStart || text.substr(i, kEnd.size()) == kEnd) {
      i += kStart.size();
      continue;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\n') {
      out.push_back('\r');
      i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
      continue;
    }
    char32_t cp = 0;
    const size_t n = c < 0x80 ? 0 : plat::DecodeUtf8Strict(reinterpret_cast<const uint8_t*>(text.data()) + i,
                                                            text.size() - i, cp);
    if (n == 0 || utf8) {
      out.append(text.substr(i, n == 0 ? 1 : n));
      i += n == 0 ? 1 : n;
      continue;
    }
    const int b = plat::UnicodeToCp437(cp);
    out.push_back(static_cast<char>(b < 0 ? '?' : b));
    i += n;
  }
  if (bracketed) out.append(kEnd);
  return out;
}
