#include "mordax/term/vt_parser.h"

#include "platform/cp437.h"

namespace {

constexpr uint8_t kCan = 0x18, kSub = 0x1A, kEsc = 0x1B, kDel = 0x7F, kBel = 0x07;
constexpr char32_t kReplacement = 0xFFFD;

bool IsC0(uint8_t c) { return c < 0x20; }
bool IsIntermediate(uint8_t c) { return c >= 0x20 && c <= 0x2F; }
bool IsParamByte(uint8_t c) { return (c >= '0' && c <= '9') || c == ';' || c == ':'; }
bool IsPrivateMarker(uint8_t c) { return c >= 0x3C && c <= 0x3F; }
bool IsFinal(uint8_t c) { return c >= 0x40 && c <= 0x7E; }

}  // namespace

void VtParser::Reset() {
  state_ = State::kGround;
  utf8_need_ = 0;
  Clear();
}

void VtParser::Clear() {
  params_.count = 0;
  params_.value.fill(0);
  params_.sub.fill(false);
  param_started_ = false;
  params_overflow_ = false;
  private_marker_ = 0;
  intermediates_.clear();
  intermediates_overflow_ = false;
}

void VtParser::Param(uint8_t c) {
  if (!param_started_) {
    param_started_ = true;
    params_.count = 1;
  }
  if (c == ';' || c == ':') {
    if (params_.count < VtParams::kMax) {
      params_.sub[params_.count] = c == ':';
      ++params_.count;
    } else {
      params_overflow_ = true;
    }
    return;
  }
  if (params_overflow_) return;
  uint16_t& v = params_.value[params_.count - 1];
  uint32_t next = v * 10u + static_cast<uint32_t>(c - '0');
  v = static_cast<uint16_t>(next > 0xFFFF ? 0xFFFF : next);
}

void VtParser::Collect(uint8_t c) {
  if (intermediates_.size() < kIntermediateMax)
    intermediates_.push_back(static_cast<char>(c));
  else
    intermediates_overflow_ = true;
}

void VtParser::EndUtf8Char() {
  // A character that is too long for its value, a surrogate or beyond
  // Unicode is not a character.
  char32_t cp = utf8_cp_;
  if (cp < utf8_min_ || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
  utf8_need_ = 0;
  actions_.Print(cp);
}

void VtParser::Ground(uint8_t c) {
  if (c < 0x80 || !utf8_) {
    if (IsC0(c))
      actions_.Execute(c);
    else if (c >= 0x80)
      actions_.Print(plat::Cp437ToUnicode(c));
    else if (c != kDel)
      actions_.Print(c);
    return;
  }
  if (c >= 0xC2 && c <= 0xDF) {
    utf8_need_ = 1, utf8_cp_ = c & 0x1F, utf8_min_ = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    utf8_need_ = 2, utf8_cp_ = c & 0x0F, utf8_min_ = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    utf8_need_ = 3, utf8_cp_ = c & 0x07, utf8_min_ = 0x10000;
  } else {
    actions_.Print(kReplacement);  // a stray continuation byte or a lead that cannot start one
  }
}

void VtParser::Feed(uint8_t c) {
  // Inside a UTF-8 character: a continuation byte goes on with it; anything
  // else ends it as a replacement and is then read on its own.
  if (utf8_need_ > 0) {
    if ((c & 0xC0) == 0x80) {
      utf8_cp_ = (utf8_cp_ << 6) | (c & 0x3F);
      if (--utf8_need_ == 0) EndUtf8Char();
      return;
    }
    utf8_need_ = 0;
    actions_.Print(kReplacement);
  }

  // The transitions that apply in every state.
  if (c == kCan || c == kSub) {
    if (state_ == State::kOscString) osc_.clear();
    actions_.Execute(c);
    state_ = State::kGround;
    return;
  }
  if (c == kEsc) {
    if (state_ == State::kOscString) {
      actions_.OscDispatch(osc_);
      osc_.clear();
    }
    Clear();
    state_ = State::kEscape;
    return;
  }

  switch (state_) {
    case State::kGround:
      Ground(c);
      return;

    case State::kEscape:
      if (IsC0(c)) {
        actions_.Execute(c);
      } else if (IsIntermediate(c)) {
        Collect(c);
        state_ = State::kEscapeIntermediate;
      } else if (c == '[') {
        Clear();
        state_ = State::kCsiEntry;
      } else if (c == ']') {
        osc_.clear();
        state_ = State::kOscString;
      } else if (c == 'P') {
        Clear();
        state_ = State::kDcsEntry;
      } else if (c == 'X' || c == '^' || c == '_') {
        state_ = State::kSosPmApcString;
      } else if (c >= 0x30 && c <= 0x7E) {
        actions_.EscDispatch(intermediates_, c);
        state_ = State::kGround;
      } else if (c >= 0x80) {
        state_ = State::kGround;  // not a sequence after all; the byte goes with it
      }
      return;

    case State::kEscapeIntermediate:
      if (IsC0(c)) {
        actions_.Execute(c);
      } else if (IsIntermediate(c)) {
        Collect(c);
      } else if (c >= 0x30 && c <= 0x7E) {
        if (!intermediates_overflow_) actions_.EscDispatch(intermediates_, c);
        state_ = State::kGround;
      } else if (c >= 0x80) {
        state_ = State::kGround;
      }
      return;

    case State::kCsiEntry:
    case State::kCsiParam:
      if (IsC0(c)) {
        actions_.Execute(c);
      } else if (IsParamByte(c)) {
        Param(c);
        state_ = State::kCsiParam;
      } else if (IsPrivateMarker(c)) {
        if (state_ == State::kCsiEntry) {
          private_marker_ = static_cast<char>(c);
          state_ = State::kCsiParam;
        } else {
          state_ = State::kCsiIgnore;
        }
      } else if (IsIntermediate(c)) {
        Collect(c);
        state_ = State::kCsiIntermediate;
      } else if (IsFinal(c)) {
        if (!intermediates_overflow_) actions_.CsiDispatch(params_, private_marker_, intermediates_, c);
        state_ = State::kGround;
      } else if (c >= 0x80) {
        state_ = State::kCsiIgnore;
      }
      return;

    case State::kCsiIntermediate:
      if (IsC0(c)) {
        actions_.Execute(c);
      } else if (IsIntermediate(c)) {
        Collect(c);
      } else if (c >= 0x30 && c <= 0x3F) {
        state_ = State::kCsiIgnore;
      } else if (IsFinal(c)) {
        if (!intermediates_overflow_) actions_.CsiDispatch(params_, private_marker_, intermediates_, c);
        state_ = State::kGround;
      }
      return;

    case State::kCsiIgnore:
      if (IsC0(c))
        actions_.Execute(c);
      else if (IsFinal(c))
        state_ = State::kGround;
      return;

    case State::kDcsEntry:
    case State::kDcsParam:
      if (IsC0(c) || c == kDel) return;
      if (IsParamByte(c) && c != ':') {
        Param(c);
        state_ = State::kDcsParam;
      } else if (c == ':' || (IsPrivateMarker(c) && state_ == State::kDcsParam)) {
        state_ = State::kDcsIgnore;
      } else if (IsPrivateMarker(c)) {
        private_marker_ = static_cast<char>(c);
        state_ = State::kDcsParam;
      } else if (IsIntermediate(c)) {
        Collect(c);
        state_ = State::kDcsIntermediate;
      } else {
        state_ = State::kDcsPassthrough;  // a final byte (or a stray high one) starts the string
      }
      return;

    case State::kDcsIntermediate:
      if (IsC0(c) || c == kDel) return;
      if (IsIntermediate(c))
        Collect(c);
      else if (c >= 0x30 && c <= 0x3F)
        state_ = State::kDcsIgnore;
      else
        state_ = State::kDcsPassthrough;
      return;

    case State::kDcsPassthrough:
    case State::kDcsIgnore:
    case State::kSosPmApcString:
      return;  // consumed up to the string terminator (ESC \), which the escape state takes

    case State::kOscString:
      if (c == kBel) {
        actions_.OscDispatch(osc_);
        osc_.clear();
        state_ = State::kGround;
      } else if (!IsC0(c) && osc_.size() < kOscMax) {
        osc_.push_back(static_cast<char>(c));
      }
      return;
  }
}
