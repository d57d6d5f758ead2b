#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/mouse.h"

namespace {

using plat::DecodedInput;
using plat::KeyDecoder;
namespace key = plat::key;
constexpr uint8_t S = plat::kShiftLeft, C = plat::kShiftCtrl, A = plat::kShiftAlt;

// Every event a byte string gives, the time-out included.
std::vector<DecodedInput> DecodeAll(const std::string& bytes) {
  KeyDecoder d;
  std::vector<DecodedInput> out;
  d.Feed(bytes, 1000, out);
  d.Tick(1000 + KeyDecoder::kEscTimeoutMs, out);
  return out;
}

std::string Show(const std::string& bytes) {
  std::string s;
  for (unsigned char c : bytes) {
    char buf[8];
    if (c < 0x20 || c >= 0x7F)
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
    else
      std::snprintf(buf, sizeof buf, "%c", c);
    s += buf;
  }
  return s;
}

struct KeyCase {
  const char* bytes;
  uint16_t word;
  uint8_t shift;
};

void ExpectKeys(const std::vector<KeyCase>& cases) {
  for (const KeyCase& c : cases) {
    auto out = DecodeAll(c.bytes);
    ASSERT_EQ(out.size(), 1u) << Show(c.bytes);
    EXPECT_EQ(out[0].kind, DecodedInput::kKey) << Show(c.bytes);
    EXPECT_EQ(out[0].key.word, c.word) << Show(c.bytes) << std::hex << " got 0x" << out[0].key.word;
    EXPECT_EQ(out[0].key.shift, c.shift) << Show(c.bytes);
  }
}

TEST(KeyDecoderTest, FunctionKeysInEveryForm) {
  ExpectKeys({
      // xterm and vt220
      {"\x1bOP", key::F1, 0}, {"\x1bOQ", key::F2, 0}, {"\x1bOR", key::F3, 0}, {"\x1bOS", key::F4, 0},
      {"\x1b[15~", key::F5, 0}, {"\x1b[17~", key::F6, 0}, {"\x1b[18~", key::F7, 0}, {"\x1b[19~", key::F8, 0},
      {"\x1b[20~", key::F9, 0}, {"\x1b[21~", key::F10, 0}, {"\x1b[23~", key::F11, 0}, {"\x1b[24~", key::F12, 0},
      // rxvt and Linux console
      {"\x1b[11~", key::F1, 0}, {"\x1b[14~", key::F4, 0}, {"\x1b[[A", key::F1, 0}, {"\x1b[[E", key::F5, 0},
      // xterm modifier forms
      {"\x1b[1;2P", key::ShiftF1, S}, {"\x1b[1;5P", key::CtrlF1, C}, {"\x1b[1;3P", key::AltF1, A},
      {"\x1b[1;2S", key::Ext(87), S}, {"\x1bO2P", key::ShiftF1, S},
      {"\x1b[15;2~", key::Ext(88), S}, {"\x1b[15;5~", key::Ext(98), C}, {"\x1b[21;3~", key::Ext(113), A},
      {"\x1b[23;2~", key::ShiftF11, S}, {"\x1b[24;2~", key::ShiftF12, S}, {"\x1b[23;5~", key::CtrlF11, C},
      {"\x1b[24;5~", key::CtrlF12, C}, {"\x1b[23;3~", key::AltF11, A}, {"\x1b[24;3~", key::AltF12, A},
      // Alt wins over Ctrl, Ctrl over Shift, as on the PC
      {"\x1b[1;7P", key::AltF1, A | C}, {"\x1b[1;6P", key::CtrlF1, S | C},
      // Linux console / rxvt F13..F20 are Shift-F3..Shift-F10
      {"\x1b[25~", key::Ext(86), S}, {"\x1b[34~", key::Ext(93), S},
  });
}

TEST(KeyDecoderTest, CursorBlockWithShiftAndCtrl) {
  ExpectKeys({
      {"\x1b[A", key::Up, 0},        {"\x1b[B", key::Down, 0},     {"\x1b[C", key::Right, 0},
      {"\x1b[D", key::Left, 0},      {"\x1bOA", key::Up, 0},       {"\x1bOD", key::Left, 0},
      {"\x1b[H", key::Home, 0},      {"\x1b[F", key::End, 0},      {"\x1bOH", key::Home, 0},
      {"\x1bOF", key::End, 0},       {"\x1b[1~", key::Home, 0},    {"\x1b[4~", key::End, 0},
      {"\x1b[7~", key::Home, 0},     {"\x1b[8~", key::End, 0},     {"\x1b[2~", key::Ins, 0},
      {"\x1b[3~", key::Del, 0},      {"\x1b[5~", key::PgUp, 0},    {"\x1b[6~", key::PgDn, 0},
      // Shift keeps the key word and says so in the shift state
      {"\x1b[1;2A", key::Up, S},     {"\x1b[1;2H", key::Home, S},  {"\x1b[3;2~", key::Del, S},
      {"\x1b[a", key::Up, S},        {"\x1b[2$", key::Ins, S},     // rxvt
      // Ctrl has key words of its own
      {"\x1b[1;5D", key::CtrlLeft, C}, {"\x1b[1;5C", key::CtrlRight, C}, {"\x1b[1;5H", key::CtrlHome, C},
      {"\x1b[1;5F", key::CtrlEnd, C},  {"\x1b[5;5~", key::CtrlPgUp, C},  {"\x1b[6;5~", key::CtrlPgDn, C},
      {"\x1b[1;5A", key::CtrlUp, C},   {"\x1b[1;5B", key::CtrlDown, C},  {"\x1b[2;5~", key::CtrlIns, C},
      {"\x1b[3;5~", key::CtrlDel, C},  {"\x1bOd", key::CtrlLeft, C},     {"\x1b[5^", key::CtrlPgUp, C},
      // Alt too
      {"\x1b[1;3A", key::Ext(152), A}, {"\x1b[3;3~", key::Ext(163), A},
  });
}

TEST(KeyDecoderTest, ControlAndEditingKeys) {
  ExpectKeys({
      {"\r", key::Enter, 0},          {"\n", key::CtrlEnter, C},      {"\t", key::Tab, 0},
      {"\x1b[Z", key::ShiftTab, S},   {"\x7f", key::Backspace, 0},    {"\x08", key::Backspace, 0},
      {"\x01", key::Ctrl('a'), C},    {"\x03", key::Ctrl('c'), C},    {"\x1a", key::Ctrl('z'), C},
      {"\x11", key::Ctrl('q'), C},    {"\x13", key::Ctrl('s'), C},
      {"\x1d", 0x1B1D, C},            {"\x1e", 0x071E, C},            {"\x1f", 0x0C1F, C},
      {"\x1b[13;5u", key::CtrlEnter, C}, {"\x1b[27;5;13~", key::CtrlEnter, C}, {"\x1b[9;5u", key::Ext(148), C},
  });
}

TEST(KeyDecoderTest, CtrlAtIsANulByte) {
  auto out = DecodeAll(std::string("\0", 1));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].key.word, 0x0300);
  EXPECT_EQ(out[0].key.shift, C);
}

TEST(KeyDecoderTest, AltWithEveryLetterAndDigit) {
  static const uint16_t letters[26] = {
      key::AltA, key::AltB, key::AltC, key::AltD, key::AltE, key::AltF, key::AltG, key::AltH, key::AltI,
      key::AltJ, key::AltK, key::AltL, key::AltM, key::AltN, key::AltO, key::AltP, key::AltQ, key::AltR,
      key::AltS, key::AltT, key::AltU, key::AltV, key::AltW, key::AltX, key::AltY, key::AltZ};
  std::vector<KeyCase> cases;
  std::vector<std::string> keep;
  keep.reserve(80);
  for (int i = 0; i < 26; ++i) {
    keep.push_back(std::string("\x1b") + static_cast<char>('a' + i));
    cases.push_back({keep.back().c_str(), letters[i], A});
    keep.push_back(std::string("\x1b") + static_cast<char>('A' + i));
    cases.push_back({keep.back().c_str(), letters[i], static_cast<uint8_t>(A | S)});
  }
  for (int d = 0; d <= 9; ++d) {
    keep.push_back(std::string("\x1b") + static_cast<char>('0' + d));
    cases.push_back({keep.back().c_str(), d == 0 ? key::Alt0 : key::Ext(static_cast<uint8_t>(119 + d)), A});
  }
  ExpectKeys(cases);
  ExpectKeys({{"\x1b-", key::Ext(130), A}, {"\x1b=", key::Ext(131), A}, {"\x1b\r", key::Ext(166), A},
              {"\x1b!", key::Alt1, A | S}, {"\x1b)", key::Alt0, A | S}, {"\x1b+", key::Ext(131), A | S},
              {"\x1b;", key::Ext(39), A}, {"\x1b[", key::Ext(26), A},
              {"\x1b\x7f", key::Ext(14), A}, {"\x1b[120;3u", key::AltX, A}, {"\x1b[27;3;120~", key::AltX, A}});
}

TEST(KeyDecoderTest, PrintableCharactersCarryScanCodesAndShift) {
  ExpectKeys({
      {"a", 0x1E61, 0}, {"A", 0x1E41, S}, {"z", 0x2C7A, 0}, {"1", 0x0231, 0}, {"!", 0x0221, S},
      {" ", key::Space, 0}, {"/", 0x352F, 0}, {"?", 0x353F, S}, {"~", 0x297E, S}, {"\\", 0x2B5C, 0},
      // UTF-8 comes back to CP437 where it has the character
      {"\xc3\xa9", 0x0082, 0},       // é
      {"\xe2\x95\x94", 0x00C9, 0},   // ╔
      {"\xc2\xa3", 0x009C, 0},       // £
  });
  // Every typed character carries its Unicode form; one CP437 lacks comes as '?'.
  struct TextCase {
    const char* bytes;
    uint16_t word;
    char32_t text;
  } texts[] = {
      {"a", 0x1E61, U'a'},          {"\xc3\xa9", 0x0082, U'\u00e9'}, {"\xe2\x82\xac", '?', U'\u20ac'},
      {"\xce\xa9", 0x00EA, U'\u03a9'}, {"\xf0\x9f\x98\x80", '?', U'\U0001F600'}, {"\xe4\xb8\xad", '?', U'\u4e2d'},
  };
  for (const TextCase& c : texts) {
    auto out = DecodeAll(c.bytes);
    ASSERT_EQ(out.size(), 1u) << Show(c.bytes);
    EXPECT_EQ(out[0].key.word, c.word) << Show(c.bytes);
    EXPECT_EQ(out[0].key.text, c.text) << Show(c.bytes);
  }
  // Keys that type nothing carry no text; neither do C1 controls or broken sequences.
  EXPECT_EQ(DecodeAll("\r")[0].key.text, U'\0');
  EXPECT_EQ(DecodeAll("\x1b[A")[0].key.text, U'\0');
  EXPECT_EQ(DecodeAll("\x1bx")[0].key.text, U'\0');
  EXPECT_TRUE(DecodeAll("\xc2\x85").empty());
  EXPECT_TRUE(DecodeAll("\xe2\x82").empty());
}

TEST(KeyDecoderTest, LoneEscapeWaitsForTheTimeout) {
  KeyDecoder d;
  std::vector<DecodedInput> out;
  d.Feed("\x1b", 1000, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(d.MsUntilTimeout(1000), KeyDecoder::kEscTimeoutMs);
  d.Tick(1000 + KeyDecoder::kEscTimeoutMs - 1, out);
  EXPECT_TRUE(out.empty());
  d.Tick(1000 + KeyDecoder::kEscTimeoutMs, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].key.word, key::Esc);
  EXPECT_EQ(d.MsUntilTimeout(2000), -1);

  // A sequence split across reads is still one key.
  out.clear();
  d.Feed("\x1b[1", 3000, out);
  d.Feed(";5", 3001, out);
  EXPECT_TRUE(out.empty());
  d.Feed("D", 3002, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].key.word, key::CtrlLeft);

  // Esc alone, then a letter in the next read: two keys, not Alt.
  out.clear();
  d.Feed("\x1b", 4000, out);
  d.Feed("y", 4005, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].key.word, key::Esc);
  EXPECT_EQ(out[1].key.word, 0x1579);
  // But the rest of a sequence may come in the next read.
  out.clear();
  d.Feed("\x1b", 5000, out);
  d.Feed("OQ", 5005, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].key.word, key::F2);

  // Esc pressed twice, and Esc followed by a key at once.
  auto twice = DecodeAll("\x1b\x1b");
  ASSERT_EQ(twice.size(), 2u);
  EXPECT_EQ(twice[0].key.word, key::Esc);
  EXPECT_EQ(twice[1].key.word, key::Esc);
  auto esc_arrow = DecodeAll("\x1b\x1b[A");
  ASSERT_EQ(esc_arrow.size(), 2u);
  EXPECT_EQ(esc_arrow[0].key.word, key::Esc);
  EXPECT_EQ(esc_arrow[1].key.word, key::Up);
  // An unfinished sequence that times out is Alt with its second byte.
  ExpectKeys({{"\x1b[", key::Ext(26), A}, {"\x1bO", key::AltO, A | S}});
}

TEST(KeyDecoderTest, SeveralKeysInOneRead) {
  auto out = DecodeAll("ab\x1bOP\r\x1b[A");
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0].key.word, 0x1E61);
  EXPECT_EQ(out[1].key.word, 0x3062);
  EXPECT_EQ(out[2].key.word, key::F1);
  EXPECT_EQ(out[3].key.word, key::Enter);
  EXPECT_EQ(out[4].key.word, key::Up);
  // Answers to terminal queries and unknown sequences are dropped, not typed.
  auto dropped = DecodeAll("\x1b[?1;2c\x1b[99~x");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].key.Char(), 'x');
}

TEST(KeyDecoderTest, CtrlBackslashIsTheBreakKey) {
  auto out = DecodeAll("\x1c");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].kind, DecodedInput::kBreak);
}

TEST(KeyDecoderTest, SgrAndX10MouseReports) {
  struct Case {
    const char* bytes;
    int col, row;
    uint8_t buttons;
  };
  // One decoder: the button state carries from report to report.
  KeyDecoder d;
  const Case cases[] = {
      {"\x1b[<0;10;5M", 10, 5, plat::kMouseLeft},                         // left down
      {"\x1b[<32;11;5M", 11, 5, plat::kMouseLeft},                        // dragged
      {"\x1b[<2;11;5M", 11, 5, plat::kMouseLeft | plat::kMouseRight},     // right down too
      {"\x1b[<0;11;5m", 11, 5, plat::kMouseRight},                        // left up
      {"\x1b[<2;80;25m", 80, 25, 0},                                      // right up
      {"\x1b[<1;3;4M", 3, 4, plat::kMouseMiddle},
      {"\x1b[M#!\"", 1, 2, 0},  // X10 form: "all buttons up" at 1,2
  };
  for (const Case& c : cases) {
    std::vector<DecodedInput> out;
    d.Feed(c.bytes, 0, out);
    ASSERT_EQ(out.size(), 1u) << Show(c.bytes);
    EXPECT_EQ(out[0].kind, DecodedInput::kMouse);
    EXPECT_EQ(out[0].col, c.col) << Show(c.bytes);
    EXPECT_EQ(out[0].row, c.row) << Show(c.bytes);
    EXPECT_EQ(out[0].buttons, c.buttons) << Show(c.bytes);
  }
  std::vector<DecodedInput> out;
  d.Feed("\x1b[M !!", 0, out);  // X10 left press at 1,1
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].col, 1);
  EXPECT_EQ(out[0].row, 1);
  EXPECT_EQ(out[0].buttons, plat::kMouseLeft);
  out.clear();
  d.Feed("\x1b[<64;5;7M\x1b[<65;9;3M\x1b[Ma*+", 0, out);  // the wheel is not a button: events of its own
  ASSERT_EQ(out.size(), 3u);
  for (const DecodedInput& in : out) EXPECT_EQ(in.kind, DecodedInput::kWheel);
  EXPECT_EQ(out[0].wheel, -1);
  EXPECT_EQ(out[0].col, 5);
  EXPECT_EQ(out[0].row, 7);
  EXPECT_EQ(out[1].wheel, 1);
  EXPECT_EQ(out[1].col, 9);
  EXPECT_EQ(out[2].wheel, 1);  // X10 form: 'a' is 65 (+32), down, at 10,11
  EXPECT_EQ(out[2].col, 10);
  EXPECT_EQ(out[2].row, 11);
  out.clear();
  d.Feed("\x1b[<66;5;5M\x1b[<0;5;5M", 0, out);  // sideways does nothing; buttons are unchanged by the wheel
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].kind, DecodedInput::kMouse);
  EXPECT_EQ(out[0].buttons, plat::kMouseLeft);
  EXPECT_FALSE(d.Pending());
}

// A paste taken as keys: every byte is text, marked as pasted, no sequence
// inside decoded; the keys around the paste are keys again.
TEST(KeyDecoderTest, APasteTakenAsKeysIsTextMarkedAsPasted) {
  auto out = DecodeAll("a\x1b[200~x\r\t\x1b[A\x03\xc3\xa9\x1b[201~\x1b[A");
  ASSERT_EQ(out.size(), 3u);
  ASSERT_EQ(out[1].kind, DecodedInput::kPaste);
  std::vector<plat::KeyEvent> keys = {out[0].key};
  for (const plat::KeyEvent& k : plat::KeysOfPastedText(out[1].text)) keys.push_back(k);
  keys.push_back(out[2].key);
  struct Want {
    uint16_t word;
    char32_t text;
    bool pasted;
  };
  const Want want[] = {
      {0x1E61, U'a', false}, {0x2D78, U'x', true}, {key::Enter, 0, true}, {key::Tab, 0, true},
      {key::Esc, 0, true},   {0x1A5B, U'[', true}, {0x1E41, U'A', true}, {key::Ctrl('c'), 0, true},
      {0x0082, U'\u00e9', true}, {key::Up, 0, false},
  };
  ASSERT_EQ(keys.size(), std::size(want));
  for (size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(keys[i].word, want[i].word) << std::hex << keys[i].word;
    EXPECT_EQ(keys[i].text, want[i].text);
    EXPECT_EQ(keys[i].pasted, want[i].pasted);
  }
  // An ESC alone at the paste's end is Esc too.
  std::vector<plat::KeyEvent> last = plat::KeysOfPastedText("q\x1b");
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(last[1].word, key::Esc);
}

}  // namespace

namespace {

// A bracketed paste is one event however the terminal splits it, escape
// sequences and all; the keys around it are keys.
TEST(KeyDecoderTest, ABracketedPasteComesWhole) {
  const std::string stream = "a\x1b[200~line one\n\x1b[A\x1b" "x\x1b[201~b";
  for (size_t piece : {stream.size(), size_t{1}, size_t{3}, size_t{7}}) {
    KeyDecoder d;
    std::vector<DecodedInput> out;
    for (size_t i = 0; i < stream.size(); i += piece) {
      d.Feed(stream.substr(i, piece), 1000, out);
      EXPECT_TRUE(d.MsUntilTimeout(1000) != 0 || !d.Pending()) << "a paste never times out";
      d.Tick(1010, out);
    }
    d.Tick(5000, out);  // a long pause inside the paste ends nothing
    ASSERT_EQ(out.size(), 3u) << piece;
    EXPECT_EQ(out[0].kind, DecodedInput::kKey);
    EXPECT_EQ(out[0].key.Char(), 'a');
    EXPECT_EQ(out[1].kind, DecodedInput::kPaste);
    EXPECT_EQ(out[1].text, "line one\n\x1b[A\x1bx") << piece;
    EXPECT_EQ(out[2].key.Char(), 'b');
  }
  KeyDecoder d;  // an end mark's first bytes that turn out not to be one stay in the paste
  std::vector<DecodedInput> out;
  d.Feed("\x1b[200~x\x1b[20", 0, out);
  d.Feed("5~\x1b[201~", 0, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].text, "x\x1b[205~");
}

}  // namespace
