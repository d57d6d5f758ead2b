#include "platform/key_decoder.h"

#include <array>
#include <cctype>

#include "platform/cp437.h"
#include "platform/mouse.h"

namespace plat {

namespace {

DecodedInput BreakInput() {
  DecodedInput in;
  in.kind = DecodedInput::kBreak;
  return in;
}


enum KeyId {
  kF1, kF2, kF3, kF4, kF5, kF6, kF7, kF8, kF9, kF10, kF11, kF12,
  kUp, kDown, kRight, kLeft, kHome, kEnd, kPgUp, kPgDn, kIns, kDel,
  kTab, kEnter, kEscape, kBackspace, kKeyCount
};

// Modifier bits as xterm numbers them (parameter value minus one).
constexpr int kModShift = 1, kModAlt = 2, kModCtrl = 4, kModMeta = 8;

struct KeyWords {
  uint16_t normal, shift, ctrl, alt;
};

constexpr uint16_t E(int scan) { return key::Ext(static_cast<uint8_t>(scan)); }

// The PC's key words for each key, plain and with Shift, Ctrl and Alt.
constexpr std::array<KeyWords, kKeyCount> kWords = {{
    {E(59), E(84), E(94), E(104)},  {E(60), E(85), E(95), E(105)},  {E(61), E(86), E(96), E(106)},
    {E(62), E(87), E(97), E(107)},  {E(63), E(88), E(98), E(108)},  {E(64), E(89), E(99), E(109)},
    {E(65), E(90), E(100), E(110)}, {E(66), E(91), E(101), E(111)}, {E(67), E(92), E(102), E(112)},
    {E(68), E(93), E(103), E(113)}, {E(133), E(135), E(137), E(139)}, {E(134), E(136), E(138), E(140)},
    {E(72), E(72), E(141), E(152)},   // Up
    {E(80), E(80), E(145), E(154)},   // Down
    {E(77), E(77), E(116), E(157)},   // Right
    {E(75), E(75), E(115), E(155)},   // Left
    {E(71), E(71), E(119), E(151)},   // Home
    {E(79), E(79), E(117), E(159)},   // End
    {E(73), E(73), E(132), E(153)},   // PgUp
    {E(81), E(81), E(118), E(161)},   // PgDn
    {E(82), E(82), E(146), E(162)},   // Ins
    {E(83), E(83), E(147), E(163)},   // Del
    {key::Tab, key::ShiftTab, E(148), E(165)},
    {key::Enter, key::Enter, key::CtrlEnter, E(166)},
    {key::Esc, key::Esc, key::Esc, E(1)},
    {key::Backspace, key::Backspace, 0x0E7F, E(14)},
}};

// Sequences of the form CSI <final> or CSI 1;<mod> <final>.
struct FinalKey {
  char final;
  KeyId key;
};
constexpr FinalKey kCsiFinals[] = {
    {'A', kUp}, {'B', kDown}, {'C', kRight}, {'D', kLeft}, {'H', kHome}, {'F', kEnd},
    {'P', kF1}, {'Q', kF2},   {'R', kF3},    {'S', kF4},   {'Z', kTab},  // CSI Z: Shift-Tab
};
// SS3 forms (ESC O <final>), also with a modifier digit before the final.
constexpr FinalKey kSs3Finals[] = {
    {'A', kUp}, {'B', kDown}, {'C', kRight}, {'D', kLeft}, {'H', kHome}, {'F', kEnd},
    {'P', kF1}, {'Q', kF2},   {'R', kF3},    {'S', kF4},   {'M', kEnter},
};
// CSI <number> ~ (vt220, xterm, rxvt, Linux console). A shifted entry is the
// F13-F20 the Linux console and rxvt send for Shift-F3 to Shift-F10.
struct TildeKey {
  int number;
  KeyId key;
  int mods;
};
constexpr TildeKey kTildeKeys[] = {
    {1, kHome, 0},  {2, kIns, 0},   {3, kDel, 0},   {4, kEnd, 0},   {5, kPgUp, 0},  {6, kPgDn, 0},
    {7, kHome, 0},  {8, kEnd, 0},   {11, kF1, 0},   {12, kF2, 0},   {13, kF3, 0},   {14, kF4, 0},
    {15, kF5, 0},   {17, kF6, 0},   {18, kF7, 0},   {19, kF8, 0},   {20, kF9, 0},   {21, kF10, 0},
    {23, kF11, 0},  {24, kF12, 0},  {25, kF3, kModShift}, {26, kF4, kModShift}, {28, kF5, kModShift},
    {29, kF6, kModShift}, {31, kF7, kModShift}, {32, kF8, kModShift}, {33, kF9, kModShift},
    {34, kF10, kModShift},
};

uint8_t ShiftBits(int mods) {
  uint8_t s = 0;
  if (mods & kModShift) s |= kShiftLeft;
  if (mods & kModCtrl) s |= kShiftCtrl;
  if (mods & (kModAlt | kModMeta)) s |= kShiftAlt;
  return s;
}

KeyEvent Special(KeyId id, int mods) {
  const KeyWords& w = kWords[id];
  uint16_t word = (mods & (kModAlt | kModMeta)) ? w.alt : (mods & kModCtrl) ? w.ctrl : (mods & kModShift) ? w.shift : w.normal;
  return {word, ShiftBits(mods)};
}

// Scan codes of the US keyboard for printable ASCII, and whether Shift makes it.
struct CharScan {
  uint8_t scan;
  bool shifted;
};
CharScan ScanOf(uint8_t ch) {
  static const std::array<CharScan, 128> table = [] {
    std::array<CharScan, 128> t{};
    auto set = [&](const char* chars, const uint8_t* scans, bool shifted) {
      for (int i = 0; chars[i]; ++i) t[static_cast<uint8_t>(chars[i])] = {scans[i], shifted};
    };
    static const uint8_t letters[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                        49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
    set("abcdefghijklmnopqrstuvwxyz", letters, false);
    set("ABCDEFGHIJKLMNOPQRSTUVWXYZ", letters, true);
    static const uint8_t digits[10] = {11, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    set("0123456789", digits, false);
    set(")!@#$%^&*(", digits, true);
    static const uint8_t plain_scans[] = {57, 12, 13, 26, 27, 43, 39, 40, 41, 51, 52, 53};
    set(" -=[]\\;'`,./", plain_scans, false);
    static const uint8_t shift_scans[] = {12, 13, 26, 27, 43, 39, 40, 41, 51, 52, 53};
    set("_+{}|:\"~<>?", shift_scans, true);
    return t;
  }();
  return ch < 128 ? table[ch] : CharScan{0, false};
}

KeyEvent AltChar(uint8_t ch) {
  CharScan s = ScanOf(ch);
  auto shift = static_cast<uint8_t>(kShiftAlt | (s.shifted ? kShiftLeft : 0));
  if (s.scan == 0) return {ch, shift};
  // The digit row (1..0, -, =) has Alt words of its own, 120..131.
  if (s.scan >= 2 && s.scan <= 13) return {E(118 + s.scan), shift};
  return {E(s.scan), shift};
}

// Control bytes that are keys of their own, not Ctrl with a letter.
bool ControlKey(uint8_t b, KeyEvent& k, bool alt) {
  int mods = alt ? kModAlt : 0;
  switch (b) {
    case 0x0D: k = Special(kEnter, mods); return true;
    case 0x0A: k = Special(kEnter, mods | kModCtrl); return true;  // Ctrl-Enter (Ctrl-J)
    case 0x09: k = Special(kTab, mods); return true;
    case 0x08:
    case 0x7F: k = Special(kBackspace, mods); return true;
    case 0x1B: k = Special(kEscape, mods); return true;
    default: return false;
  }
}

void PushKey(std::vector<DecodedInput>& out, KeyEvent k) {
  DecodedInput in;
  in.key = k;
  out.push_back(in);
}

// The key a final byte names: rxvt's lower-case arrows (with the modifier
// their form stands for), else the table's entry.
template <size_t N>
void PushFinalKey(std::vector<DecodedInput>& out, char final, int mods, const FinalKey (&table)[N], int arrow_mods) {
  if (final >= 'a' && final <= 'd') {
    static const KeyId arrows[] = {kUp, kDown, kRight, kLeft};
    PushKey(out, Special(arrows[final - 'a'], arrow_mods));
    return;
  }
  for (const FinalKey& f : table)
    if (f.final == final) {
      PushKey(out, Special(f.key, mods));
      return;
    }
}

int Param(const std::vector<int>& params, size_t i, int def) {
  return i < params.size() && params[i] >= 0 ? params[i] : def;
}

}  // namespace

KeyEvent CharKey(uint8_t ch, bool alt) {
  KeyEvent k;
  if (ControlKey(ch, k, alt)) return k;
  if (ch < 0x20) {
    if (ch == 0) return {E(3), kShiftCtrl};  // Ctrl-@
    if (ch <= 0x1A) {
      KeyEvent c{key::Ctrl(static_cast<char>('a' + ch - 1)), kShiftCtrl};
      if (alt) return {static_cast<uint16_t>(c.word & 0xFF00), kShiftCtrl | kShiftAlt};
      return c;
    }
    static const uint8_t scans[] = {43, 27, 7, 12};  // Ctrl-\ ] ^ _
    return {static_cast<uint16_t>((scans[ch - 0x1C] << 8) | ch), kShiftCtrl};
  }
  if (alt) return AltChar(ch);
  CharScan s = ScanOf(ch);
  return {static_cast<uint16_t>((s.scan << 8) | ch), static_cast<uint8_t>(s.shifted ? kShiftLeft : 0),
          ch == 0x7F ? U'\0' : Cp437ToUnicode(ch)};
}

void KeyDecoder::Feed(std::string_view bytes, uint64_t now_ms, std::vector<DecodedInput>& out) {
  if (bytes.empty()) return;
  // A terminal sends Alt-x as ESC and x in one write; an ESC that came alone
  // and is followed by anything but the start of a sequence was the Esc key.
  if (!pasting_ && pending_ == "\x1b" && bytes[0] != '[' && bytes[0] != 'O') {
    PushKey(out, Special(kEscape, 0));
    pending_.clear();
  }
  bool was_empty = pending_.empty();
  pending_.append(bytes);
  size_t before = pending_.size();
  Decode(false, out);
  // The time-out counts from the arrival of what is now first in line.
  if (!pending_.empty() && (was_empty || pending_.size() < before)) pending_since_ms_ = now_ms;
}

void KeyDecoder::Tick(uint64_t now_ms, std::vector<DecodedInput>& out) {
  if (pending_.empty() || pasting_ || now_ms - pending_since_ms_ < static_cast<uint64_t>(kEscTimeoutMs)) return;
  Decode(true, out);
  pending_since_ms_ = now_ms;
}

int KeyDecoder::MsUntilTimeout(uint64_t now_ms) const {
  if (pending_.empty() || pasting_) return -1;  // a paste waits for its end mark, not a time-out
  uint64_t due = pending_since_ms_ + kEscTimeoutMs;
  return now_ms >= due ? 0 : static_cast<int>(due - now_ms);
}

namespace {
constexpr std::string_view kPasteStart = "\x1b[200~", kPasteEnd = "\x1b[201~";
}  // namespace

bool KeyDecoder::TakePaste(std::vector<DecodedInput>& out) {
  const size_t end = pending_.find(kPasteEnd);
  // Short of the end mark, all but what may be its first bytes is the paste's.
  size_t take = end != std::string::npos ? end : pending_.size();
  if (end == std::string::npos)
    for (size_t keep = std::min(pending_.size(), kPasteEnd.size() - 1); keep > 0; --keep)
      if (kPasteEnd.substr(0, keep) == std::string_view(pending_).substr(pending_.size() - keep)) {
        take = pending_.size() - keep;
        break;
      }
  paste_.append(pending_, 0, std::min(take, kMaxPaste - std::min(paste_.size(), kMaxPaste)));
  pending_.erase(0, take);
  if (end == std::string::npos) return false;
  pending_.erase(0, kPasteEnd.size());
  DecodedInput in;
  in.kind = DecodedInput::kPaste;
  in.text = std::move(paste_);
  paste_.clear();
  pasting_ = false;
  out.push_back(std::move(in));
  return true;
}

void KeyDecoder::Decode(bool force, std::vector<DecodedInput>& out) {
  while (!pending_.empty()) {
    if (pasting_) {
      if (!TakePaste(out)) return;
      continue;
    }
    if (pending_.compare(0, kPasteStart.size(), kPasteStart) == 0) {
      pending_.erase(0, kPasteStart.size());
      pasting_ = true;
      continue;
    }
    size_t used = 0;
    if (DecodeOne(force, used, out) == Step::kNeedMore) return;
    pending_.erase(0, used);
    force = false;  // only what had waited is forced; what follows it is read normally
  }
}

KeyDecoder::Step KeyDecoder::DecodeOne(bool force, size_t& used, std::vector<DecodedInput>& out) {
  auto b = static_cast<uint8_t>(pending_[0]);
  if (b == 0x1B) {
    if (pending_.size() == 1) {
      if (!force) return Step::kNeedMore;
      PushKey(out, Special(kEscape, 0));
      used = 1;
      return Step::kDone;
    }
    auto c = static_cast<uint8_t>(pending_[1]);
    if (c == '[') return DecodeCsi(force, used, out);
    if (c == 'O') return DecodeSs3(force, used, out);
    if (c == 0x1B) {  // Esc pressed twice: the first is a key of its own
      PushKey(out, Special(kEscape, 0));
      used = 1;
      return Step::kDone;
    }
    if (c == 0x1C) {
      out.push_back(BreakInput());
      used = 2;
      return Step::kDone;
    }
    if (c >= 0x80) {  // Alt with a non-ASCII character: the character alone
      PushKey(out, Special(kEscape, 0));
      used = 1;
      return Step::kDone;
    }
    PushKey(out, CharKey(c, true));
    used = 2;
    return Step::kDone;
  }
  if (b == 0x1C) {  // Ctrl-\ stands for Ctrl-Break
    out.push_back(BreakInput());
    used = 1;
    return Step::kDone;
  }
  if (b < 0x80) {
    PushKey(out, CharKey(b));
    used = 1;
    return Step::kDone;
  }
  // UTF-8: the character's CP437 byte, if it has one.
  auto len = static_cast<size_t>(Utf8Length(b));
  if (len == 0) {
    used = 1;  // a stray byte
    return Step::kDone;
  }
  if (pending_.size() < len) {
    if (!force) return Step::kNeedMore;
    used = pending_.size();
    return Step::kDone;
  }
  char32_t cp = 0;
  if (!DecodeUtf8(std::string_view(pending_).substr(0, len), cp)) {
    used = 1;
    return Step::kDone;
  }
  used = len;
  if (cp < 0xA0) return Step::kDone;  // C1 controls type nothing
  int ch = UnicodeToCp437(cp);
  PushKey(out, KeyEvent{static_cast<uint16_t>(ch >= 0x80 ? ch : '?'), 0, cp});
  return Step::kDone;
}

KeyDecoder::Step KeyDecoder::DecodeCsi(bool force, size_t& used, std::vector<DecodedInput>& out) {
  const std::string& p = pending_;
  auto incomplete = [&]() {
    if (!force) return Step::kNeedMore;
    PushKey(out, AltChar('['));  // what waited was Alt-[ (and whatever followed is typed text)
    used = 2;
    return Step::kDone;
  };
  if (p.size() < 3) return incomplete();
  if (p[2] == '[') {  // Linux console F1-F5: ESC [ [ A..E
    if (p.size() < 4) return incomplete();
    used = 4;
    if (p[3] >= 'A' && p[3] <= 'E') PushKey(out, Special(static_cast<KeyId>(kF1 + (p[3] - 'A')), 0));
    return Step::kDone;
  }
  if (p[2] == '<') {
    Step s = DecodeSgrMouse(used, out);
    if (s == Step::kNeedMore && force) {
      used = p.size();
      return Step::kDone;
    }
    return s;
  }
  if (p[2] == 'M') {  // X10 mouse report: ESC [ M b x y
    if (p.size() < 6) {
      if (!force) return Step::kNeedMore;
      used = p.size();
      return Step::kDone;
    }
    int code = static_cast<uint8_t>(p[3]) - 32;
    int col = static_cast<uint8_t>(p[4]) - 32, row = static_cast<uint8_t>(p[5]) - 32;
    used = 6;
    MouseEvent(code, col, row, (code & 3) == 3, out);
    return Step::kDone;
  }
  // Parameters, then a final byte.
  std::vector<int> params;
  int current = -1;
  bool private_marker = false;
  size_t i = 2;
  for (;; ++i) {
    if (i >= p.size()) return p.size() > 32 ? (used = p.size(), Step::kDone) : incomplete();
    auto c = static_cast<uint8_t>(p[i]);
    if (c >= '0' && c <= '9') {
      current = (current < 0 ? 0 : current) * 10 + (c - '0');
      if (current > 100000) current = 100000;
    } else if (c == ';' || c == ':') {
      params.push_back(current);
      current = -1;
    } else if (c >= 0x3C && c <= 0x3F) {
      private_marker = true;
    } else if (c == '$' && !private_marker) {
      break;  // rxvt: Shift with a numbered key ends in '$'
    } else if (c >= 0x20 && c <= 0x2F) {
      // intermediate bytes: part of a sequence we do not use
    } else if (c >= 0x40 && c <= 0x7E) {
      break;
    } else {
      used = i;  // not a sequence after all; drop what came before the stray byte
      return Step::kDone;
    }
  }
  params.push_back(current);
  used = i + 1;
  char final = p[i];
  if (private_marker) return Step::kDone;  // answers to queries, not keys
  int mods = Param(params, 1, 1) - 1;
  if (mods < 0) mods = 0;

  if (final == '~' || final == '$' || final == '^' || final == '@') {
    int number = Param(params, 0, 0);
    if (final == '$') mods |= kModShift;
    if (final == '^') mods |= kModCtrl;
    if (final == '@') mods |= kModCtrl | kModShift;
    if (number == 27) {  // xterm modifyOtherKeys: CSI 27 ; mod ; code ~
      int code = Param(params, 2, 0);
      KeyEvent k;
      if (code > 0 && code < 128) {
        if (ControlKey(static_cast<uint8_t>(code), k, false)) {
          KeyId id = code == 13 ? kEnter : code == 9 ? kTab : code == 27 ? kEscape : kBackspace;
          PushKey(out, Special(id, mods));
        } else if (mods & (kModAlt | kModMeta)) {
          PushKey(out, AltChar(static_cast<uint8_t>(code)));
        } else if (mods & kModCtrl) {
          int letter = std::tolower(code);
          if (letter >= 'a' && letter <= 'z') PushKey(out, CharKey(static_cast<uint8_t>(letter - 'a' + 1)));
        } else {
          PushKey(out, CharKey(static_cast<uint8_t>(code)));
        }
      }
      return Step::kDone;
    }
    for (const TildeKey& t : kTildeKeys)
      if (t.number == number) {
        PushKey(out, Special(t.key, mods | t.mods));
        return Step::kDone;
      }
    return Step::kDone;
  }
  if (final == 'u') {  // CSI code ; mod u (the "fixterms"/kitty form)
    int code = Param(params, 0, 0);
    if (code == 13 || code == 9 || code == 27 || code == 127 || code == 8) {
      KeyId id = code == 13 ? kEnter : code == 9 ? kTab : code == 27 ? kEscape : kBackspace;
      PushKey(out, Special(id, mods));
    } else if (code > 0x20 && code < 0x7F) {
      if (mods & (kModAlt | kModMeta))
        PushKey(out, AltChar(static_cast<uint8_t>(code)));
      else if ((mods & kModCtrl) && std::isalpha(code))
        PushKey(out, CharKey(static_cast<uint8_t>(std::tolower(code) - 'a' + 1)));
      else
        PushKey(out, CharKey(static_cast<uint8_t>(code)));
    }
    return Step::kDone;
  }
  if (final == 'Z') mods |= kModShift;
  PushFinalKey(out, final, mods, kCsiFinals, kModShift);  // rxvt: CSI a..d are Shift-arrows
  return Step::kDone;
}

KeyDecoder::Step KeyDecoder::DecodeSs3(bool force, size_t& used, std::vector<DecodedInput>& out) {
  const std::string& p = pending_;
  size_t i = 2;
  int mods = 0;
  while (i < p.size() && std::isdigit(static_cast<unsigned char>(p[i]))) {
    mods = mods * 10 + (p[i] - '0');
    ++i;
  }
  if (i >= p.size()) {
    if (!force) return Step::kNeedMore;
    PushKey(out, AltChar('O'));  // Alt-Shift-O on its own
    used = 2;
    return Step::kDone;
  }
  used = i + 1;
  mods = mods > 0 ? mods - 1 : 0;
  char final = p[i];
  PushFinalKey(out, final, mods, kSs3Finals, kModCtrl);  // rxvt: SS3 a..d are Ctrl-arrows
  return Step::kDone;
}

KeyDecoder::Step KeyDecoder::DecodeSgrMouse(size_t& used, std::vector<DecodedInput>& out) {
  // ESC [ < code ; col ; row (M press or motion | m release)
  const std::string& p = pending_;
  int values[3] = {0, 0, 0};
  int n = 0;
  for (size_t i = 3; i < p.size(); ++i) {
    char c = p[i];
    if (c >= '0' && c <= '9') {
      if (values[n] < 100000) values[n] = values[n] * 10 + (c - '0');
    } else if (c == ';') {
      if (++n > 2) {
        used = i + 1;
        return Step::kDone;
      }
    } else if (c == 'M' || c == 'm') {
      used = i + 1;
      if (n == 2) MouseEvent(values[0], values[1], values[2], c == 'm', out);
      return Step::kDone;
    } else {
      used = i;
      return Step::kDone;
    }
  }
  return p.size() > 32 ? (used = p.size(), Step::kDone) : Step::kNeedMore;
}

void KeyDecoder::MouseEvent(int code, int col, int row, bool release, std::vector<DecodedInput>& out) {
  if (code & 64) {  // the wheel: not a button the PC mouse had, reported on its own
    if (release || (code & 3) > 1) return;  // tilting sideways does nothing
    DecodedInput in;
    in.kind = DecodedInput::kWheel;
    in.col = col;
    in.row = row;
    in.wheel = (code & 1) ? 1 : -1;
    in.mouse_code = code;
    out.push_back(in);
    return;
  }
  static const uint8_t bits[4] = {kMouseLeft, kMouseMiddle, kMouseRight, 0};
  int button = code & 3;
  bool motion = (code & 32) != 0;
  if (release) {
    // SGR names the button released; X10 (button 3) only says "all up".
    if (button == 3)
      mouse_buttons_ = 0;
    else
      mouse_buttons_ &= static_cast<uint8_t>(~bits[button]);
  } else if (!motion) {
    mouse_buttons_ |= bits[button];
  }
  DecodedInput in;
  in.kind = DecodedInput::kMouse;
  in.col = col;
  in.row = row;
  in.buttons = mouse_buttons_;
  in.mouse_code = code;
  in.mouse_release = release;
  out.push_back(in);
}

std::vector<KeyEvent> KeysOfPastedText(std::string_view text) {
  std::vector<KeyEvent> keys;
  auto take = [&](std::string_view run) {
    KeyDecoder typed;
    std::vector<DecodedInput> out;
    typed.Feed(run, 0, out);
    typed.Tick(KeyDecoder::kEscTimeoutMs, out);
    for (DecodedInput& in : out)
      if (in.kind == DecodedInput::kKey) keys.push_back(in.key);
  };
  // Runs without an ESC hold no sequence: the decoder reads them as text.
  size_t from = 0;
  for (size_t esc; (esc = text.find('\x1b', from)) != std::string_view::npos; from = esc + 1) {
    take(text.substr(from, esc - from));
    keys.push_back(Special(kEscape, 0));
  }
  take(text.substr(from));
  for (KeyEvent& k : keys) k.pasted = true;
  return keys;
}

}  // namespace plat
