// The escape-sequence parser of a DEC VT terminal: the state machine of the
// VT500 series (ground, escape, CSI, OSC, DCS, with parameters and
// intermediates). It only sorts the byte stream into actions; what they mean
// is the emulation's business. Every well-formed sequence ends in exactly one
// dispatch (or is consumed, a DCS string); nothing of a sequence is printed.
// On a UTF-8 line the ground state decodes characters; otherwise every byte
// of 0x80 and up is a CP437 character (there are no 8-bit controls), printed
// as its Unicode glyph.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// The numeric parameters of a control sequence. A parameter that was left
// empty counts as 0 ("default"); ':' separates sub-parameters, which are kept
// in the same list with their flag set (SGR 38:2::r:g:b).
struct VtParams {
  static constexpr int kMax = 32;
  std::array<uint16_t, kMax> value{};
  std::array<bool, kMax> sub{};
  int count = 0;

  int Get(int i, int fallback) const { return i < count && value[i] != 0 ? value[i] : fallback; }
  int Raw(int i) const { return i < count ? value[i] : 0; }
};

class VtParserActions {
 public:
  virtual ~VtParserActions() = default;
  virtual void Print(char32_t c) = 0;
  // C0 controls (and DEL is never passed on).
  virtual void Execute(uint8_t c) = 0;
  virtual void EscDispatch(std::string_view intermediates, uint8_t final) = 0;
  // private_marker is one of "<=>?" or 0.
  virtual void CsiDispatch(const VtParams& params, char private_marker, std::string_view intermediates,
                           uint8_t final) = 0;
  virtual void OscDispatch(std::string_view text) = 0;
};

class VtParser {
 public:
  enum class State : uint8_t {
    kGround, kEscape, kEscapeIntermediate, kCsiEntry, kCsiParam, kCsiIntermediate, kCsiIgnore,
    kDcsEntry, kDcsParam, kDcsIntermediate, kDcsPassthrough, kDcsIgnore, kOscString, kSosPmApcString
  };

  explicit VtParser(VtParserActions& actions) : actions_(actions) {}
  void SetUtf8(bool on) {
    utf8_ = on;
    utf8_need_ = 0;
  }
  bool Utf8() const { return utf8_; }

  void Feed(uint8_t byte);
  void Feed(std::string_view bytes) {
    for (char c : bytes) Feed(static_cast<uint8_t>(c));
  }
  void Reset();
  State state() const { return state_; }

  // An OSC string longer than this is cut (the rest is consumed).
  static constexpr size_t kOscMax = 512;
  static constexpr size_t kIntermediateMax = 2;

 private:
  void Clear();
  void Param(uint8_t c);
  void Collect(uint8_t c);
  void Ground(uint8_t c);
  void EndUtf8Char();

  VtParserActions& actions_;
  State state_ = State::kGround;
  bool utf8_ = false;
  int utf8_need_ = 0;
  char32_t utf8_cp_ = 0;
  char32_t utf8_min_ = 0;

  VtParams params_;
  bool param_started_ = false;
  bool params_overflow_ = false;
  char private_marker_ = 0;
  std::string intermediates_;
  bool intermediates_overflow_ = false;
  std::string osc_;
};
