#include "platform/serial/hayes_modem.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/serial/lines.h"

namespace {

constexpr uint64_t kRingCycleMs = 6000;  // one ring every six seconds
constexpr uint64_t kRingOnMs = 2000;     // of which RI is on for two

const char* ResultWord(HayesModem::Result r) {
  switch (r) {
    case HayesModem::kOk: return "OK";
    case HayesModem::kConnect: return "CONNECT";
    case HayesModem::kRing: return "RING";
    case HayesModem::kNoCarrier: return "NO CARRIER";
    case HayesModem::kError: return "ERROR";
    case HayesModem::kNoDialtone: return "NO DIALTONE";
    case HayesModem::kBusy: return "BUSY";
    case HayesModem::kNoAnswer: return "NO ANSWER";
  }
  return "ERROR";
}

bool IsHostChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
}

// Digits at text[i...] as a number (i moves past them); false when there are none.
bool TakeNumber(std::string_view text, size_t& i, unsigned& value) {
  size_t start = i;
  value = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    if (value < 100000) value = value * 10 + static_cast<unsigned>(text[i] - '0');
    ++i;
  }
  return i > start;
}

bool TakePrefix(std::string& s, std::string_view prefix) {
  if (s.compare(0, prefix.size(), prefix) != 0) return false;
  s.erase(0, prefix.size());
  return true;
}

}  // namespace

HayesModem::Profile::Profile() {
  regs[2] = '+';   // escape character
  regs[3] = 13;    // carriage return
  regs[4] = 10;    // line feed
  regs[5] = 8;     // backspace
  regs[6] = 2;     // wait for dial tone, seconds
  regs[7] = 50;    // wait for carrier, seconds
  regs[8] = 2;     // comma pause, seconds
  regs[9] = 6;     // carrier detect time, tenths
  regs[10] = 14;   // carrier loss time, tenths
  regs[11] = 95;   // touch-tone duration, ms
  regs[12] = 50;   // escape guard time, fiftieths of a second
}

HayesModem::HayesModem(plat::Clock& clock, PhoneLine& line) : clock_(clock), line_(line) {
  ApplyProfile(stored_);
}

void HayesModem::ApplyProfile(const Profile& p) {
  echo_ = p.echo;
  verbal_ = p.verbal;
  quiet_ = p.quiet;
  result_level_ = p.result_level;
  dcd_mode_ = p.dcd_mode;
  dtr_mode_ = p.dtr_mode;
  flow_mode_ = p.flow_mode;
  uint8_t rings = regs_[1];
  regs_ = p.regs;
  regs_[1] = rings;  // the ring count belongs to the call, not the profile
  last_register_ = 0;
}

// ---- serial side ----

size_t HayesModem::FromDte(const uint8_t* data, size_t n) {
  size_t i = 0;
  while (i < n) {
    if (mode_ == Mode::kOnline) {
      size_t taken = 0;
      OnlineBytes(data + i, n - i, taken);
      i += taken;
      FlushToLine();
      break;  // whatever is left waits until the call takes it
    }
    if (call_ == Call::kDialing) {
      // A key while dialing gives up the call; the rest of the block goes with it.
      line_.HangUp();
      call_ = Call::kNone;
      Say(kNoCarrier);
      return n;
    }
    CommandByte(data[i++]);
  }
  return i;
}

size_t HayesModem::ToDte(uint8_t* out, size_t max) {
  if (HeldByDte()) return 0;
  size_t n = std::min(max, PendingToDte());
  std::memcpy(out, to_dte_.data() + to_dte_head_, n);
  to_dte_head_ += n;
  if (to_dte_head_ == to_dte_.size()) {
    to_dte_.clear();
    to_dte_head_ = 0;
  } else if (to_dte_head_ > 4096 && to_dte_head_ * 2 > to_dte_.size()) {
    to_dte_.erase(0, to_dte_head_);
    to_dte_head_ = 0;
  }
  return n;
}

void HayesModem::Emit(const std::string& bytes) { to_dte_ += bytes; }

void HayesModem::SetDtr(bool on) {
  bool dropped = dtr_ && !on;
  dtr_ = on;
  if (!dropped) return;
  switch (dtr_mode_) {
    case 1:  // back to command state, the call stays up
      if (mode_ == Mode::kOnline) {
        mode_ = Mode::kCommand;
        ReleaseHeldEscape();
        Say(kOk);
      }
      break;
    case 2:
      // Hung up by the program: what the call still held for it is of no more use.
      to_dte_.clear();
      to_dte_head_ = 0;
      EndCall(true);
      break;
    case 3:
      EndCall(false);
      ApplyProfile(stored_);
      break;
    default:
      break;
  }
}

uint8_t HayesModem::ModemStatus() const {
  uint8_t s = kLineCts | kLineDsr;
  if (ri_on_) s |= kLineRi;
  if (dcd_mode_ == 0 || (call_ == Call::kConnected && !far_end_gone_)) s |= kLineDcd;
  return s;
}

void HayesModem::SendBreak() {
  if (mode_ == Mode::kOnline && call_ == Call::kConnected) {
    FlushToLine();
    line_.SendBreak();
  }
}

// ---- command state ----

void HayesModem::CommandByte(uint8_t c) {
  const uint8_t cr = regs_[3], bs = regs_[5];
  if (echo_) {
    if (c == bs) {
      if (input_ == Input::kLine) Emit(std::string("\b \b"));
    } else {
      Emit(std::string(1, static_cast<char>(c)));
    }
  }
  switch (input_) {
    case Input::kIdle:
      if (c == 'A' || c == 'a') input_ = Input::kGotA;
      break;
    case Input::kGotA:
      if (c == 'T' || c == 't') {
        input_ = Input::kLine;
        line_buf_.clear();
        line_too_long_ = false;
      } else if (c == '/') {
        input_ = Input::kIdle;
        Execute(last_line_);
      } else if (c != 'A' && c != 'a') {
        input_ = Input::kIdle;
      }
      break;
    case Input::kLine:
      if (c == cr) {
        input_ = Input::kIdle;
        last_line_ = line_buf_;
        Execute(line_buf_);
      } else if (c == bs) {
        if (line_buf_.empty()) input_ = Input::kGotA;
        else line_buf_.pop_back();
      } else if (c >= 32 && c < 127) {
        if (line_buf_.size() < kMaxCommandLine) line_buf_.push_back(static_cast<char>(c));
        else line_too_long_ = true;
      }
      break;
  }
}

void HayesModem::Execute(const std::string& raw) {
  if (line_too_long_) {
    line_too_long_ = false;
    Say(kError);
    return;
  }
  std::string cmd, as_typed;
  for (char c : raw)
    if (c != ' ') {
      cmd.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
      as_typed.push_back(c);
    }

  size_t i = 0;
  unsigned n = 0;
  while (i < cmd.size()) {
    const char c = cmd[i++];
    switch (c) {
      case 'A':
        if (call_ != Call::kNone) {
          Say(kError);
        } else if (ringing_ && line_.Answer()) {
          AnswerCall();
        } else {
          Say(kNoCarrier);
        }
        return;
      case 'D':
        if (!ExecuteDial(cmd.substr(i), as_typed.substr(i))) Say(kError);
        return;
      case 'O':
        TakeNumber(cmd, i, n);
        if (call_ == Call::kConnected) GoOnline();
        else Say(kNoCarrier);
        return;
      case 'E':
      case 'V':
      case 'Q': {
        if (!TakeNumber(cmd, i, n)) n = 0;
        if (n > 1) return Say(kError);
        (c == 'E' ? echo_ : c == 'V' ? verbal_ : quiet_) = (n == 1);
        break;
      }
      case 'X':
        if (!TakeNumber(cmd, i, n)) n = 0;
        if (n > 4) return Say(kError);
        result_level_ = static_cast<uint8_t>(n);
        break;
      case 'H':
        if (!TakeNumber(cmd, i, n)) n = 0;
        if (n > 1) return Say(kError);
        if (n == 0) EndCall(false);
        break;
      case 'Z':
        TakeNumber(cmd, i, n);
        EndCall(false);
        ApplyProfile(stored_);
        break;
      case 'I':
        TakeNumber(cmd, i, n);
        SayText("Tessvaldrine Link built-in modem");
        break;
      case 'S':
        if (!SetRegister(cmd, i)) return Say(kError);
        break;
      case '&': {
        if (i >= cmd.size()) return Say(kError);
        const char what = cmd[i++];
        bool has = TakeNumber(cmd, i, n);
        if (!has) n = 0;
        switch (what) {
          case 'C':
            if (n > 1) return Say(kError);
            dcd_mode_ = static_cast<uint8_t>(n);
            break;
          case 'D':
            if (n > 3) return Say(kError);
            dtr_mode_ = static_cast<uint8_t>(n);
            break;
          case 'K':  // 3: RTS/CTS; anything else: no flow control towards the program
            if (n > 6) return Say(kError);
            flow_mode_ = static_cast<uint8_t>(n);
            break;
          case 'F':
            ApplyProfile(Profile{});
            break;
          case 'W':
            stored_.echo = echo_;
            stored_.verbal = verbal_;
            stored_.quiet = quiet_;
            stored_.result_level = result_level_;
            stored_.dcd_mode = dcd_mode_;
            stored_.dtr_mode = dtr_mode_;
            stored_.flow_mode = flow_mode_;
            stored_.regs = regs_;
            stored_.regs[1] = 0;
            break;
          // Flow control, DSR, guard tone and the like mean nothing here; init strings use them.
          case 'B': case 'G': case 'J': case 'L': case 'M': case 'P': case 'Q':
          case 'R': case 'S': case 'T': case 'X': case 'Y':
            break;
          default:
            return Say(kError);
        }
        break;
      }
      // Speaker, modulation, tone or pulse default and such: accepted and ignored.
      case 'B': case 'C': case 'F': case 'L': case 'M': case 'N': case 'P': case 'T': case 'W': case 'Y':
        TakeNumber(cmd, i, n);
        break;
      default:
        return Say(kError);
    }
  }
  Say(kOk);
}

bool HayesModem::SetRegister(std::string_view cmd, size_t& i) {
  unsigned n = 0;
  if (TakeNumber(cmd, i, n)) {
    if (n > 255) return false;
    last_register_ = static_cast<int>(n);
  }
  if (i < cmd.size() && cmd[i] == '=') {
    ++i;
    unsigned v = 0;
    if (!TakeNumber(cmd, i, v)) v = 0;
    if (v > 255) return false;
    regs_[last_register_] = static_cast<uint8_t>(v);
  } else if (i < cmd.size() && cmd[i] == '?') {
    ++i;
    char text[8];
    std::snprintf(text, sizeof text, "%03u", regs_[last_register_]);
    SayText(text);
  }
  return true;
}

// The dial string comes upper-cased, without blanks.
bool HayesModem::ExecuteDial(const std::string& dial, const std::string& raw) {
  std::string s = dial;
  while (!s.empty() && s.back() == ';') s.pop_back();
  const size_t trimmed = s.size();
  bool telnet = true, ssh = false;
  auto take_scheme = [&] {
    if (TakePrefix(s, "TCP:")) telnet = false;
    else if (TakePrefix(s, "SSH:")) ssh = true;
    else if (!TakePrefix(s, "TELNET:")) return false;
    return true;
  };
  if (!take_scheme() && !s.empty() && (s[0] == 'T' || s[0] == 'P')) {
    s.erase(0, 1);
    take_scheme();
  }
  if (ssh) {
    // The rest as typed: a user name is case-sensitive.
    SshAddress address;
    std::string error;
    if (raw.size() < trimmed || !ParseSshAddress(std::string_view(raw).substr(trimmed - s.size(), s.size()), address, error))
      return false;
    for (char& c : address.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EndCall(false);
    line_.DialSsh(address.user, address.host, address.port);
    call_ = Call::kDialing;
    dial_deadline_ = clock_.NowMs() + static_cast<uint64_t>(regs_[7]) * 1000;
    return true;
  }

  std::string host;
  std::string port_text;
  bool has_port = false;
  if (!s.empty() && s[0] == '[') {  // [v6 address]:port
    size_t close = s.find(']');
    if (close == std::string::npos) return false;
    host = s.substr(1, close - 1);
    std::string rest = s.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return false;
      has_port = true;
      port_text = rest.substr(1);
    }
    if (host.empty() || host.find_first_not_of("0123456789ABCDEF:.") != std::string::npos) return false;
  } else {
    size_t colon = s.find(':');
    host = s.substr(0, colon);
    if (colon != std::string::npos) {
      has_port = true;
      port_text = s.substr(colon + 1);
    }
    if (host.empty() || !std::all_of(host.begin(), host.end(), IsHostChar)) return false;
  }
  unsigned port = 23;
  if (has_port) {
    size_t k = 0;
    if (!TakeNumber(port_text, k, port) || k != port_text.size() || port == 0 || port > 65535) return false;
  }
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  EndCall(false);
  line_.Dial(host, static_cast<uint16_t>(port), telnet);
  call_ = Call::kDialing;
  dial_deadline_ = clock_.NowMs() + static_cast<uint64_t>(regs_[7]) * 1000;
  return true;
}

// ---- answers ----

void HayesModem::Say(Result r) {
  if (quiet_) return;
  // Lower result levels know fewer answers.
  if (result_level_ == 0 && (r == kBusy || r == kNoDialtone || r == kNoAnswer)) r = kNoCarrier;
  if (result_level_ == 1 && (r == kBusy || r == kNoDialtone)) r = kNoCarrier;
  if (result_level_ == 2 && r == kBusy) r = kNoCarrier;
  if (result_level_ == 3 && r == kNoDialtone) r = kNoCarrier;
  const char cr = static_cast<char>(regs_[3]), lf = static_cast<char>(regs_[4]);
  if (verbal_) {
    Emit(std::string{cr, lf} + ResultWord(r) + std::string{cr, lf});
  } else {
    Emit(std::to_string(static_cast<int>(r)) + cr);
  }
}

void HayesModem::SayConnect() {
  if (quiet_) return;
  const char cr = static_cast<char>(regs_[3]), lf = static_cast<char>(regs_[4]);
  const bool with_speed = result_level_ > 0 && dte_speed_ > 0;
  if (verbal_) {
    std::string word = "CONNECT";
    if (with_speed) word += " " + std::to_string(dte_speed_);
    Emit(std::string{cr, lf} + word + std::string{cr, lf});
  } else {
    // Only the codes the dialer's table knows; other speeds answer plain CONNECT.
    int code = 1;
    if (with_speed && dte_speed_ == 1200) code = 5;
    if (with_speed && dte_speed_ == 2400) code = 10;
    Emit(std::to_string(code) + cr);
  }
}

// Information texts (ATI, ATSn?) come whatever Q says, framed like a verbal answer.
void HayesModem::SayText(const std::string& text) {
  const char cr = static_cast<char>(regs_[3]), lf = static_cast<char>(regs_[4]);
  if (verbal_) Emit(std::string{cr, lf} + text + std::string{cr, lf});
  else Emit(text + std::string{cr, lf});
}

// ---- calls ----

void HayesModem::GoOnline() {
  mode_ = Mode::kOnline;
  escape_count_ = 0;
  last_dte_byte_ = clock_.NowMs();
  SayConnect();
}

void HayesModem::AnswerCall() {
  call_ = Call::kConnected;
  ringing_ = false;
  ri_on_ = false;
  regs_[1] = 0;
  GoOnline();
}

void HayesModem::EndCall(bool tell) {
  bool had_call = call_ != Call::kNone;
  if (had_call) line_.HangUp();
  call_ = Call::kNone;
  far_end_gone_ = false;
  mode_ = Mode::kCommand;
  escape_count_ = 0;
  to_line_.clear();
  if (had_call && tell) Say(kNoCarrier);
}

void HayesModem::OnlineBytes(const uint8_t* data, size_t n, size_t& taken) {
  const uint64_t now = clock_.NowMs();
  const uint8_t esc = regs_[2];
  const bool escape_on = esc <= 127;
  taken = 0;
  while (taken < n && to_line_.size() < kBufferLimit) {
    const uint8_t c = data[taken++];
    const uint64_t gap = now - last_dte_byte_;
    last_dte_byte_ = now;
    if (escape_on && c == esc) {
      if (escape_count_ == 0) {
        if (gap >= GuardMs()) escape_count_ = 1;
        else to_line_.push_back(static_cast<char>(c));
      } else if (escape_count_ < 3 && gap < GuardMs()) {
        ++escape_count_;
      } else if (escape_count_ < 3) {
        // Too slow for an escape, but after such a pause this one may begin a new one.
        ReleaseHeldEscape();
        escape_count_ = 1;
      } else {
        ReleaseHeldEscape();
        to_line_.push_back(static_cast<char>(c));
      }
      continue;
    }
    ReleaseHeldEscape();
    to_line_.push_back(static_cast<char>(c));
  }
}

void HayesModem::ReleaseHeldEscape() {
  if (escape_count_ > 0 && call_ == Call::kConnected)
    to_line_.append(static_cast<size_t>(escape_count_), static_cast<char>(regs_[2]));
  escape_count_ = 0;
}

void HayesModem::FlushToLine() {
  // Nothing waits for a far end that has hung up.
  if (far_end_gone_) to_line_.clear();
  if (to_line_.empty() || call_ != Call::kConnected) return;
  size_t sent = line_.Send(reinterpret_cast<const uint8_t*>(to_line_.data()), to_line_.size());
  to_line_.erase(0, sent);
}

void HayesModem::Poll() {
  const uint64_t now = clock_.NowMs();
  PollCall(now);
  PollEscape(now);
  PollRing(now);
}

void HayesModem::PollCall(uint64_t now) {
  if (call_ == Call::kDialing) {
    switch (line_.Progress()) {
      case PhoneLine::State::kDialing:
        if (now >= dial_deadline_) {
          line_.HangUp();
          call_ = Call::kNone;
          Say(kNoAnswer);
        }
        return;
      case PhoneLine::State::kConnected:
        call_ = Call::kConnected;
        GoOnline();
        break;
      case PhoneLine::State::kBusy:
        line_.HangUp();
        call_ = Call::kNone;
        Say(kBusy);
        return;
      default: {
        const std::string why = line_.FailureText();
        line_.HangUp();
        call_ = Call::kNone;
        if (!why.empty()) SayText(why);
        Say(kNoCarrier);
        return;
      }
    }
  }
  if (call_ != Call::kConnected) return;

  PhoneLine::State state = line_.Progress();
  // The carrier goes when the far end hangs up, not when its last bytes have been read.
  if (line_.FarEndGone()) far_end_gone_ = true;
  if (mode_ == Mode::kOnline) {
    FlushToLine();
    uint8_t buf[4096];
    bool drained = false;
    while (PendingToDte() < kBufferLimit) {
      size_t got = line_.Receive(buf, std::min(sizeof buf, kBufferLimit - PendingToDte()));
      if (got == 0) {
        drained = true;
        break;
      }
      to_dte_.append(reinterpret_cast<const char*>(buf), got);
    }
    // Everything the far end sent is delivered before the carrier is lost.
    if (drained && state == PhoneLine::State::kClosed) EndCall(true);
  } else if (state == PhoneLine::State::kClosed) {
    EndCall(true);
  }
}

void HayesModem::PollEscape(uint64_t now) {
  if (mode_ != Mode::kOnline || escape_count_ == 0) return;
  if (now - last_dte_byte_ < GuardMs()) return;
  if (escape_count_ == 3) {
    escape_count_ = 0;
    mode_ = Mode::kCommand;
    Say(kOk);
  } else {
    ReleaseHeldEscape();
    FlushToLine();
  }
}

void HayesModem::PollRing(uint64_t now) {
  // Asked even during a call: that is when further callers are turned away.
  const bool caller = line_.CallerWaiting();
  const bool waiting = call_ == Call::kNone && caller;
  if (!waiting) {
    if (ringing_) {
      ringing_ = false;
      ri_on_ = false;
      regs_[1] = 0;
    }
    return;
  }
  if (!ringing_) {
    ringing_ = true;
    ring_started_ = now;
    regs_[1] = 0;
  }
  const uint64_t elapsed = now - ring_started_;
  const uint64_t ring_number = elapsed / kRingCycleMs + 1;
  ri_on_ = (elapsed % kRingCycleMs) < kRingOnMs;
  if (ring_number > regs_[1]) {
    regs_[1] = static_cast<uint8_t>(std::min<uint64_t>(ring_number, 255));
    Say(kRing);
    // Auto-answer, unless the program has dropped DTR to keep the modem off the line.
    const bool dtr_blocks = !dtr_ && dtr_mode_ >= 2;
    if (regs_[0] > 0 && regs_[1] >= regs_[0] && !dtr_blocks) {
      if (line_.Answer()) AnswerCall();
      else Say(kNoCarrier);
    }
  }
}

int HayesModem::NextDeadlineMs() const {
  const uint64_t now = clock_.NowMs();
  int64_t best = -1;
  auto consider = [&](int64_t ms) {
    ms = std::max<int64_t>(ms, 0);
    if (best < 0 || ms < best) best = ms;
  };
  if (mode_ == Mode::kOnline && escape_count_ > 0)
    consider(static_cast<int64_t>(GuardMs()) - static_cast<int64_t>(now - last_dte_byte_));
  if (call_ == Call::kDialing) consider(static_cast<int64_t>(dial_deadline_) - static_cast<int64_t>(now));
  if (ringing_) {
    const uint64_t phase = (now - ring_started_) % kRingCycleMs;
    consider(static_cast<int64_t>(phase < kRingOnMs ? kRingOnMs - phase : kRingCycleMs - phase));
  }
  if (!to_line_.empty()) consider(10);  // the call's buffer was full: try again soon
  if (call_ != Call::kNone) {
    int line_due = line_.NextDeadlineMs();
    if (line_due >= 0) consider(line_due);
  }
  return static_cast<int>(std::min<int64_t>(best, 1 << 30));
}

void HayesModem::CollectFds(std::vector<pollfd>& fds) {
  line_.CollectFds(fds, mode_ == Mode::kOnline && PendingToDte() < kBufferLimit);
}

// ---------------------------------------------------------------- on a COM port

HayesModemLine::HayesModemLine(std::string listen, bool telnet_callers)
    : listen_(std::move(listen)), telnet_callers_(telnet_callers) {}

HayesModemLine::~HayesModemLine() { HayesModemLine::Close(); }

bool HayesModemLine::Open(std::string& error) {
  Close();
  if (listen_.empty()) {
    phone_ = MakeTcpPhoneLine();
  } else {
    phone_ = MakeListeningTcpPhoneLine(listen_, telnet_callers_, error, &bound_port_);
    if (!phone_) return false;
  }
  modem_ = std::make_unique<HayesModem>(*plat::M().clock, *phone_);
  modem_->SetDteSpeed(baud_);
  modem_->SetDtr(mcr_ & kLineDtr);
  modem_->SetRts(mcr_ & kLineRts);
  return true;
}

void HayesModemLine::Close() {
  modem_.reset();
  phone_.reset();
}

// Small blocks, so that what is already on its way when the program lowers RTS
// still fits in the room its flow control leaves (a fifth of the ring).
size_t HayesModemLine::Read(uint8_t* buf, size_t max) {
  constexpr size_t kDteBlock = 512;
  return modem_ ? modem_->ToDte(buf, std::min(max, kDteBlock)) : 0;
}

size_t HayesModemLine::Write(const uint8_t* buf, size_t n) { return modem_ ? modem_->FromDte(buf, n) : 0; }

void HayesModemLine::SetModemControl(uint8_t mcr) {
  mcr_ = mcr;
  if (!modem_) return;
  modem_->SetDtr(mcr & kLineDtr);
  modem_->SetRts(mcr & kLineRts);
}

uint8_t HayesModemLine::ModemStatus() { return modem_ ? modem_->ModemStatus() : 0; }

bool HayesModemLine::SetLineFormat(uint32_t baud, uint8_t lcr) {
  (void)lcr;
  baud_ = baud;
  if (modem_) modem_->SetDteSpeed(baud);
  return true;
}

void HayesModemLine::WindowSizeChanged() {
  if (phone_) phone_->WindowSizeChanged();
}

void HayesModemLine::SendBreak() {
  if (modem_) modem_->SendBreak();
}

void HayesModemLine::CollectFds(std::vector<pollfd>& fds, bool want_write) {
  (void)want_write;
  if (modem_) modem_->CollectFds(fds);
}

int HayesModemLine::NextDeadlineMs() {
  if (!modem_) return -1;
  // Output for the program is due at once, unless the program holds it off.
  if (modem_->PendingToDte() > 0 && !modem_->HeldByDte()) return 0;
  return modem_->NextDeadlineMs();
}

void HayesModemLine::Service() {
  if (modem_) modem_->Poll();
}

std::string HayesModemLine::Name() const {
  if (listen_.empty()) return "built-in modem";
  // The port really listened on, which differs when the system chose it.
  std::string where = listen_;
  if (bound_port_ != 0) {
    size_t colon = where.rfind(':');
    where = (colon == std::string::npos ? "" : where.substr(0, colon + 1)) + std::to_string(bound_port_);
  }
  return "built-in modem answering on " + where + (telnet_callers_ ? "" : " (raw TCP)");
}

std::unique_ptr<LineBackend> MakeHayesModemLine(std::string_view options, std::string& error) {
  std::string listen;
  bool telnet = true;
  std::string rest(options);
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string item = rest.substr(0, comma);
    rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    if (item.rfind("listen=", 0) == 0 && item.size() > 7) listen = item.substr(7);
    else if (item == "raw") telnet = false;
    else if (item == "telnet") telnet = true;
    else {
      error = "the built-in modem does not know the option \"" + item + "\"";
      return nullptr;
    }
  }
  return std::make_unique<HayesModemLine>(listen, telnet);
}
