#include "mordax/comm/modem.h"

#include <array>
#include <string_view>

#include "mordax/comm/timer.h"

namespace {

struct CommandEntry {
  uint8_t id;
  std::string_view text;
  uint8_t flags;
};
struct ResponseEntry {
  std::string_view word;
  uint8_t result;
};
struct CodeEntry {
  uint8_t numeric;
  uint16_t speed_bits;
  uint8_t result;
};

constexpr std::array<uint8_t, 110> kCommandBytes = [] {
  constexpr CommandEntry entries[] = {
      {1, "A", 7},   {2, "A/", 0},  {3, "C", 3},   {4, "D", 7},   {5, "E", 3},   {6, "F", 3},
      {7, "H", 3},   {8, "M", 3},   {9, "O", 3},   {10, "Q", 3},  {11, "S", 3},  {12, "S", 3},
      {13, "P", 3},  {14, "V", 3},  {15, "X", 3},  {16, "Z", 3},  {17, "T", 3},  {18, "L", 3},
      {19, "&C", 3}, {20, "&D", 3}, {21, "+++", 0},
  };
  std::array<uint8_t, 110> t{};
  size_t at = 0;
  for (const CommandEntry& e : entries) {
    t[at++] = static_cast<uint8_t>(e.text.size() + 2);
    t[at++] = e.flags;
    for (char c : e.text) t[at++] = static_cast<uint8_t>(c);
    t[at++] = e.id;
  }
  return t;  // the zero after the last entry ends the table
}();

constexpr std::array<uint8_t, 120> kResponseBytes = [] {
  constexpr ResponseEntry entries[] = {
      {"CONNECT", 1}, {"NO CARRIER", 3}, {"ERROR", 4},     {"NO DIAL", 6}, {"NO TONE", 6},
      {"BUSY", 7},    {"NO ANSWER", 8},  {"VOICE", 9},     {"RING", 2},    {"OK", 0},
  };
  std::array<uint8_t, 120> t{};
  size_t at = 0;
  for (const ResponseEntry& e : entries) {
    t[at++] = static_cast<uint8_t>(e.word.size() + 1);
    for (char c : e.word) t[at++] = static_cast<uint8_t>(c);
    t[at++] = e.result;
  }
  return t;
}();

constexpr std::array<uint8_t, 60> kCodeBytes = [] {
  constexpr CodeEntry entries[] = {
      {0, 0, 0}, {1, 0x0002, 1}, {2, 0, 2}, {3, 0, 3},  {4, 0, 4},       {5, 0x0008, 1},
      {6, 0, 6}, {7, 0, 7},      {8, 0, 8}, {9, 0, 99}, {10, 0x0010, 1}, {255, 0, 0},
  };
  std::array<uint8_t, 60> t{};
  size_t at = 0;
  for (const CodeEntry& e : entries) {
    t[at++] = e.numeric;
    t[at++] = static_cast<uint8_t>(e.speed_bits >> 8);
    t[at++] = static_cast<uint8_t>(e.speed_bits & 0xFF);
    t[at++] = e.result;
  }
  return t;
}();

uint32_t SpeedOfBits(uint16_t bits) {
  switch (bits & 0x3FE) {
    case 4: return 600;
    case 8: return 1200;
    case 16: return 2400;
    case 32: return 4800;
    case 64: return 7200;
    case 128: return 9600;
    case 256: return 12000;
    case 512: return 14400;
    default: return 0;
  }
}

StatusCode StatusOfResult(uint8_t result) {
  switch (result) {
    case 0: return ecOk;
    case 1: return ecModemConnect;
    case 2: return ecModemRing;
    case 3: return ecModemNoCarrier;
    case 4: return ecModemError;
    case 6: return ecModemNoDialtone;
    case 7: return ecModemBusy;
    case 8: return ecModemNoAnswer;
    default: return ecModemUnexpected;
  }
}

std::string UpperCase(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// A decimal number of the whole text; false when it is empty, not digits, or too large.
bool DecimalValue(const std::string& text, uint32_t& value) {
  if (text.empty()) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > 0xFFFFFFFFu) return false;
  }
  value = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

const ModemTable HayesCommands{"hayes commands", kCommandBytes.data(), kCommandBytes.size()};
const ModemTable HayesResponses{"hayes responses", kResponseBytes.data(), kResponseBytes.size()};
const ModemTable HayesCodes{"hayes codes", kCodeBytes.data(), kCodeBytes.size()};

std::string TrimBlanks(const std::string& s) {
  size_t end = s.size();
  while (end > 0 && static_cast<uint8_t>(s[end - 1]) <= 32) --end;
  size_t start = 0;
  while (start < end && static_cast<uint8_t>(s[start]) <= 32) ++start;
  return s.substr(start, end - start);
}

uint8_t MatchResponse(const std::string& answer, const ModemTable& table) {
  const std::string upper = UpperCase(answer);
  uint8_t result = 99;
  size_t best = 0;
  size_t at = 0;
  while (at < table.size && table.bytes[at] != 0) {
    const size_t len = table.bytes[at];
    if (at + len >= table.size) break;
    const std::string word(reinterpret_cast<const char*>(table.bytes + at + 1), len - 1);
    const uint8_t number = table.bytes[at + len];
    at += len + 1;
    if (word.size() > best && upper.find(word) != std::string::npos) {
      best = word.size();
      result = number;
      if (best == upper.size()) break;  // nothing longer can be in it
    }
  }
  return result;
}

bool IsModemResultLine(const std::string& line, const ModemTable& table) {
  const std::string text = UpperCase(TrimBlanks(line));
  size_t at = 0;
  while (at < table.size && table.bytes[at] != 0) {
    const size_t len = table.bytes[at];
    if (at + len >= table.size) break;
    const std::string_view word(reinterpret_cast<const char*>(table.bytes + at + 1), len - 1);
    at += len + 1;
    if (text.compare(0, word.size(), word) != 0) continue;
    if (text.size() == word.size() || text[word.size()] == ' ' || text[word.size()] == '/') return true;
  }
  return false;
}

uint32_t ParseConnectSpeed(const std::string& answer, uint8_t speed_stop, uint8_t cr) {
  const std::string upper = UpperCase(answer);
  size_t at = upper.find("CONNECT");
  if (at == std::string::npos) return 0;
  at += 7;
  size_t end = at;
  while (end < upper.size() && static_cast<uint8_t>(upper[end]) != cr &&
         static_cast<uint8_t>(upper[end]) != speed_stop)
    ++end;
  uint32_t speed = 0;
  if (!DecimalValue(TrimBlanks(upper.substr(at, end - at)), speed)) return 0;
  return speed;
}

// ---- the object ----

Modem::Modem(ComPort& port) : Port(&port) {}

Modem::~Modem() = default;

bool Modem::FindCommand(uint8_t id, uint8_t& flags, std::string& text) const {
  const ModemTable& t = *CommandTable;
  size_t at = 0;
  while (at < t.size && t.bytes[at] != 0) {
    const size_t len = t.bytes[at];
    if (len < 2 || at + len >= t.size) break;
    if (t.bytes[at + len] == id) {
      flags = t.bytes[at + 1];
      text.assign(reinterpret_cast<const char*>(t.bytes + at + 2), len - 2);
      return true;
    }
    at += len + 1;
  }
  return false;
}

void Modem::LookUpNumeric(int32_t numeric, uint8_t& result, uint32_t& speed) const {
  const ModemTable& t = *NumericCodeTable;
  result = 99;
  speed = 0;
  for (size_t at = 0; at + 4 <= t.size; at += 4) {
    if (at > 0 && t.bytes[at] == 0) break;  // the first entry, answer 0, is always compared
    if (t.bytes[at] == numeric) {
      result = t.bytes[at + 3];
      speed = SpeedOfBits(static_cast<uint16_t>((t.bytes[at + 1] << 8) | t.bytes[at + 2]));
      return;
    }
  }
}

void Modem::SendCommand(uint8_t id, int16_t n) {
  LastStatus = ecOk;
  uint8_t flags = 0;
  std::string text;
  if (!FindCommand(id, flags, text)) {
    Port->GotError(ecNoModemCommand + ecReported);
    return;
  }
  CommandFlags = flags;
  CommandText = text;
  if (flags & CmdAddPrefix) CommandText = CommandPrefix + CommandText;
  if (n >= 0) CommandText += std::to_string(n);
  SendCommandString(CommandText);
}

void Modem::SendCommandString(const std::string& s) {
  Port->FlushInBuffer();
  SendRaw(s);
  if (LastStatus == ecOk && AutoResponse) GetResponse((CommandFlags & CmdDialWait) ? DialTimeout : CommandTimeout);
  // Cleared on every way out, so a later raw string never inherits a terminator or the dial wait.
  CommandFlags = 0;
}

bool Modem::WaitTicks(int32_t ticks) {
  TickTimer timer;
  NewTimer(timer, ticks);
  while (!Port->TimedOut(timer)) {
  }
  if (StatusBase(LastStatus) == ecUserAbort) {
    Port->GotError(ecUserAbort + ecReported);
    return false;
  }
  LastStatus = ecOk;  // the timer running out is the wait done, not a failure
  return true;
}

void Modem::SendRaw(const std::string& s) {
  LastStatus = ecOk;
  if (InterCommandDelay > 0 && !WaitTicks(InterCommandDelay)) return;
  std::string text = s;
  if ((CommandFlags & CmdAddTerminator) && (text.empty() || static_cast<uint8_t>(text.back()) != CommandTerminator) &&
      text.size() < kMaxPortString)
    text.push_back(static_cast<char>(CommandTerminator));
  Port->PutString(text);
}

void Modem::Dial(const std::string& number) {
  LastStatus = ecOk;
  uint8_t flags = 0;
  std::string text;
  if (!FindCommand(CmdDial, flags, text)) {
    Port->GotError(ecNoModemCommand + ecReported);
    return;
  }
  CommandFlags = flags;
  CommandText = CommandPrefix + text + DialPrefix + number;
  SendCommandString(CommandText);
  if (StatusBase(LastStatus) == ecUserAbort) {
    Port->PutChar(10);  // any character makes the modem give up the call
    LastStatus = ecUserAbort + ecReported;
  }
}

void Modem::ReadResponse(bool skip_blank_line, int32_t ticks, std::string& text, int32_t& numeric) {
  text.clear();
  numeric = -1;
  Port->DrainOutBuffer(ticks);
  if (LastStatus != ecOk) return;
  const CharSet cr_set = MakeCharSet({ResponseCR});
  const CharSet lf_set = MakeCharSet({ResponseLF});
  const uint8_t echo_start = CommandPrefix.empty() ? 0 : static_cast<uint8_t>(CommandPrefix[0]);
  bool first_line = true;
  for (;;) {
    uint8_t c = 0;
    Port->PeekCharTimeout(c, 1, ticks);
    if (LastStatus != ecOk) return;
    if (!CommandPrefix.empty() && c == echo_start) {
      std::string echo;
      Port->GetStringTimeout(echo, 0, cr_set, ticks);
      if (LastStatus != ecOk) return;
      first_line = false;
      continue;
    }
    if (c == ResponseCR) {
      if (skip_blank_line && first_line) {
        first_line = false;
        uint8_t next = 0;
        Port->PeekCharTimeout(next, 2, ticks);
        if (LastStatus != ecOk) return;
        if (next != ResponseLF) {
          Port->GetChar(c);
          continue;
        }
      }
      Verbal = true;
      std::string opening;
      Port->GetStringTimeout(opening, 0, lf_set, ticks);
      if (LastStatus != ecOk) return;
      std::string line;
      Port->GetStringTimeout(line, 0, lf_set, ticks);
      if (LastStatus != ecOk) return;
      text = TrimBlanks(line);
      return;
    }
    if (c >= '0' && c <= '9') {
      Verbal = false;
      std::string line;
      Port->GetStringTimeout(line, 0, cr_set, ticks);
      if (LastStatus != ecOk) return;
      text = TrimBlanks(line);
      uint32_t value = 0;
      if (!DecimalValue(text, value) || value > 0x7FFF) {
        Port->GotError(ecModemUnexpected + ecReported);
        return;
      }
      numeric = static_cast<int32_t>(value);
      return;
    }
    Port->GotError(ecModemUnexpected + ecReported);
    Port->FlushInBuffer();
    return;
  }
}

void Modem::GetResponse(int32_t ticks) {
  LastStatus = ecOk;
  LastResponse.clear();
  LastNumeric = -1;
  std::string text;
  int32_t numeric = -1;
  ReadResponse(false, ticks, text, numeric);
  if (LastStatus != ecOk) return;

  uint8_t result = 99;
  if (Verbal) {
    if (text.size() > kMaxResponse) text.resize(kMaxResponse);
    text = TrimBlanks(text);
    result = MatchResponse(text, *ResponseTable);
    if (result == 1) connect_speed_ = ParseConnectSpeed(text, SpeedStopChar, ResponseCR);
    LastResponse = text;
  } else {
    LastNumeric = static_cast<int16_t>(numeric);
    uint32_t speed = 0;
    LookUpNumeric(numeric, result, speed);
    if (result == 1) connect_speed_ = speed;
  }

  if (result != 99) answered_ = true;
  const StatusCode code = StatusOfResult(result);
  switch (code) {
    case ecModemNoCarrier:
    case ecModemNoDialtone:
    case ecModemBusy:
    case ecModemNoAnswer:
    case ecModemError:
      LastStatus = code;
      Port->GotError(code + ecReported);
      break;
    case ecModemUnexpected:
      Port->GotError(ecModemUnexpected + ecReported);
      LastStatus = ecModemUnexpected;
      break;
    default:
      LastStatus = code;
      break;
  }
}

void Modem::Reserved5(int16_t) { Port->GotError(ecNoModemCommand + ecReported); }
void Modem::SetDialType(uint8_t type) { SendCommand(static_cast<uint8_t>(23 + (type > 2 ? 2 : type)), -1); }
void Modem::SetSwitch(bool on) { SendCommand(on ? 26 : 27, -1); }
void Modem::Reserved8(int16_t, int16_t) { Port->GotError(ecNoModemCommand + ecReported); }
void Modem::Reserved9() { Port->GotError(ecNoModemCommand + ecReported); }
void Modem::SendCommandChar(char) { SendCommand(22, -1); }

void Modem::Answer() { SendCommand(CmdAnswer, -1); }
void Modem::SetEcho(int16_t n) { SendCommand(CmdEcho, n); }
void Modem::DialTone() { SendCommand(CmdTone, -1); }
void Modem::DialPulse() { SendCommand(CmdPulse, -1); }

void Modem::Hangup(int16_t n, bool drop_dtr) {
  LastStatus = ecOk;
  if (drop_dtr) Port->SetDtr(false);
  else SendCommand(CmdHook, n);
  connect_speed_ = 0;
}

void Modem::EscapeToCommand() {
  const uint16_t kept = InterCommandDelay;
  InterCommandDelay = 30;  // the guard time before "+++"
  SendCommand(CmdEscape, -1);
  if (LastStatus == ecOk) WaitTicks(30);  // and after it
  InterCommandDelay = kept;
}

void Modem::NoteReceived(uint8_t c) {
  constexpr size_t kLongestAnswer = 40;
  if (c == ResponseCR || c == ResponseLF) {
    if (received_line_.size() <= kLongestAnswer && IsModemResultLine(received_line_, *ResponseTable))
      answered_ = true;
    received_line_.clear();
  } else if (received_line_.size() <= kLongestAnswer) {  // one more marks a line too long
    received_line_.push_back(static_cast<char>(c));
  }
}

void Modem::ForgetAnswers() {
  answered_ = false;
  received_line_.clear();
}

void Modem::SetDialPrefix(const std::string& prefix) { DialPrefix = prefix.substr(0, kMaxDialPrefix); }

void Modem::SetTimeouts(int32_t command, int32_t dial) {
  if (command >= 0) CommandTimeout = static_cast<uint16_t>(command);
  if (dial >= 0) DialTimeout = static_cast<uint16_t>(dial);
}
