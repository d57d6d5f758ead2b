#include "mordax/comm/hayes_modem.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "mordax/comm/lines.h"
#include "platform/clock.h"
#include "platform/machine.h"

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
  if (dcd_mode_ == 0 || call_ == Call::kConnected) s |= kLineDcd;
  return s;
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
  std::string cmd;
  for (char c : raw)
    if (c != ' ') cmd.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));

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
        if (!ExecuteDial(cmd.substr(i))) Say(kError);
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
            stored_.regs = regs_;
            stored_.regs[1] = 0;
            break;
          // Flow control, DSR, guard tone and the like mean nothing here; init strings use them.
          case 'B': case 'G': case 'J': case 'K': case 'L': case 'M': case 'P': case 'Q':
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
bool HayesModem::ExecuteDial(const std::string& dial) {
  std::string s = dial;
  while (!s.empty() && s.back() == ';') s.pop_back();
  bool telnet = true;
  auto take_scheme = [&] {
    if (TakePrefix(s, "TCP:")) telnet = false;
    else if (!TakePrefix(s, "TELNET:")) return false;
    return true;
  };
  if (!take_scheme() && !s.empty() && (s[0] == 'T' || s[0] == 'P')) {
    s.erase(0, 1);
    take_scheme();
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
      default:
        line_.HangUp();
        call_ = Call::kNone;
        Say(kNoCarrier);
        return;
    }
  }
  if (call_ != Call::kConnected) return;

  PhoneLine::State state = line_.Progress();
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

// ---------------------------------------------------------------- the TCP phone line

namespace {

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A name being looked up without blocking. A look-up that cannot be cancelled
// is left to finish on its own (it owns its memory), so hanging up never waits.
struct Lookup {
  std::string host, service;
  addrinfo hints{};
  gaicb request{};
  gaicb* list[1] = {&request};
};

std::vector<std::unique_ptr<Lookup>>& AbandonedLookups() {
  static std::vector<std::unique_ptr<Lookup>> abandoned;
  return abandoned;
}

void ReapAbandonedLookups() {
  auto& v = AbandonedLookups();
  for (auto it = v.begin(); it != v.end();) {
    if (gai_error(&(*it)->request) != EAI_INPROGRESS) {
      if ((*it)->request.ar_result) freeaddrinfo((*it)->request.ar_result);
      it = v.erase(it);
    } else {
      ++it;
    }
  }
}

class TcpPhoneLine : public PhoneLine {
 public:
  TcpPhoneLine() = default;
  ~TcpPhoneLine() override {
    HangUp();
    CloseFd(listen_fd_);
    CloseFd(waiting_fd_);
  }

  bool Listen(const std::string& spec, bool telnet, std::string& error, uint16_t* bound);

  void Dial(const std::string& host, uint16_t port, bool telnet) override;
  State Progress() override;
  size_t Send(const uint8_t* data, size_t n) override { return call_ ? call_->Write(data, n) : 0; }
  size_t Receive(uint8_t* data, size_t max) override;
  void HangUp() override;
  bool CallerWaiting() override;
  bool Answer() override;
  void CollectFds(std::vector<pollfd>& fds, bool want_receive) override;
  int NextDeadlineMs() override { return lookup_ ? 20 : -1; }

 private:
  void StartConnects();
  void TryNextAddress();
  void Connected();
  void Fail(State why);
  void FillHold();
  void TurnAwayExtraCallers();

  State state_ = State::kIdle;
  std::string host_;
  uint16_t port_ = 0;
  bool telnet_ = true;
  std::unique_ptr<Lookup> lookup_;
  addrinfo* addresses_ = nullptr;
  addrinfo* next_address_ = nullptr;
  bool any_refused_ = false;
  int connecting_fd_ = -1;
  std::unique_ptr<TcpLine> call_;
  std::string hold_;  // received from the call, not yet taken
  size_t hold_head_ = 0;

  int listen_fd_ = -1;
  bool telnet_callers_ = true;
  int waiting_fd_ = -1;
  std::string caller_name_;
};

bool TcpPhoneLine::Listen(const std::string& spec, bool telnet, std::string& error, uint16_t* bound) {
  telnet_callers_ = telnet;
  std::string address, port_text = spec;
  size_t colon = spec.rfind(':');
  if (colon != std::string::npos) {
    address = spec.substr(0, colon);
    port_text = spec.substr(colon + 1);
    if (address.size() > 2 && address.front() == '[' && address.back() == ']')
      address = address.substr(1, address.size() - 2);
  }
  if (port_text.empty() || port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(port_text) > 65535) {
    error = "the built-in modem cannot listen on \"" + spec + "\": not a TCP port";
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(address.empty() ? nullptr : address.c_str(), port_text.c_str(), &hints, &res);
  if (rc != 0) {
    error = "the built-in modem cannot listen on \"" + spec + "\": " + gai_strerror(rc);
    return false;
  }
  // Without an address: the IPv6 wildcard first, which takes IPv4 callers too.
  std::vector<addrinfo*> order;
  for (addrinfo* a = res; a; a = a->ai_next)
    if (a->ai_family == AF_INET6) order.push_back(a);
  for (addrinfo* a = res; a; a = a->ai_next)
    if (a->ai_family != AF_INET6) order.push_back(a);
  int err = 0;
  for (addrinfo* a : order) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      err = errno;
      continue;
    }
    int one = 1, zero = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (a->ai_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 4) == 0) {
      listen_fd_ = fd;
      break;
    }
    err = errno;
    ::close(fd);
  }
  freeaddrinfo(res);
  if (listen_fd_ < 0) {
    error = "the built-in modem cannot listen on \"" + spec + "\": " + std::strerror(err);
    return false;
  }
  if (bound) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&ss), &len);
    *bound = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  }
  return true;
}

void TcpPhoneLine::Dial(const std::string& host, uint16_t port, bool telnet) {
  HangUp();
  host_ = host;
  port_ = port;
  telnet_ = telnet;
  state_ = State::kDialing;
  any_refused_ = false;
  // Numeric addresses need no look-up; names are looked up in the background.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses_) == 0) {
    StartConnects();
    return;
  }
  addresses_ = nullptr;
  lookup_ = std::make_unique<Lookup>();
  lookup_->host = host;
  lookup_->service = service;
  lookup_->hints.ai_family = AF_UNSPEC;
  lookup_->hints.ai_socktype = SOCK_STREAM;
  lookup_->hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
  lookup_->request.ar_name = lookup_->host.c_str();
  lookup_->request.ar_service = lookup_->service.c_str();
  lookup_->request.ar_request = &lookup_->hints;
  sigevent none{};
  none.sigev_notify = SIGEV_NONE;
  if (getaddrinfo_a(GAI_NOWAIT, lookup_->list, 1, &none) != 0) {
    lookup_.reset();
    Fail(State::kUnreachable);
  }
}

void TcpPhoneLine::StartConnects() {
  next_address_ = addresses_;
  TryNextAddress();
}

void TcpPhoneLine::TryNextAddress() {
  CloseFd(connecting_fd_);
  while (next_address_) {
    addrinfo* a = next_address_;
    next_address_ = a->ai_next;
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      connecting_fd_ = fd;
      Connected();
      return;
    }
    if (errno == EINPROGRESS) {
      connecting_fd_ = fd;
      return;
    }
    if (errno == ECONNREFUSED) any_refused_ = true;
    ::close(fd);
  }
  Fail(any_refused_ ? State::kBusy : State::kUnreachable);
}

void TcpPhoneLine::Connected() {
  int fd = connecting_fd_;
  connecting_fd_ = -1;
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  call_ = std::make_unique<TcpLine>(fd, telnet_, host_ + ":" + std::to_string(port_));
  std::string error;
  if (!call_->Open(error)) {
    call_.reset();
    Fail(State::kUnreachable);
    return;
  }
  if (addresses_) freeaddrinfo(addresses_);
  addresses_ = next_address_ = nullptr;
  state_ = State::kConnected;
}

void TcpPhoneLine::Fail(State why) {
  CloseFd(connecting_fd_);
  if (addresses_) freeaddrinfo(addresses_);
  addresses_ = next_address_ = nullptr;
  state_ = why;
}

PhoneLine::State TcpPhoneLine::Progress() {
  ReapAbandonedLookups();
  if (state_ == State::kDialing && lookup_) {
    int rc = gai_error(&lookup_->request);
    if (rc == EAI_INPROGRESS) return state_;
    addresses_ = rc == 0 ? lookup_->request.ar_result : nullptr;
    lookup_.reset();
    if (!addresses_) {
      Fail(State::kUnreachable);
      return state_;
    }
    StartConnects();
  }
  if (state_ == State::kDialing && connecting_fd_ >= 0) {
    pollfd p{connecting_fd_, POLLOUT, 0};
    if (::poll(&p, 1, 0) > 0) {
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(connecting_fd_, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err == 0) {
        Connected();
      } else {
        if (err == ECONNREFUSED) any_refused_ = true;
        TryNextAddress();
      }
    }
  }
  if (state_ == State::kConnected) {
    FillHold();
    if (!call_->connected() || call_->Fault()) state_ = State::kClosed;
  }
  return state_;
}

// Reads the call ahead of the modem, so that its end is seen even while the
// modem is in command state; the hold is bounded, after that the socket waits.
void TcpPhoneLine::FillHold() {
  constexpr size_t kHoldLimit = 16384;
  if (hold_head_ > 0 && hold_head_ == hold_.size()) {
    hold_.clear();
    hold_head_ = 0;
  }
  uint8_t buf[4096];
  while (hold_.size() - hold_head_ < kHoldLimit) {
    size_t got = call_->Read(buf, sizeof buf);
    if (got == 0) break;
    hold_.append(reinterpret_cast<const char*>(buf), got);
  }
}

size_t TcpPhoneLine::Receive(uint8_t* data, size_t max) {
  if (call_ && hold_head_ == hold_.size()) FillHold();
  size_t n = std::min(max, hold_.size() - hold_head_);
  std::memcpy(data, hold_.data() + hold_head_, n);
  hold_head_ += n;
  if (hold_head_ == hold_.size()) {
    hold_.clear();
    hold_head_ = 0;
  }
  return n;
}

void TcpPhoneLine::HangUp() {
  if (lookup_) {
    if (gai_cancel(&lookup_->request) == EAI_CANCELED) {
      lookup_.reset();
    } else {
      AbandonedLookups().push_back(std::move(lookup_));
    }
  }
  Fail(State::kIdle);
  if (call_) {
    call_->Close();
    call_.reset();
  }
  hold_.clear();
  hold_head_ = 0;
}

void TcpPhoneLine::TurnAwayExtraCallers() {
  if (listen_fd_ < 0) return;
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    const bool line_free = waiting_fd_ < 0 && state_ == State::kIdle;
    if (!line_free) {
      ::close(fd);  // one call at a time
      continue;
    }
    waiting_fd_ = fd;
  }
}

bool TcpPhoneLine::CallerWaiting() {
  TurnAwayExtraCallers();
  if (waiting_fd_ < 0) return false;
  // A caller who gives up before the answer hangs up the ringing line.
  pollfd p{waiting_fd_, POLLRDHUP, 0};
  if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
    CloseFd(waiting_fd_);
    return false;
  }
  return true;
}

bool TcpPhoneLine::Answer() {
  if (!CallerWaiting()) return false;
  HangUp();
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  char name[INET6_ADDRSTRLEN] = "caller";
  if (::getpeername(waiting_fd_, reinterpret_cast<sockaddr*>(&ss), &len) == 0) {
    const void* where = ss.ss_family == AF_INET6
                            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr)
                            : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&ss)->sin_addr);
    inet_ntop(ss.ss_family, where, name, sizeof name);
  }
  int one = 1;
  ::setsockopt(waiting_fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  call_ = std::make_unique<TcpLine>(waiting_fd_, telnet_callers_, std::string("call from ") + name);
  waiting_fd_ = -1;
  std::string error;
  if (!call_->Open(error)) {
    call_.reset();
    return false;
  }
  state_ = State::kConnected;
  return true;
}

void TcpPhoneLine::CollectFds(std::vector<pollfd>& fds, bool want_receive) {
  (void)want_receive;  // the hold decides: the call is read ahead of the modem
  if (listen_fd_ >= 0) fds.push_back(pollfd{listen_fd_, POLLIN, 0});
  if (waiting_fd_ >= 0) fds.push_back(pollfd{waiting_fd_, POLLRDHUP, 0});
  if (connecting_fd_ >= 0) fds.push_back(pollfd{connecting_fd_, POLLOUT, 0});
  if (call_ && state_ == State::kConnected) {
    const size_t first = fds.size();
    call_->CollectFds(fds, false);
    if (hold_.size() - hold_head_ >= 16384)
      for (size_t i = first; i < fds.size(); ++i) fds[i].events &= static_cast<short>(~POLLIN);
  }
}

}  // namespace

std::unique_ptr<PhoneLine> MakeTcpPhoneLine() { return std::make_unique<TcpPhoneLine>(); }

std::unique_ptr<PhoneLine> MakeListeningTcpPhoneLine(const std::string& listen, bool telnet, std::string& error,
                                                     uint16_t* bound_port) {
  auto line = std::make_unique<TcpPhoneLine>();
  if (!line->Listen(listen, telnet, error, bound_port)) return nullptr;
  return line;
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
  return true;
}

void HayesModemLine::Close() {
  modem_.reset();
  phone_.reset();
}

size_t HayesModemLine::Read(uint8_t* buf, size_t max) { return modem_ ? modem_->ToDte(buf, max) : 0; }

size_t HayesModemLine::Write(const uint8_t* buf, size_t n) { return modem_ ? modem_->FromDte(buf, n) : 0; }

void HayesModemLine::SetModemControl(uint8_t mcr) {
  mcr_ = mcr;
  if (modem_) modem_->SetDtr(mcr & kLineDtr);
}

uint8_t HayesModemLine::ModemStatus() { return modem_ ? modem_->ModemStatus() : 0; }

void HayesModemLine::SetLineFormat(uint32_t baud, uint8_t lcr) {
  (void)lcr;
  baud_ = baud;
  if (modem_) modem_->SetDteSpeed(baud);
}

void HayesModemLine::CollectFds(std::vector<pollfd>& fds, bool want_write) {
  (void)want_write;
  if (modem_) modem_->CollectFds(fds);
}

int HayesModemLine::NextDeadlineMs() {
  if (!modem_) return -1;
  // Answers for the program are due at once.
  if (modem_->PendingToDte() > 0) return 0;
  return modem_->NextDeadlineMs();
}

void HayesModemLine::Service() {
  if (modem_) modem_->Poll();
}

std::string HayesModemLine::Name() const {
  if (listen_.empty()) return "modem";
  // The port really listened on, which differs when the system chose it.
  std::string where = listen_;
  if (bound_port_ != 0) {
    size_t colon = where.rfind(':');
    where = (colon == std::string::npos ? "" : where.substr(0, colon + 1)) + std::to_string(bound_port_);
  }
  return "modem:listen=" + where + (telnet_callers_ ? "" : ",raw");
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
