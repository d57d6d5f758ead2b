// The ZMODEM frame layer, free of any port: the frame types and flags of the
// published protocol, an encoder that turns headers and data subpackets into
// the bytes that go on the line, and a reader that turns the line's bytes back
// into headers and subpackets. The reader is a resumable state machine: it is
// fed whatever bytes have arrived, in pieces of any size, and says when a
// header or a subpacket is complete, so the caller keeps control of waiting
// and time-outs.
#pragma once
#include <cstddef>
#include <cstdint>

// Frame types.
constexpr uint8_t ZRQINIT = 0;
constexpr uint8_t ZRINIT = 1;
constexpr uint8_t ZSINIT = 2;
constexpr uint8_t ZACK = 3;
constexpr uint8_t ZFILE = 4;
constexpr uint8_t ZSKIP = 5;
constexpr uint8_t ZNAK = 6;
constexpr uint8_t ZABORT = 7;
constexpr uint8_t ZFIN = 8;
constexpr uint8_t ZRPOS = 9;
constexpr uint8_t ZDATA = 10;
constexpr uint8_t ZEOF = 11;
constexpr uint8_t ZFERR = 12;
constexpr uint8_t ZCRC = 13;
constexpr uint8_t ZCHALLENGE = 14;
constexpr uint8_t ZCOMPL = 15;
constexpr uint8_t ZCAN = 16;
constexpr uint8_t ZFREECNT = 17;
constexpr uint8_t ZCOMMAND = 18;

// Line characters.
constexpr uint8_t ZPAD = '*';
constexpr uint8_t ZDLE = 0x18;  // the same code as CAN
constexpr uint8_t ZBIN = 'A';   // binary header, CRC-16
constexpr uint8_t ZHEX = 'B';   // hex header
constexpr uint8_t ZBIN32 = 'C'; // binary header, CRC-32
constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;

// Subpacket ends.
constexpr uint8_t ZCRCE = 'h';  // frame ends, a header follows
constexpr uint8_t ZCRCG = 'i';  // frame goes on, no answer
constexpr uint8_t ZCRCQ = 'j';  // frame goes on, ZACK expected
constexpr uint8_t ZCRCW = 'k';  // frame ends, ZACK expected

// Header byte positions: a position is ZP0..ZP3, least significant first;
// flags are numbered from the other end.
constexpr int ZP0 = 0, ZP1 = 1, ZP2 = 2, ZP3 = 3;
constexpr int ZF3 = 0, ZF2 = 1, ZF1 = 2, ZF0 = 3;

// ZRINIT capabilities (ZF0).
constexpr uint8_t CANFDX = 0x01;
constexpr uint8_t CANOVIO = 0x02;
constexpr uint8_t CANBRK = 0x04;
constexpr uint8_t CANFC32 = 0x20;
constexpr uint8_t ESCCTL = 0x40;  // the receiver wants every control character escaped
// ZSINIT flags (ZF0).
constexpr uint8_t TESCCTL = 0x40;
// ZFILE conversion option (ZF0).
constexpr uint8_t ZCRESUM = 3;
// ZFILE management (ZF1).
constexpr uint8_t ZMSKNOLOC = 0x80;

// A header's four bytes as a file position and back (least significant first).
int32_t ZHeaderPosition(const uint8_t header[4]);
void ZSetHeaderPosition(uint8_t header[4], int32_t position);

// Attention-string codes.
constexpr uint8_t kAttnBreak = 0xDD;
constexpr uint8_t kAttnPause = 0xDE;

// Eight CANs and ten backspaces.
constexpr char kZmodemCancel[] = "\x18\x18\x18\x18\x18\x18\x18\x18\x08\x08\x08\x08\x08\x08\x08\x08\x08\x08";
constexpr size_t kZmodemCancelLength = 18;

// Largest data subpacket accepted. The protocol's ordinary length is 1024,
// but senders may offer 8192-byte subpackets (the "8k" extension) to a
// receiver that takes a whole file without pauses, as this one does.
constexpr size_t kZMaxSubpacket = 8192;
constexpr size_t kZSendSubpacket = 1024;

// Room an encoded subpacket of n data bytes can need: every byte escaped, the
// end, four escaped check bytes and an XON.
constexpr size_t ZEncodedRoom(size_t n) { return 2 * n + 2 + 8 + 1; }
constexpr size_t kZMaxHeaderBytes = 24;

// Turns headers and subpackets into line bytes. Escaping follows the protocol:
// ZDLE, XON, XOFF and DLE (with and without the high bit) always; CR after "@"
// (the Telenet command sequence); with escapeAll every control character.
class ZmodemEncoder {
 public:
  ZmodemEncoder();
  void SetEscapeAll(bool on);
  bool EscapeAll() const { return escapeAll_; }

  // Each writes into out, which must have room for the worst case, and
  // returns the number of bytes written.
  size_t HexHeader(uint8_t type, const uint8_t header[4], uint8_t* out);
  size_t BinaryHeader(uint8_t type, const uint8_t header[4], bool crc32, uint8_t* out);
  size_t Subpacket(const uint8_t* data, size_t count, uint8_t end, bool crc32, uint8_t* out);
  // Bytes through the escaping rule alone (room for 2 * count).
  size_t EscapeBytes(const uint8_t* data, size_t count, uint8_t* out);

  uint8_t lastSent = 0;  // last character put on the line, for the @-CR rule

 private:
  uint8_t* Escape(const uint8_t* data, size_t count, uint8_t* out);
  uint8_t escapeKind_[256];  // 0 as is, 1 always escaped, 2 escaped after "@"
  bool escapeAll_ = false;
};

// What the reader found.
enum class ZReadResult {
  kMore,       // nothing complete yet: feed more bytes
  kHeader,     // a header with a good check: Type(), Header(), HeaderCrc32()
  kSubpacket,  // a subpacket with a good check: End(), Data(), Length()
  kBadCheck,   // a header or subpacket whose check failed
  kTooLong,    // a subpacket longer than the limit
  kCancelled,  // five CANs in a row
  kGarbage,    // more than 1400 stray characters while looking for a header
};

class ZmodemFrameReader {
 public:
  ZmodemFrameReader();
  // Looks for the next header ("*" ... through its check).
  void ExpectHeader();
  // Reads one data subpacket of at most maxLength bytes into buffer.
  void ExpectSubpacket(bool crc32, uint8_t* buffer, size_t maxLength);

  // Takes bytes from data until something is complete; returns how many it
  // used. The rest belongs to what follows. kMore means all were used.
  size_t Feed(const uint8_t* data, size_t count, ZReadResult& result);
  // A hex header that has been read through its check is held back to eat
  // its CR, LF and XON; with no more bytes at hand the caller calls this to
  // have it now. Gives kHeader or kMore.
  ZReadResult Flush();
  bool HoldingHeader() const { return state_ == State::kHexTrailer; }

  uint8_t Type() const { return type_; }
  const uint8_t* Header() const { return header_; }
  int32_t Position() const;
  bool HeaderCrc32() const { return headerCrc32_; }
  bool HeaderWasHex() const { return headerHex_; }
  uint8_t End() const { return end_; }
  size_t Length() const { return length_; }
  const uint8_t* Data() const { return buffer_; }

 private:
  enum class State {
    kSeekPad, kPads, kFormat, kHexDigits, kHexTrailer, kBinHeader, kSubData, kSubCheck, kDone
  };
  // Escaped-byte decoder used by binary headers and subpackets: returns
  // -1 while incomplete, the byte, or 0x100 | end for a subpacket end.
  int Unescape(uint8_t c, ZReadResult& result);
  bool CheckHeader();
  bool CheckSubpacket();

  State state_ = State::kDone;
  // header search
  int cans_ = 0;
  int noise_ = 0;
  int digits_ = 0;
  uint8_t raw_[12] = {};  // type, four bytes, up to four check bytes
  int rawCount_ = 0;
  int rawNeeded_ = 0;
  int trailerStep_ = 0;
  // escapes
  bool afterZdle_ = false;
  int zdleRun_ = 0;
  // results
  uint8_t type_ = 0;
  uint8_t header_[4] = {};
  bool headerCrc32_ = false;
  bool headerHex_ = false;
  bool subCrc32_ = false;
  uint8_t* buffer_ = nullptr;
  size_t maxLength_ = 0;
  size_t length_ = 0;
  uint8_t end_ = 0;
  uint8_t check_[4] = {};
  int checkCount_ = 0;
};
