#include "mordax/comm/port.h"

#include <algorithm>
#include <cstring>

#include "platform/machine.h"

CharSet MakeCharSet(std::initializer_list<uint8_t> members) {
  CharSet set;
  for (uint8_t c : members) set.set(c);
  return set;
}

CharSet CaseBlind(const CharSet& set) {
  CharSet out = set;
  for (int c = 64; c < 96; ++c)
    if (set[c]) out.set(c + 32);
  for (int c = 96; c < 128; ++c)
    if (set[c]) out.set(c - 32);
  return out;
}

namespace {
uint8_t UpperCase(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c; }
void PollLines() { plat::M().pump.Pump(); }
}  // namespace

// Every operation on a port whose open failed (or that was closed) gives 8902.
#define REQUIRE_OPEN(result)        \
  do {                              \
    if (!record_) {                 \
      LastStatus = ecPortNotOpen;   \
      return result;                \
    }                               \
  } while (0)

// ---------------------------------------------------------------- life

ComPort::ComPort(uint8_t com_index, uint32_t baud, uint8_t parity, uint8_t data_bits, uint8_t stop_bits,
                 uint16_t in_size, uint16_t out_size, uint16_t options) {
  LastStatus = 0;
  record_ = nullptr;
  ::InitPort(record_, com_index, baud, parity, data_bits, stop_bits, in_size, out_size, options);
  if (!record_) {
    StatusCode code = LastStatus;
    LastStatus = code ? code : static_cast<StatusCode>(ecNoUart);
    return;
  }
  com_index_ = com_index;
  wait_char_hook_ = nullptr;
}

std::unique_ptr<ComPort> ComPort::InitComPort(uint8_t com_index, uint32_t baud, uint8_t parity, uint8_t data_bits,
                                              uint8_t stop_bits, uint16_t in_size, uint16_t out_size,
                                              uint16_t options) {
  auto port = std::make_unique<ComPort>(com_index, baud, parity, data_bits, stop_bits, in_size, out_size, options);
  if (!port->Opened()) {
    StatusCode code = LastStatus;
    port.reset();
    LastStatus = code;
  }
  return port;
}

ComPort::~ComPort() {
  // The UART layer's exit step may have closed the port already.
  bool still_open = false;
  for (PortRecord* p : OpenPorts) still_open |= p != nullptr && p == record_;
  if (record_ && still_open) ::DonePort(record_);
}

// ---------------------------------------------------------------- the device operations

void ComPort::SetLine(uint32_t baud, uint8_t parity, uint8_t data_bits, uint8_t stop_bits) {
  REQUIRE_OPEN();
  ::SetLine(*record_, baud, parity, data_bits, stop_bits);
}

void ComPort::GetLine(uint32_t& baud, uint8_t& parity, uint8_t& data_bits, uint8_t& stop_bits, bool from_hardware) {
  REQUIRE_OPEN();
  ::GetLine(*record_, baud, parity, data_bits, stop_bits, from_hardware);
}

void ComPort::SetModemLines(bool dtr, bool rts) {
  REQUIRE_OPEN();
  ::SetModemLines(*record_, dtr, rts);
}

void ComPort::GetModemLines(bool& dtr, bool& rts) {
  REQUIRE_OPEN();
  ::GetModemLines(*record_, dtr, rts);
}

void ComPort::GetChar(uint8_t& c) {
  REQUIRE_OPEN();
  ::GetChar(*record_, c);
}

void ComPort::PeekChar(uint8_t& c, uint16_t position) {
  REQUIRE_OPEN();
  ::PeekChar(*record_, c, position);
}

void ComPort::PutChar(uint8_t c) {
  REQUIRE_OPEN();
  ::PutChar(*record_, c);
}

void ComPort::StartTransmitter() {
  REQUIRE_OPEN();
  CpuFlags f = DisableInterrupts();
  ::StartTransmitter(*record_);
  RestoreInterrupts(f);
}

bool ComPort::CharReady() {
  REQUIRE_OPEN(false);
  return ::CharReady(*record_);
}

bool ComPort::TransReady() {
  REQUIRE_OPEN(false);
  return ::TransReady(*record_);
}

void ComPort::SendBreak() {
  REQUIRE_OPEN();
  ::SendBreak(*record_);
}

void ComPort::ActivatePort(bool set_vector) {
  REQUIRE_OPEN();
  ::ActivatePort(*record_, set_vector);
}

void ComPort::DeactivatePort(bool restore_vector) {
  REQUIRE_OPEN();
  ::DeactivatePort(*record_, restore_vector);
}

void ComPort::SavePortState(UartState& state) {
  REQUIRE_OPEN();
  ::SavePortState(*record_, state);
}

void ComPort::RestorePortState(const UartState& state) {
  REQUIRE_OPEN();
  ::RestorePortState(*record_, state);
}

void ComPort::GotError(StatusCode code) {
  if (!record_) {
    LastStatus = code;
    return;
  }
  ::ReportError(*record_, code);
}

// ---------------------------------------------------------------- strings and blocks

bool ComPort::TakesPartial() const { return record_->Options & OptReadPartial; }

void ComPort::GetString(std::string& s, uint8_t count, const CharSet& delimiters) {
  LastStatus = 0;
  s.clear();
  REQUIRE_OPEN();
  if (count == 0 && delimiters.none()) {
    GotError(ecProgramming + ecReported);
    return;
  }
  const bool ignore_case = record_->Options & OptIgnoreCase;
  const CharSet set = ignore_case ? CaseBlind(delimiters) : delimiters;
  if (!TakesPartial() && !StringReady(count, set)) {
    GotError(ecNoChars + ecReported);
    return;
  }
  for (;;) {
    if (!CharReady()) {
      GotError(ecStringShort + ecReported);
      return;
    }
    uint8_t c = 0;
    GetChar(c);
    s.push_back(static_cast<char>(c));
    if (LastStatus != 0) return;  // a line error or lost characters: the string keeps c
    if (set[c]) {
      if (!(record_->Options & OptKeepDelimiter)) s.pop_back();
      return;
    }
    if (count > 0 && s.size() >= count) return;
    if (s.size() >= kMaxPortString) {
      GotError(ecStringLong + ecReported);
      return;
    }
  }
}

void ComPort::GetBlockByChar(uint8_t* buffer, uint16_t count, uint16_t& got, const CharSet& delimiters) {
  LastStatus = 0;
  got = 0;
  REQUIRE_OPEN();
  if (count == 0 && delimiters.none()) {
    GotError(ecProgramming + ecReported);
    return;
  }
  const bool ignore_case = record_->Options & OptIgnoreCase;
  const CharSet set = ignore_case ? CaseBlind(delimiters) : delimiters;
  if (!TakesPartial() && !RequestBuffered(count, set)) {
    GotError(ecNoChars + ecReported);
    return;
  }
  size_t taken = 0;
  bool at_delimiter = false;
  for (;;) {
    if (!CharReady()) {
      got = static_cast<uint16_t>(taken);
      GotError((taken > 0 ? ecBlockShort : ecNoChars) + ecReported);
      return;
    }
    uint8_t c = 0;
    GetChar(c);
    buffer[taken++] = c;
    if (LastStatus != 0) {
      got = static_cast<uint16_t>(taken);
      return;
    }
    if (set[c]) {
      at_delimiter = true;
      break;
    }
    if ((count > 0 && taken >= count) || taken >= 0xFFFF) break;
  }
  if (at_delimiter && !(record_->Options & OptKeepDelimiter)) --taken;
  got = static_cast<uint16_t>(taken);
  if (count > 0 && taken < count && !at_delimiter) GotError(ecBlockShort + ecReported);
}

void ComPort::GetBlock(uint8_t* buffer, uint16_t count, uint16_t& got, const CharSet& delimiters) {
  LastStatus = 0;
  got = 0;
  REQUIRE_OPEN();
  if (count == 0 && delimiters.none()) {
    GotError(ecProgramming + ecReported);
    return;
  }
  PortRecord& p = *record_;
  if (p.InCount < count) PollLines();
  const bool ignore_case = p.Options & OptIgnoreCase;
  const CharSet set = ignore_case ? CaseBlind(delimiters) : delimiters;
  if (!TakesPartial() && !RequestBuffered(count, set)) {
    GotError(ecNoChars + ecReported);
    return;
  }
  uint16_t n = std::min<uint16_t>(count, p.InCount);
  if (n == 0) {
    GotError(ecNoChars + ecReported);
    return;
  }
  if (n < count) GotError(ecBlockShort + ecReported);
  StatusCode left = LastStatus;
  bool at_delimiter = false;
  if (set.any()) {
    uint16_t pos = DelimiterPosition(set);
    if (pos < n) n = pos;
    at_delimiter = set[RingByte(n)];
  }
  CpuFlags f = DisableInterrupts();
  size_t first = std::min<size_t>(n, static_cast<size_t>(p.InEnd - p.InTail));
  std::memcpy(buffer, p.InTail, first);
  std::memcpy(buffer + first, p.InBuf, n - first);
  p.InTail += first;
  if (p.InTail == p.InEnd) p.InTail = p.InBuf;
  p.InTail += n - first;
  p.InCount = static_cast<uint16_t>(p.InCount - n);
  RestoreInterrupts(f);
  // A reader that takes only blocks must still let a held remote go on.
  ::ReleaseFlow(p);
  got = static_cast<uint16_t>(n - ((at_delimiter && !(p.Options & OptKeepDelimiter)) ? 1 : 0));
  LastStatus = left;
}

void ComPort::PutString(const std::string& s) {
  LastStatus = 0;
  REQUIRE_OPEN();
  if (!(record_->Options & OptNoRoomCheck) && OutBuffFree() < s.size()) {
    ReportNoRoom();
    return;
  }
  for (char ch : s) {
    PutChar(static_cast<uint8_t>(ch));
    if (LastStatus != 0) return;
  }
}

void ComPort::PutBlockByChar(const uint8_t* buffer, uint16_t count, uint16_t& sent) {
  LastStatus = 0;
  sent = 0;
  REQUIRE_OPEN();
  if (count == 0) {
    GotError(ecProgramming + ecReported);
    return;
  }
  if (!(record_->Options & OptNoRoomCheck) && OutBuffFree() < count) {
    ReportNoRoom();
    return;
  }
  for (uint16_t i = 0; i < count; ++i) {
    PutChar(buffer[i]);
    if (LastStatus != 0) return;
    ++sent;
  }
}

void ComPort::PutBlock(const uint8_t* buffer, uint16_t count, uint16_t& sent) {
  LastStatus = 0;
  sent = 0;
  REQUIRE_OPEN();
  if (count == 0) {
    GotError(ecProgramming + ecReported);
    return;
  }
  PortRecord& p = *record_;
  uint16_t room = static_cast<uint16_t>(p.OutSize - p.OutCount);
  if (room < count) {
    if (!(p.Options & OptNoRoomCheck)) {
      ReportNoRoom();
      return;
    }
    count = room;
  }
  CpuFlags f = DisableInterrupts();
  size_t first = std::min<size_t>(count, static_cast<size_t>(p.OutEnd - p.OutHead));
  std::memcpy(p.OutHead, buffer, first);
  std::memcpy(p.OutBuf, buffer + first, count - first);
  p.OutHead += first;
  if (p.OutHead == p.OutEnd) p.OutHead = p.OutBuf;
  p.OutHead += count - first;
  p.OutCount = static_cast<uint16_t>(p.OutCount + count);
  ::StartTransmitter(p);
  RestoreInterrupts(f);
  sent = count;
}

// ---------------------------------------------------------------- buffers

uint16_t ComPort::InBuffUsed() {
  REQUIRE_OPEN(0);
  return record_->InCount;
}

uint16_t ComPort::InBuffFree() {
  REQUIRE_OPEN(0);
  return static_cast<uint16_t>(record_->InSize - record_->InCount);
}

uint16_t ComPort::OutBuffUsed() {
  REQUIRE_OPEN(0);
  return record_->OutCount;
}

uint16_t ComPort::OutBuffFree() {
  REQUIRE_OPEN(0);
  return static_cast<uint16_t>(record_->OutSize - record_->OutCount);
}

void ComPort::FlushInBuffer() {
  REQUIRE_OPEN();
  PortRecord& p = *record_;
  CpuFlags f = DisableInterrupts();
  p.InTail = p.InHead;
  p.InCount = 0;
  RestoreInterrupts(f);
  if (p.HwRecvBlocked) {
    p.HwRecvBlocked = false;
    if (p.HwRecvMask & kMcrDtr) SetDtr(p.HwRecvAssert & kMcrDtr);
    if (p.HwRecvMask & kMcrRts) SetRts(p.HwRecvAssert & kMcrRts);
  }
  if (p.SwFlowOn && p.XoffSent) {
    p.XoffSent = false;
    PutChar(p.XonChar);
  }
}

void ComPort::FlushOutBuffer() {
  REQUIRE_OPEN();
  PortRecord& p = *record_;
  CpuFlags f = DisableInterrupts();
  p.OutTail = p.OutHead;
  p.OutCount = 0;
  RestoreInterrupts(f);
}

void ComPort::DrainOutBuffer(int32_t ticks) {
  LastStatus = 0;
  REQUIRE_OPEN();
  TickTimer timer;
  NewTimer(timer, ticks);
  while (LastStatus == 0 && OutBuffUsed() > 0 && !TimedOut(timer)) {
  }
  // Drained toward a device that has gone is not sent.
  if (LastStatus == 0)
    if (StatusCode gone = DeviceFault()) LastStatus = gone;
  if (EndedWaiting(LastStatus)) EndWait(StatusBase(LastStatus));
}

// ---------------------------------------------------------------- flow control

void ComPort::SwFlowEnable(uint16_t full, uint16_t resume) {
  LastStatus = 0;
  REQUIRE_OPEN();
  PortRecord& p = *record_;
  if (full < 10 || full > p.InSize || resume < 10 || resume > full) {
    GotError(ecOutOfRange + ecReported);
    return;
  }
  p.SwFlowOn = true;
  p.SwFull = full;
  p.SwResume = resume;
}

void ComPort::SwFlowDisable() {
  REQUIRE_OPEN();
  PortRecord& p = *record_;
  CpuFlags f = DisableInterrupts();
  p.SwFlowOn = false;
  // Output held by a received XOFF would otherwise wait for the next queued byte.
  if (p.TxHoldReason == 2) p.TxHoldReason = 0;
  ::StartTransmitter(p);
  RestoreInterrupts(f);
}

uint8_t ComPort::SwFlowState() {
  REQUIRE_OPEN(0);
  const PortRecord& p = *record_;
  if (!p.SwFlowOn) return 0;
  if (p.XoffReceived && p.XoffSent) return 4;
  if (p.XoffSent) return 3;
  if (p.XoffReceived) return 2;
  return 1;
}

void ComPort::SwFlowRelease() {
  REQUIRE_OPEN();
  PortRecord& p = *record_;
  if (p.XoffReceived) {
    p.XoffReceived = false;
    if (p.OutCount > 0) StartTransmitter();
  }
}

void ComPort::SwFlowChars(uint8_t xon, uint8_t xoff) {
  REQUIRE_OPEN();
  record_->XonChar = xon;
  record_->XoffChar = xoff;
}

void ComPort::HwFlowEnable(uint16_t full, uint16_t resume, uint16_t options) {
  LastStatus = 0;
  REQUIRE_OPEN();
  PortRecord& p = *record_;
  if (options == 0) {
    GotError(ecProgramming + ecReported);
    return;
  }
  if (full < 10 || full > p.InSize || resume < 10 || resume > full) {
    GotError(ecOutOfRange + ecReported);
    return;
  }
  uint8_t xmit_mask = 0, xmit_expect = 0, recv_mask = 0, recv_assert = 0;
  if (options & HwRequireDsr) {
    xmit_mask |= kMsrDsr;
    if (!(options & HwInvertDsr)) xmit_expect |= kMsrDsr;
  }
  if (options & HwRequireCts) {
    xmit_mask |= kMsrCts;
    if (!(options & HwInvertCts)) xmit_expect |= kMsrCts;
  }
  if (options & HwUseDtr) {
    recv_mask |= kMcrDtr;
    if (!(options & HwInvertDtr)) recv_assert |= kMcrDtr;
  }
  if (options & HwUseRts) {
    recv_mask |= kMcrRts;
    if (!(options & HwInvertRts)) recv_assert |= kMcrRts;
  }
  CpuFlags f = DisableInterrupts();
  p.HwXmitMask = xmit_mask;
  p.HwXmitExpect = xmit_expect;
  p.HwRecvMask = recv_mask;
  p.HwRecvAssert = recv_assert;
  p.HwFull = full;
  p.HwResume = resume;
  RestoreInterrupts(f);
}

void ComPort::HwFlowDisable() {
  REQUIRE_OPEN();
  PortRecord& p = *record_;
  CpuFlags f = DisableInterrupts();
  p.HwRecvMask = 0;
  p.HwXmitMask = 0;
  // Output held by the lines would otherwise wait for the next queued byte.
  if (p.TxHoldReason == 1) p.TxHoldReason = 0;
  ::StartTransmitter(p);
  RestoreInterrupts(f);
}

uint8_t ComPort::HwFlowState() {
  REQUIRE_OPEN(0);
  const PortRecord& p = *record_;
  if (p.HwRecvMask == 0 && p.HwXmitMask == 0) return 0;
  bool output_held = ((p.MsrCopy ^ p.HwXmitExpect) & p.HwXmitMask) != 0;
  if (p.HwRecvBlocked && output_held) return 4;
  if (output_held) return 2;
  if (p.HwRecvBlocked) return 3;
  return 1;
}

// ---------------------------------------------------------------- registers and hooks

uint8_t ComPort::ModemControl() {
  REQUIRE_OPEN(0);
  return record_->McrShadow;
}

uint8_t ComPort::ModemStatus(uint8_t mask) {
  REQUIRE_OPEN(0);
  PollLines();  // a modem-line check lets the lines report changes
  CpuFlags f = DisableInterrupts();
  uint8_t value = record_->MsrCopy;
  record_->MsrCopy &= mask;
  RestoreInterrupts(f);
  return value;
}

uint8_t ComPort::LineControl() {
  REQUIRE_OPEN(0);
  return record_->LcrShadow;
}

uint8_t ComPort::LineStatus() {
  REQUIRE_OPEN(0);
  CpuFlags f = DisableInterrupts();
  uint8_t value = record_->LsrErrors;
  record_->LsrErrors &= 0xE1;
  RestoreInterrupts(f);
  return value;
}

bool ComPort::AskAbortHook() {
  if (abort_latched_ && record_->ProtocolActive) return true;
  bool yes = record_->AbortHook ? record_->AbortHook() : false;
  if (yes && record_->ProtocolActive) abort_latched_ = true;
  return yes;
}

bool ComPort::UserAbort() {
  REQUIRE_OPEN(false);
  return AskAbortHook();
}

bool ComPort::WaitAbort() {
  REQUIRE_OPEN(false);
  return AskAbortHook();
}

// ---------------------------------------------------------------- non-virtual

void ComPort::SetBaud(uint32_t baud) {
  REQUIRE_OPEN();
  SetLine(baud, record_->Parity, record_->DataBits, record_->StopBits);
}

void ComPort::SetParity(uint8_t parity) {
  REQUIRE_OPEN();
  SetLine(0, parity, record_->DataBits, record_->StopBits);
}

void ComPort::SetDataBits(uint8_t data_bits) {
  REQUIRE_OPEN();
  SetLine(0, record_->Parity, data_bits, record_->StopBits);
}

void ComPort::SetStopBits(uint8_t stop_bits) {
  REQUIRE_OPEN();
  SetLine(0, record_->Parity, record_->DataBits, stop_bits);
}

void ComPort::SetDtr(bool on) { SetModemLines(on, ModemControl() & kMcrRts); }
void ComPort::SetRts(bool on) { SetModemLines(ModemControl() & kMcrDtr, on); }

StatusCode ComPort::DeviceFault() {
  if (!record_) return 0;
  StatusCode saved = LastStatus;
  StatusCode gone = PortLineFault(*record_);
  LastStatus = saved;
  return gone;
}

bool ComPort::CarrierDetect() { return ModemStatus(0xFF) & kMsrDcd; }
bool ComPort::RingDetected() { return ModemStatus(0xFB) & kMsrTeri; }

uint8_t ComPort::PortComIndex() const { return record_ ? record_->ComIndex : com_index_; }
uint16_t ComPort::PortBase() const { return record_ ? record_->Base : 0; }
bool ComPort::IsProtocolActive() const { return record_ && record_->ProtocolActive; }
void ComPort::SetProtocolActive(bool on) {
  abort_latched_ = false;
  if (record_) record_->ProtocolActive = on;
}

void ComPort::SetErrorHook(ErrorHook hook) {
  error_hook_ = std::move(hook);
  if (!record_) return;
  record_->ErrorData = this;
  if (!error_hook_) {
    record_->ErrorHook = nullptr;
    return;
  }
  record_->ErrorHook = [](void* data, StatusCode& code) {
    auto* port = static_cast<ComPort*>(data);
    return port->error_hook_ ? port->error_hook_(*port, code) : false;
  };
}

void ComPort::SetAbortHook(AbortHook hook) {
  if (record_) record_->AbortHook = std::move(hook);
}

void ComPort::SetWaitCharHook(WaitCharHook hook) { wait_char_hook_ = std::move(hook); }

uint8_t ComPort::RingByte(uint16_t position) const {
  const PortRecord& p = *record_;
  size_t offset = static_cast<size_t>(p.InTail - p.InBuf) + position - 1u;
  if (offset >= p.InSize) offset -= p.InSize;
  return p.InBuf[offset];
}

bool ComPort::EndedWaiting(StatusCode code) {
  StatusCode base = StatusBase(code);
  return base == ecTimeout || base == ecUserAbort || IsDeviceFault(base);
}

void ComPort::EndWait(StatusCode base) {
  if (!IsDeviceFault(base)) {
    GotError(static_cast<StatusCode>(base + ecReported));
    return;
  }
  // The error hook heard of the gone device when it went; the waits after
  // that leave its code, reported, without telling it again.
  LastStatus = record_->ProtocolActive ? base : static_cast<StatusCode>(base + ecReported);
}

void ComPort::ReportNoRoom() {
  // Toward a device that has gone, the device is why nothing more is taken.
  if (StatusCode gone = DeviceFault())
    EndWait(gone);
  else
    GotError(ecBufferFull + ecReported);
}

bool ComPort::RequestBuffered(uint16_t count, const CharSet& set) {
  const PortRecord& p = *record_;
  if (count > 0 && p.InCount >= count) return true;
  if (set.any())
    for (uint16_t i = 1; i <= p.InCount; ++i)
      if (set[RingByte(i)]) return true;
  return false;
}

bool ComPort::StringReady(uint8_t count, const CharSet& delimiters) {
  REQUIRE_OPEN(false);
  const CharSet set = (record_->Options & OptIgnoreCase) ? CaseBlind(delimiters) : delimiters;
  if (RequestBuffered(count, set)) return true;
  PollLines();
  return RequestBuffered(count, set);
}

uint16_t ComPort::DelimiterPosition(const CharSet& delimiters) {
  REQUIRE_OPEN(0);
  const PortRecord& p = *record_;
  for (uint16_t i = 1; i <= p.InCount; ++i)
    if (delimiters[RingByte(i)]) return i;
  return p.InCount;
}

bool ComPort::TimedOut(const TickTimer& timer, bool wait_a_slice) {
  // A line whose device is gone ends every wait at once.
  if (StatusCode gone = record_ ? PortLineFault(*record_) : 0) {
    LastStatus = gone;
    return true;
  }
  if (wait_a_slice ? TimerExpired(timer) : TimerRanOut(timer)) {
    LastStatus = ecTimeout;
    return true;
  }
  if (WaitAbort()) {
    LastStatus = ecUserAbort;
    return true;
  }
  return false;
}

void ComPort::GetCharTimeout(uint8_t& c, int32_t ticks) {
  LastStatus = 0;
  REQUIRE_OPEN();
  if (!CharReady()) {
    TickTimer timer;
    NewTimer(timer, ticks);
    while (!CharReady() && !TimedOut(timer)) {
    }
    StatusCode base = StatusBase(LastStatus);
    // The abort key has been taken: a character that came meanwhile does not undo it.
    if (base == ecUserAbort || ((base == ecTimeout || IsDeviceFault(base)) && !CharReady())) {
      EndWait(base);
      return;
    }
    LastStatus = 0;
  }
  GetChar(c);
}

void ComPort::PeekCharTimeout(uint8_t& c, uint16_t position, int32_t ticks) {
  LastStatus = 0;
  REQUIRE_OPEN();
  if (position < record_->InCount) {
    PeekChar(c, position);
    return;
  }
  TickTimer timer;
  NewTimer(timer, ticks);
  while (record_->InCount < position && !TimedOut(timer)) {
  }
  StatusCode waited = LastStatus;
  if (record_->InCount >= position) {
    PeekChar(c, position);
    return;
  }
  if (EndedWaiting(waited)) EndWait(StatusBase(waited));
}

void ComPort::GetStringTimeout(std::string& s, uint8_t count, const CharSet& delimiters, int32_t ticks) {
  LastStatus = 0;
  s.clear();
  REQUIRE_OPEN();
  TickTimer timer;
  NewTimer(timer, ticks);
  const CharSet set = (record_->Options & OptIgnoreCase) ? CaseBlind(delimiters) : delimiters;
  StatusCode waited = 0;
  for (;;) {
    if (StringReady(count, set)) {
      waited = 0;
      break;
    }
    if (TimedOut(timer)) {
      waited = LastStatus;
      break;
    }
  }
  if (waited != 0 && !TakesPartial()) {
    EndWait(waited);
    return;
  }
  GetString(s, count, set);
  if (waited == 0 || LastStatus == 0) return;
  if (StatusBase(LastStatus) != ecStringShort) return;
  EndWait(waited);  // what the caller sees is the time-out
}

void ComPort::WaitForString(const std::string& s, int32_t ticks) {
  LastStatus = 0;
  REQUIRE_OPEN();
  const bool ignore_case = record_->Options & OptIgnoreCase;
  std::string want = s;
  if (ignore_case)
    for (char& ch : want) ch = static_cast<char>(UpperCase(static_cast<uint8_t>(ch)));
  if (want.empty()) return;
  auto take = [&](uint8_t c) {
    if (wait_char_hook_) wait_char_hook_(*this, c);
    return ignore_case ? UpperCase(c) : c;
  };
  TickTimer timer;
  NewTimer(timer, ticks);
  for (;;) {
    bool got = false;
    uint8_t c = 0;
    if (CharReady()) {
      GetChar(c);
      c = take(c);
      got = true;
    }
    if (!got || c != static_cast<uint8_t>(want[0])) {
      // Text that has come is read on at once; only an empty ring waits.
      if (TimedOut(timer, !got) || LastStatus != 0) break;
      continue;
    }
    bool matched = true;
    for (size_t i = 1; i < want.size(); ++i) {
      GetCharTimeout(c, ticks);
      if (LastStatus != 0) return;  // already reported
      c = take(c);
      if (c != static_cast<uint8_t>(want[i])) {
        matched = false;
        break;
      }
    }
    if (matched) {
      LastStatus = 0;
      return;
    }
    if (LastStatus != 0 || TimedOut(timer, false)) break;
  }
  if (EndedWaiting(LastStatus)) EndWait(StatusBase(LastStatus));
}

// ---------------------------------------------------------------- AppPort

AppPort::AppPort(uint8_t com_index, uint32_t baud, uint8_t parity, uint8_t data_bits, uint8_t stop_bits,
                 uint16_t in_size, uint16_t out_size, uint16_t hw_flow_options, bool sw_flow_on, uint16_t options)
    : ComPort(com_index, baud, parity, data_bits, stop_bits, in_size, out_size, options) {
  if (!Opened()) return;
  SetHwFlow(hw_flow_options);
  SetSwFlow(sw_flow_on);
}

std::unique_ptr<AppPort> AppPort::InitAppPort(uint8_t com_index, uint32_t baud, uint8_t parity, uint8_t data_bits,
                                              uint8_t stop_bits, uint16_t in_size, uint16_t out_size,
                                              uint16_t hw_flow_options, bool sw_flow_on, uint16_t options) {
  auto port = std::make_unique<AppPort>(com_index, baud, parity, data_bits, stop_bits, in_size, out_size,
                                        hw_flow_options, sw_flow_on, options);
  if (!port->Opened()) {
    StatusCode code = LastStatus;
    port.reset();
    LastStatus = code;
  }
  return port;
}

AppPort::~AppPort() = default;

namespace {
// The thresholds: 80 % and 20 % of the receive ring, truncated.
uint16_t FullMark(uint16_t in_size) { return static_cast<uint16_t>(in_size * 4u / 5u); }
uint16_t ResumeMark(uint16_t in_size) { return static_cast<uint16_t>(in_size / 5u); }
}  // namespace

void AppPort::SetHwFlow(uint16_t options) {
  hw_flow_options_ = options;
  if (options == 0) {
    HwFlowDisable();
  } else {
    HwFlowEnable(FullMark(InSize()), ResumeMark(InSize()), options);
  }
}

void AppPort::SetSwFlow(bool on) {
  sw_flow_on_ = on;
  if (!on) {
    SwFlowDisable();
  } else {
    SwFlowEnable(FullMark(InSize()), ResumeMark(InSize()));
  }
}

void AppPort::GetRingSizes(uint16_t& in_size, uint16_t& out_size) const {
  in_size = InSize();
  out_size = OutSize();
}

void AppPort::GetFlowSettings(uint16_t& options, uint16_t& hw_flow_options, bool& sw_flow_on) const {
  options = PortOptions();
  hw_flow_options = hw_flow_options_;
  sw_flow_on = sw_flow_on_;
}

uint16_t AppPort::InSize() const { return record_ ? record_->InSize : 0; }
uint16_t AppPort::OutSize() const { return record_ ? record_->OutSize : 0; }
uint16_t AppPort::PortOptions() const { return record_ ? record_->Options : 0; }
