#include "mordax/comm/uart.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "platform/exit_steps.h"
#include "platform/machine.h"
#include "platform/serial/line_speed.h"
#include "platform/serial/lines.h"

uint16_t ComBase[kComPorts] = {0x3F8, 0x2F8, 0x3E8, 0x2E8, 0x4220, 0x4228, 0x5220, 0x5228};
uint8_t ComIrq[kComPorts] = {4, 3, 4, 3, 3, 3, 3, 3};
uint8_t ComVector[kComPorts] = {0x0C, 0x0B, 0x0C, 0x0B, 0x0B, 0x0B, 0x0B, 0x0B};
uint8_t Com34Mode = 2;

const char* const ParityName[5] = {"None", "Odd", "Even", "Mark", "Space"};

PortRecord* OpenPorts[kOpenPortEntries] = {};

const char* UartTypeName(uint8_t type) {
  static const char* const kNames[5] = {"No UART", "8250B", "8250A/16450", "16550", "16550A"};
  return type < 5 ? kNames[type] : "No UART";
}

namespace {

// Register offsets, spelled as the layer uses them.
constexpr uint16_t RBR = 0, THR = 0, DLL = 0, IER = 1, DLM = 1, IIR = 2, FCR = 2, LCR = 3, MCR = 4,
                   LSR = 5, MSR = 6, SCR = 7;

// A stuck line could hold the transmitter forever; on a UART it always
// empties within a character time, so the waits are bounded.
constexpr int kTransmitterWaitLimit = 200000;

bool g_layer_ready = false;
bool g_entry_used[kMaxOpenPorts] = {};

inline __attribute__((always_inline)) uint8_t In(uint16_t base, uint16_t reg) { return InPort(base, reg); }
inline __attribute__((always_inline)) void Out(uint16_t base, uint16_t reg, uint8_t v) { OutPort(base, reg, v); }

inline __attribute__((always_inline)) void WaitLsr(uint16_t base, uint8_t bit) {
  for (int i = 0; i < kTransmitterWaitLimit; ++i)
    if (In(base, LSR) & bit) return;
}

// ---- the interrupt side ----

inline __attribute__((always_inline)) void WriteByte(PortRecord& p, uint8_t c) {
  if (p.ThreIntOn) p.TxIdle = false;
  WaitLsr(p.Base, kLsrThre);
  Out(p.Base, THR, c);
}

inline __attribute__((always_inline)) void TransmitNext(PortRecord& p) {
  if ((p.MsrCopy ^ p.HwXmitExpect) & p.HwXmitMask) {
    p.TxHoldReason = 1;
    return;
  }
  if (p.SwFlowOn) {
    p.TxHoldReason = 2;
    if (p.XoffReceived) return;
  }
  Out(p.Base, IER, 0x0F);
  p.ThreIntOn = true;
  WriteByte(p, *p.OutTail);
  p.TxHoldReason = 0;
  --p.OutCount;
  if (++p.OutTail == p.OutEnd) p.OutTail = p.OutBuf;
}

void ReceiveBytes(PortRecord& p, uint8_t iir) {
  for (;;) {
    uint8_t c = In(p.Base, RBR);
    bool dropped = false;
    if (p.SwFlowOn) {
      uint8_t low = c & 0x7F;
      if (low == p.XoffChar) {
        p.XoffReceived = true;
        dropped = true;
      } else if (low == p.XonChar) {
        p.XoffReceived = false;
        if (p.OutCount > 0) TransmitNext(p);
        dropped = true;
      } else if (p.InCount >= p.SwFull && !p.XoffSent) {
        p.XoffSent = true;
        WriteByte(p, p.XoffChar);
      }
    }
    if (!dropped) {
      if ((p.HwRecvMask & 3) && p.InCount >= p.HwFull) {
        p.McrShadow = static_cast<uint8_t>(p.McrShadow & ~p.HwRecvAssert);
        p.HwRecvBlocked = true;
        Out(p.Base, MCR, p.McrShadow);
      }
      if (p.InCount < p.InSize) {
        *p.InHead = c;
        ++p.InCount;
        if (++p.InHead == p.InEnd) p.InHead = p.InBuf;
      } else {
        ++p.LostCount;
        return;
      }
    }
    if (!(iir & 0xC0)) return;
    uint8_t lsr = In(p.Base, LSR);
    p.LsrErrors |= lsr;
    if (!(lsr & kLsrDataReady)) return;
  }
}

void UartInterrupt(PortRecord* rec) {
  if (!rec) return;
  PortRecord& p = *rec;
  uint8_t iir = In(p.Base, IIR);
  while (!(iir & 0x01)) {
    switch (iir & 0x06) {
      case 0x06:
        p.LsrErrors |= In(p.Base, LSR);
        break;
      case 0x04:
        ReceiveBytes(p, iir);
        break;
      case 0x02:
        p.TxIdle = true;
        p.LsrErrors |= In(p.Base, LSR);
        if (p.OutCount > 0 && (p.TxHoldReason & 3) == 0) {
          TransmitNext(p);
        } else {
          Out(p.Base, IER, 0x0D);
          p.ThreIntOn = false;
        }
        break;
      default:
        p.MsrCopy = static_cast<uint8_t>(In(p.Base, MSR) | (p.MsrCopy & 0x0B));
        if (p.OutCount > 0) TransmitNext(p);
        break;
    }
    iir = In(p.Base, IIR);
  }
  if (p.Options & OptSecondPic) OutPort(kPic2Command, kPicEoi);
  OutPort(kPic1Command, kPicEoi);
  if (!p.Is8250B) {
    uint8_t ier = In(p.Base, IER);
    Out(p.Base, IER, 0);
    Out(p.Base, IER, ier);
  }
}

// What the routine's passes do while each finds only the transmitter empty
// and sends the next byte (TransmitNext, with no hold): done for as many
// bytes as the chip takes before it reports busy, as one copy.
void TransmitPasses(PortRecord* rec) {
  if (!rec) return;
  PortRecord& p = *rec;
  if (p.OutCount == 0 || (p.TxHoldReason & 3) != 0) return;
  if ((p.MsrCopy ^ p.HwXmitExpect) & p.HwXmitMask) return;
  if (p.SwFlowOn && p.XoffReceived) return;
  SoftUart* uart = Hw().UartAt(p.Base);
  if (!uart) return;
  size_t n = std::min<size_t>(uart->BatchTransmitRoom(), p.OutCount);
  if (n == 0) return;
  size_t to_end = static_cast<size_t>(p.OutEnd - p.OutTail);
  size_t first = std::min(n, to_end);
  p.LsrErrors |= uart->BatchTransmit(p.OutTail, first, p.OutBuf, n - first);
  p.TxIdle = false;
  p.ThreIntOn = true;
  p.TxHoldReason = 0;
  p.OutCount = static_cast<uint16_t>(p.OutCount - n);
  p.OutTail = first < to_end ? p.OutTail + first : p.OutBuf + (n - first);
}

// What the routine's passes do while each finds a received byte that only
// goes into the ring: no flow character, the ring below its flow thresholds
// and not full. Done for all such bytes at once.
void ReceivePasses(PortRecord& p) {
  SoftUart* uart = Hw().UartAt(p.Base);
  if (!uart || uart->BatchReceiveReady() == 0) return;
  size_t limit = static_cast<size_t>(p.InSize - p.InCount);
  if (p.SwFlowOn && !p.XoffSent) limit = std::min<size_t>(limit, p.InCount < p.SwFull ? p.SwFull - p.InCount : 0);
  if (p.HwRecvMask & 3) limit = std::min<size_t>(limit, p.InCount < p.HwFull ? p.HwFull - p.InCount : 0);
  if (limit == 0) return;
  bool flow_chars[256] = {};
  if (p.SwFlowOn) {
    for (uint8_t c : {p.XonChar, p.XoffChar})
      if (c < 0x80) flow_chars[c] = flow_chars[c | 0x80] = true;  // compared on their low seven bits
  }
  size_t to_end = static_cast<size_t>(p.InEnd - p.InHead);
  size_t first = std::min(limit, to_end);
  uint8_t lsr = 0;
  size_t n = uart->BatchReceive(p.InHead, first, p.InBuf, limit - first, p.SwFlowOn ? flow_chars : nullptr, lsr);
  p.LsrErrors |= lsr;
  p.InCount = static_cast<uint16_t>(p.InCount + n);
  p.InHead = n < to_end ? p.InHead + n : p.InBuf + (n - to_end);
}

// The passes the routine would run next, as far as they can be run at once:
// received bytes first, as the chip reports them first.
void BatchPasses(PortRecord* rec) {
  if (!rec) return;
  ReceivePasses(*rec);
  TransmitPasses(rec);
}

// Interrupt entry point k serves the record in OpenPorts entry k.
void Entry1() { UartInterrupt(OpenPorts[0]); }
void Entry2() { UartInterrupt(OpenPorts[1]); }
void Entry3() { UartInterrupt(OpenPorts[2]); }
void Entry4() { UartInterrupt(OpenPorts[3]); }
constexpr InterruptProc kEntries[kMaxOpenPorts] = {Entry1, Entry2, Entry3, Entry4};
void Batch1() { BatchPasses(OpenPorts[0]); }
void Batch2() { BatchPasses(OpenPorts[1]); }
void Batch3() { BatchPasses(OpenPorts[2]); }
void Batch4() { BatchPasses(OpenPorts[3]); }
constexpr InterruptProc kBatches[kMaxOpenPorts] = {Batch1, Batch2, Batch3, Batch4};

void InstallEntry(PortRecord& p) {
  SetIntVec(p.Vector, kEntries[p.IsrEntry - 1]);
  SetIntBatch(p.Vector, kBatches[p.IsrEntry - 1]);
}

// ---- program side helpers ----

void PicMaskFor(uint8_t irq, uint16_t& port, uint8_t& bit) {
  if (irq < 8) {
    port = kPic1Mask;
    bit = static_cast<uint8_t>(1u << irq);
  } else {
    port = kPic2Mask;
    bit = static_cast<uint8_t>(1u << (irq - 8));
  }
}

bool PresenceTest(uint16_t base) {
  if ((In(base, IER) & 0xF0) || (In(base, IIR) & 0x30) || (In(base, MCR) & 0xE0)) return false;
  uint8_t old = In(base, IER);
  Out(base, IER, 0);
  bool ok = In(base, IER) == 0;
  Out(base, IER, old);
  return ok;
}

void ReleaseRecord(PortRecord*& port) {
  PortRecord* p = port;
  if (p->OpenSlot) OpenPorts[p->OpenSlot - 1] = nullptr;
  if (p->IsrEntry) g_entry_used[p->IsrEntry - 1] = false;
  bool base_still_open = false;
  for (PortRecord* other : OpenPorts)
    if (other && other != p && other->Base == p->Base) base_still_open = true;
  if (!base_still_open)
    if (SoftUart* u = Hw().UartAt(p->Base)) u->PowerDown();
  delete[] p->InBuf;
  delete[] p->OutBuf;
  delete p;
  port = nullptr;
}

void PutVectorBack(PortRecord& p, const UartState& s) {
  for (int i = 0; i < kComPorts; ++i)
    if (ComBase[i] == p.Base) SetIntVec(ComVector[i], s.Vector);
}

void SaveState(PortRecord& p, UartState& s) {
  s.PicMask = InPort(kPic1Mask);
  s.Ier = In(p.Base, IER);
  s.Mcr = In(p.Base, MCR);
  s.Lcr = In(p.Base, LCR);
  CpuFlags f = DisableInterrupts();
  Out(p.Base, LCR, static_cast<uint8_t>(s.Lcr | kLcrDlab));
  s.DivisorLow = In(p.Base, DLL);
  s.DivisorHigh = In(p.Base, DLM);
  Out(p.Base, LCR, s.Lcr);
  RestoreInterrupts(f);
  s.BaudClock = UartBaudClock(p.Base);
  s.Fifo = ClassifyUart(p.Base, false) == Uart16550A ? In(p.Base, IIR) : 0;
  s.Vector = nullptr;
  for (int i = 0; i < kComPorts; ++i)
    if (ComBase[i] == p.Base) {
      s.Vector = GetIntVec(ComVector[i]);
      break;
    }
}

void RestoreState(PortRecord& p, const UartState& s) {
  Out(p.Base, IER, s.Ier);
  Out(p.Base, MCR, s.Mcr);
  CpuFlags f = DisableInterrupts();
  SetUartBaudClock(p.Base, s.BaudClock);
  Out(p.Base, LCR, static_cast<uint8_t>(s.Lcr | kLcrDlab));
  Out(p.Base, DLL, s.DivisorLow);
  Out(p.Base, DLM, s.DivisorHigh);
  Out(p.Base, LCR, s.Lcr);
  RestoreInterrupts(f);
  if (ClassifyUart(p.Base, false) == Uart16550A) {
    if ((s.Fifo & 0xC0) == 0xC0)
      SetFifo(p.Base, true, 8);
    else
      SetFifo(p.Base, false, 0);
  }
  PutVectorBack(p, s);
  OutPort(kPic1Mask, s.PicMask);
}

void ClearPendingEvents(uint16_t base) {
  (void)In(base, LSR);
  (void)In(base, MSR);
  (void)In(base, RBR);
  (void)In(base, IIR);
}

StatusCode FaultCode(LineFault f) {
  if (f == LineFault::kNone) return 0;
  return f == LineFault::kWrite ? ecDeviceWrite : ecDeviceRead;
}

// The error of the port's line once its device has gone, 0 while it works.
StatusCode GoneLineCode(PortRecord& p) {
  SoftUart* u = Hw().UartAt(p.Base);
  if (!u) return 0;
  // Unpowered while open: opened again after its device went, and not found.
  if (!u->powered()) return ecDeviceRead;
  return u->line() ? FaultCode(u->line()->Fault()) : 0;
}

// Whether the error hook has heard that the line of the port in each
// OpenPorts entry went: once, until the line is opened again.
bool g_gone_told[kOpenPortEntries] = {};

void ReportLineFault(PortRecord& p) {
  StatusCode gone = GoneLineCode(p);
  if (!gone || !p.OpenSlot || g_gone_told[p.OpenSlot - 1]) return;
  g_gone_told[p.OpenSlot - 1] = true;
  ReportError(p, static_cast<StatusCode>(gone + ecReported));
}

// Lets the port's line hold back what the line brings once the receive ring is full.
void LimitLineToRing(SoftUart& uart, PortRecord* p) {
  uart.SetReceiveRoom([p] { return static_cast<size_t>(p->InSize - p->InCount); });
}

PortRecord* OpenPortOn(uint8_t com_index) {
  for (PortRecord* p : OpenPorts)
    if (p && p->ComIndex == com_index) return p;
  return nullptr;
}

void RegisterUartExitStep() {
  // Whatever way the program ends, the UARTs and vectors are put back.
  plat::AddExitStep(CloseAllPorts);
}

// ---- the stubs DeviceProcs holds until the layer is started ----
void NoLayer() { LastStatus = ecNoDeviceLayer; }
void StubInitPort(PortRecord*&, uint8_t, uint32_t, uint8_t, uint8_t, uint8_t, uint16_t, uint16_t, uint16_t) { NoLayer(); }
void StubInitPortKeep(PortRecord*&, uint8_t, uint16_t, uint16_t) { NoLayer(); }
void StubDonePort(PortRecord*&) { NoLayer(); }
void StubSetLine(PortRecord&, uint32_t, uint8_t, uint8_t, uint8_t) { NoLayer(); }
void StubGetLine(PortRecord&, uint32_t&, uint8_t&, uint8_t&, uint8_t&, bool) { NoLayer(); }
void StubSetModemLines(PortRecord&, bool, bool) { NoLayer(); }
void StubGetModemLines(PortRecord&, bool&, bool&) { NoLayer(); }
void StubGetChar(PortRecord&, uint8_t&) { NoLayer(); }
void StubPeekChar(PortRecord&, uint8_t&, uint16_t) { NoLayer(); }
void StubPutChar(PortRecord&, uint8_t) { NoLayer(); }
void StubPort(PortRecord&) { NoLayer(); }
bool StubQuery(PortRecord&) {
  NoLayer();
  return false;
}
void StubActivate(PortRecord&, bool) { NoLayer(); }
void StubSaveState(PortRecord&, UartState&) { NoLayer(); }
void StubRestoreState(PortRecord&, const UartState&) { NoLayer(); }
void StubSetUart(uint8_t, uint16_t, uint8_t, uint8_t) { NoLayer(); }

}  // namespace

DeviceProcTable DeviceProcs = {StubInitPort,      StubInitPortKeep, StubDonePort,  StubSetLine,    StubGetLine,
                               StubSetModemLines, StubGetModemLines, StubGetChar,  StubPeekChar,   StubPutChar,
                               StubPort,          StubQuery,        StubQuery,     StubPort,       StubActivate,
                               StubActivate,      StubSaveState,    StubRestoreState, ReportError, StubSetUart};

void InitUartLayer() {
  if (g_layer_ready) return;
  g_layer_ready = true;
  DeviceProcs = {InitPort,      InitPortKeep, DonePort,       SetLine,         GetLine,
                 SetModemLines, GetModemLines, GetChar,       PeekChar,        PutChar,
                 StartTransmitter, CharReady, TransReady,     SendBreak,       ActivatePort,
                 DeactivatePort, SavePortState, RestorePortState, ReportError, SetUart};
  for (auto& e : g_entry_used) e = false;
  for (auto& p : OpenPorts) p = nullptr;
  RegisterUartExitStep();
}

void CloseAllPorts() {
  for (auto& entry : OpenPorts)
    if (entry && entry->DoneProc) {
      PortRecord* p = entry;
      entry->DoneProc(p);
      entry = nullptr;
    }
}

// ---------------------------------------------------------------- opening and closing

std::string PortOpenError() { return Hw().last_line_error(); }
std::string PortDestination(uint8_t com_index) { return PortLineName(com_index); }
bool PortConnectionEnded(uint8_t com_index) { return PortLineEnded(com_index); }
std::string PortConnectionEndReason(uint8_t com_index) { return PortLineEndReason(com_index); }
LineTraffic PortTraffic(uint8_t com_index) { return PortLineTraffic(com_index); }
bool ReconnectPort(uint8_t com_index, std::string& error) { return ReconnectPortLine(com_index, error); }

StatusCode PortLineFault(PortRecord& p) {
  ReportLineFault(p);
  return GoneLineCode(p);
}

bool PortDeviceGone(uint8_t com_index) {
  PortRecord* p = OpenPortOn(com_index);
  if (!p) return false;
  StatusCode saved = LastStatus;
  bool gone = PortLineFault(*p) != 0;
  LastStatus = saved;
  return gone;
}

bool PortDeviceBack(uint8_t com_index) {
  PortRecord* p = OpenPortOn(com_index);
  SoftUart* u = p ? Hw().UartAt(p->Base) : nullptr;
  return u && u->line() && u->line()->DeviceBack();
}

bool ReopenPort(uint8_t com_index, std::string& error) {
  PortRecord* p = OpenPortOn(com_index);
  SoftUart* u = p ? Hw().UartAt(p->Base) : nullptr;
  if (!u) {
    error = "the port is not open";
    return false;
  }
  // The chip keeps its registers: powered again, the new line gets the
  // port's speed, framing and modem-control lines.
  u->PowerDown();
  if (!u->PowerUp(error)) return false;
  LimitLineToRing(*u, p);
  g_gone_told[p->OpenSlot - 1] = false;
  // What waited for the device that went is not sent to the one that came.
  CpuFlags f = DisableInterrupts();
  p->OutTail = p->OutHead;
  p->OutCount = 0;
  RestoreInterrupts(f);
  // The transmitter empties afresh: a fresh enable edge lets the routine see it.
  uint8_t ier = In(p->Base, IER);
  Out(p->Base, IER, 0);
  Out(p->Base, IER, ier);
  return true;
}

void InitPortKeep(PortRecord*& port, uint8_t com_index, uint16_t in_size, uint16_t out_size) {
  InitUartLayer();
  LastStatus = 0;
  port = nullptr;
  if (com_index >= kComPorts) {
    LastStatus = ecBadPortNumber;
    return;
  }
  if (in_size < kMinRingSize || in_size > kMaxRingSize || out_size < kMinRingSize || out_size > kMaxRingSize) {
    LastStatus = ecOutOfRange;
    return;
  }
  PortRecord* p = new (std::nothrow) PortRecord;
  if (p) {
    p->InBuf = new (std::nothrow) uint8_t[in_size];
    p->OutBuf = new (std::nothrow) uint8_t[out_size];
  }
  if (!p || !p->InBuf || !p->OutBuf) {
    if (p) {
      delete[] p->InBuf;
      delete[] p->OutBuf;
      delete p;
    }
    LastStatus = ecOutOfMemory;
    return;
  }
  if (com_index == 2 || com_index == 3) {
    bool ps2 = Com34Mode == 0 || (Com34Mode == 2 && IsPs2Machine());
    if (Com34Mode <= 2) ComBase[com_index] = ps2 ? (com_index == 2 ? 0x3220 : 0x3228) : (com_index == 2 ? 0x3E8 : 0x2E8);
  }
  p->Base = ComBase[com_index];
  p->Vector = ComVector[com_index];
  p->ComIndex = com_index;
  port = p;

  // Opening the port powers its line; a line that cannot be had is a port without a UART.
  SoftUart* uart = Hw().UartAt(p->Base);
  Hw().set_last_line_error("");
  std::string why;
  if (uart && !uart->PowerUp(why)) {
    Hw().set_last_line_error(ComName(com_index) + ": " + why);
    uart = nullptr;
  }
  if (!uart || !PresenceTest(p->Base)) {
    ReleaseRecord(port);
    LastStatus = ecNoUart;
    return;
  }
  SaveState(*p, p->Saved);
  LimitLineToRing(*uart, p);

  int slot = -1, entry = -1;
  for (int i = 0; i < kOpenPortEntries && slot < 0; ++i)
    if (!OpenPorts[i]) slot = i;
  for (int i = 0; i < kMaxOpenPorts && entry < 0; ++i)
    if (!g_entry_used[i]) entry = i;
  // Entry point k serves OpenPorts entry k: both are taken lowest-free, so they match.
  if (slot < 0 || entry < 0 || slot != entry) {
    ReleaseRecord(port);
    LastStatus = ecNoPortSlots;
    return;
  }
  g_entry_used[entry] = true;
  g_gone_told[slot] = false;
  OpenPorts[slot] = p;
  p->OpenSlot = static_cast<uint8_t>(slot + 1);
  p->IsrEntry = static_cast<uint8_t>(entry + 1);
  InstallEntry(*p);

  p->InSize = in_size;
  p->OutSize = out_size;
  p->InEnd = p->InBuf + in_size;
  p->OutEnd = p->OutBuf + out_size;
  p->InHead = p->InTail = p->InBuf;
  p->OutHead = p->OutTail = p->OutBuf;
  p->Options = DefaultPortOptions;
  p->DoneProc = DonePort;
  p->Is8250B = ClassifyUart(p->Base, false) == Uart8250B;
  uint32_t baud;
  uint8_t parity, data_bits, stop_bits;
  GetLine(*p, baud, parity, data_bits, stop_bits, true);
  bool dtr, rts;
  GetModemLines(*p, dtr, rts);
  p->Irq = ComIrq[com_index];
  DeactivatePort(*p, false);
  ActivatePort(*p, false);
  LastStatus = 0;
}

void InitPort(PortRecord*& port, uint8_t com_index, uint32_t baud, uint8_t parity, uint8_t data_bits,
              uint8_t stop_bits, uint16_t in_size, uint16_t out_size, uint16_t options) {
  InitPortKeep(port, com_index, in_size, out_size);
  if (!port) return;
  SetLine(*port, baud, parity, data_bits, stop_bits);
  if (LastStatus != 0) {
    StatusCode code = LastStatus;
    port->Options = static_cast<uint16_t>(port->Options & ~OptRestoreUart & ~OptDropOnClose);
    DonePort(port);
    LastStatus = code;
    return;
  }
  port->Options = static_cast<uint16_t>(options | (port->Options & OptSecondPic));
  bool raise = options & OptRaiseOnOpen;
  SetModemLines(*port, raise, raise);
}

void DonePort(PortRecord*& port) {
  if (!port) return;
  PortRecord& p = *port;
  DeactivatePort(p, false);
  if (p.Options & OptRestoreUart) {
    RestoreState(p, p.Saved);
  } else {
    PutVectorBack(p, p.Saved);
    p.McrShadow = static_cast<uint8_t>(p.McrShadow & ~kMcrOut2);
    Out(p.Base, MCR, static_cast<uint8_t>(In(p.Base, MCR) & ~kMcrOut2));
  }
  if (p.Options & OptDropOnClose) Out(p.Base, MCR, 0);
  ClearPendingEvents(p.Base);
  ReleaseRecord(port);
}

// ---------------------------------------------------------------- line settings

void SetLine(PortRecord& p, uint32_t baud, uint8_t parity, uint8_t data_bits, uint8_t stop_bits) {
  LastStatus = 0;
  if (baud != 0) {
    if (baud < kMinLineBaud || baud > kMaxLineBaud) {
      ReportError(p, ecBadBaud + ecReported);
      return;
    }
    // Past what a divisor of the PC's clock gives, the chip takes a clock of the speed's own.
    UartClocking was{UartBaudClock(p.Base), 0};
    CpuFlags f = DisableInterrupts();
    Out(p.Base, LCR, kLcrDlab);
    was.divisor = static_cast<uint16_t>(In(p.Base, DLL) | (In(p.Base, DLM) << 8));
    auto program = [&](UartClocking c) {
      SetUartBaudClock(p.Base, c.clock);
      Out(p.Base, LCR, kLcrDlab);
      Out(p.Base, DLL, static_cast<uint8_t>(c.divisor & 0xFF));
      Out(p.Base, DLM, static_cast<uint8_t>(c.divisor >> 8));
      Out(p.Base, LCR, p.LcrShadow);
    };
    program(ClockingFor(baud));
    bool refused = UartSpeedRefused(p.Base);
    if (refused) program(was);  // the device keeps the speed it had
    RestoreInterrupts(f);
    if (refused) {
      ReportError(p, ecBadBaud + ecReported);
      return;
    }
    p.Baud = baud;
  }
  p.LcrShadow = static_cast<uint8_t>(kParityCode[parity % 5] | ((data_bits - 5) & 3) | (stop_bits == 2 ? 0x04 : 0));
  Out(p.Base, LCR, p.LcrShadow);
  p.Parity = parity;
  p.DataBits = data_bits;
  p.StopBits = stop_bits;
  if (baud != 0) {
    p.LsrErrors = In(p.Base, LSR);
    p.MsrCopy = In(p.Base, MSR);
    (void)In(p.Base, RBR);
    (void)In(p.Base, IIR);
  }
}

void GetLine(PortRecord& p, uint32_t& baud, uint8_t& parity, uint8_t& data_bits, uint8_t& stop_bits,
             bool from_hardware) {
  LastStatus = 0;
  if (from_hardware) {
    CpuFlags f = DisableInterrupts();
    WaitLsr(p.Base, kLsrTemt);
    uint8_t lcr = In(p.Base, LCR);
    Out(p.Base, LCR, static_cast<uint8_t>(lcr | kLcrDlab));
    uint16_t divisor = static_cast<uint16_t>(In(p.Base, DLL) | (In(p.Base, DLM) << 8));
    Out(p.Base, LCR, lcr);
    RestoreInterrupts(f);
    p.Baud = ClockedRate(UartBaudClock(p.Base), divisor);
    p.DataBits = static_cast<uint8_t>((lcr & 3) + 5);
    p.StopBits = (lcr & 0x04) ? 2 : 1;
    switch ((lcr >> 3) & 7) {
      case 1: p.Parity = ParityOdd; break;
      case 3: p.Parity = ParityEven; break;
      case 5: p.Parity = ParityMark; break;
      case 7: p.Parity = ParitySpace; break;
      default: p.Parity = ParityNone; break;
    }
    p.LcrShadow = static_cast<uint8_t>(lcr & 0x7F);
  }
  baud = p.Baud;
  parity = p.Parity;
  data_bits = p.DataBits;
  stop_bits = p.StopBits;
}

void SetModemLines(PortRecord& p, bool dtr, bool rts) {
  LastStatus = 0;
  p.McrShadow = static_cast<uint8_t>(kMcrOut2 | (dtr ? kMcrDtr : 0) | (rts ? kMcrRts : 0));
  Out(p.Base, MCR, p.McrShadow);
}

void GetModemLines(PortRecord& p, bool& dtr, bool& rts) {
  LastStatus = 0;
  uint8_t mcr = In(p.Base, MCR);
  dtr = mcr & kMcrDtr;
  rts = mcr & kMcrRts;
  p.McrShadow |= static_cast<uint8_t>(mcr & (kMcrDtr | kMcrRts));
}

// ---------------------------------------------------------------- characters

void GetChar(PortRecord& p, uint8_t& c) {
  LastStatus = 0;
  if (p.InCount == 0) {
    c = 0xFF;
    ReportError(p, ecNoChars + ecReported);
    LastStatus = ecNoChars;
    return;
  }
  c = *p.InTail;
  if (++p.InTail == p.InEnd) p.InTail = p.InBuf;
  --p.InCount;
  StatusCode code = 0;
  if (p.LsrErrors & kLsrOverrun) {
    code = ecUartOverrun;
  } else if (p.LsrErrors & kLsrParity) {
    code = ecUartParity;
  } else if (p.LsrErrors & kLsrFraming) {
    code = ecUartFraming;
  }
  if (code) {
    p.LsrErrors &= static_cast<uint8_t>(~(kLsrOverrun | kLsrParity | kLsrFraming));
  } else if (p.LostCount > 0) {
    code = ecBufferFull;
    p.LostCount = 0;
  }
  if (code) ReportError(p, static_cast<StatusCode>(code + ecReported));
  ReleaseFlow(p);
}

void ReleaseFlow(PortRecord& p) {
  if (p.HwRecvMask && p.HwRecvBlocked && p.InCount < p.HwResume) {
    p.McrShadow = static_cast<uint8_t>((p.McrShadow & ~p.HwRecvMask) | p.HwRecvAssert);
    Out(p.Base, MCR, p.McrShadow);
    p.HwRecvBlocked = false;
  }
  if (p.SwFlowOn && p.XoffSent && p.InCount < p.SwResume) {
    p.XoffSent = false;
    WriteByte(p, p.XonChar);
  }
}

void PeekChar(PortRecord& p, uint8_t& c, uint16_t position) {
  LastStatus = 0;
  if (p.InCount < position) {
    c = 0xFF;
    ReportError(p, ecNoChars + ecReported);
    LastStatus = ecNoChars;
    return;
  }
  if (position > p.InSize) {
    ReportError(p, ecProgramming + ecReported);
    return;
  }
  size_t offset = static_cast<size_t>(p.InTail - p.InBuf) + (position ? position - 1u : 0u);
  if (offset >= p.InSize) offset -= p.InSize;
  c = p.InBuf[offset];
}

void PutChar(PortRecord& p, uint8_t c) {
  LastStatus = 0;
  ReportLineFault(p);
  if (p.OutCount < p.OutSize) {
    CpuFlags f = DisableInterrupts();
    *p.OutHead = c;
    ++p.OutCount;
    if (++p.OutHead == p.OutEnd) p.OutHead = p.OutBuf;
    StartTransmitter(p);
    RestoreInterrupts(f);
  } else if (StatusCode gone = GoneLineCode(p)) {
    // Toward a device that has gone, the device is why nothing more is taken
    // (the error hook heard of it above, once).
    LastStatus = p.ProtocolActive ? gone : static_cast<StatusCode>(gone + ecReported);
  } else {
    ReportError(p, ecBufferFull + ecReported);
  }
}

void StartTransmitter(PortRecord& p) {
  if (p.TxIdle && p.OutCount > 0) TransmitNext(p);
}

bool CharReady(PortRecord& p) {
  if (p.InCount == 0) {
    plat::M().pump.Pump();  // a port check lets the line move
    ReportLineFault(p);
  }
  return p.InCount > 0;
}

bool TransReady(PortRecord& p) {
  if (p.OutCount >= p.OutSize) plat::M().pump.Pump();
  return p.OutCount < p.OutSize;
}

void SendBreak(PortRecord& p) {
  LastStatus = 0;
  uint8_t lcr = In(p.Base, LCR);
  CpuFlags f = DisableInterrupts();
  WaitLsr(p.Base, kLsrThre);
  Out(p.Base, THR, 0);
  WaitLsr(p.Base, kLsrThre);
  Out(p.Base, LCR, static_cast<uint8_t>(lcr | kLcrBreak));
  WaitLsr(p.Base, kLsrTemt);
  Out(p.Base, LCR, lcr);
  RestoreInterrupts(f);
}

// ---------------------------------------------------------------- interrupts on and off

void ActivatePort(PortRecord& p, bool set_vector) {
  LastStatus = 0;
  p.McrShadow = static_cast<uint8_t>(In(p.Base, MCR) | kMcrOut2);
  Out(p.Base, MCR, p.McrShadow);
  p.IerValue = 0x0D;
  Out(p.Base, IER, 0);
  Out(p.Base, IER, p.IerValue);
  p.LsrErrors = In(p.Base, LSR);
  p.MsrCopy = In(p.Base, MSR);
  (void)In(p.Base, RBR);
  (void)In(p.Base, IIR);
  p.Irq = ComIrq[p.ComIndex];
  uint16_t mask_port;
  uint8_t bit;
  PicMaskFor(p.Irq, mask_port, bit);
  if (p.Irq < 8)
    p.Options = static_cast<uint16_t>(p.Options & ~OptSecondPic);
  else
    p.Options = static_cast<uint16_t>(p.Options | OptSecondPic);
  if (set_vector && p.IsrEntry) InstallEntry(p);
  CpuFlags f = DisableInterrupts();
  OutPort(mask_port, static_cast<uint8_t>(InPort(mask_port) & ~bit));
  if (p.Irq >= 8) OutPort(kPic1Mask, static_cast<uint8_t>(InPort(kPic1Mask) & ~0x04));
  RestoreInterrupts(f);
  p.TxIdle = true;
  p.ThreIntOn = false;
}

void DeactivatePort(PortRecord& p, bool restore_vector) {
  LastStatus = 0;
  p.McrShadow = static_cast<uint8_t>(p.McrShadow & ~kMcrOut2);
  Out(p.Base, MCR, static_cast<uint8_t>(In(p.Base, MCR) & ~kMcrOut2));
  Out(p.Base, IER, 0);
  ClearPendingEvents(p.Base);
  uint16_t mask_port;
  uint8_t bit;
  PicMaskFor(p.Irq, mask_port, bit);
  CpuFlags f = DisableInterrupts();
  OutPort(mask_port, static_cast<uint8_t>(InPort(mask_port) | bit));
  RestoreInterrupts(f);
  if (restore_vector) PutVectorBack(p, p.Saved);
}

void SavePortState(PortRecord& p, UartState& state) {
  LastStatus = 0;
  SaveState(p, state);
}

void RestorePortState(PortRecord& p, const UartState& state) {
  LastStatus = 0;
  RestoreState(p, state);
  p.LsrErrors = In(p.Base, LSR);
  p.MsrCopy = In(p.Base, MSR);
  (void)In(p.Base, RBR);
  (void)In(p.Base, IIR);
}

void ReportError(PortRecord& p, StatusCode code) {
  LastStatus = code;
  if (p.ErrorHook) {
    StatusCode copy = code;
    p.ErrorHook(p.ErrorData, copy);
  }
  if (p.ProtocolActive) LastStatus = StatusBase(LastStatus);
}

void SetUart(uint8_t com_index, uint16_t base, uint8_t irq, uint8_t vector) {
  LastStatus = 0;
  if (com_index >= kComPorts) {
    LastStatus = ecBadPortNumber;
    return;
  }
  if (base) ComBase[com_index] = base;
  if (irq) ComIrq[com_index] = irq;
  if (vector) ComVector[com_index] = vector;
}

// ---------------------------------------------------------------- chip queries

uint8_t ClassifyUart(uint16_t base, bool check_presence) {
  if (check_presence && !PresenceTest(base)) return UartNone;
  Out(base, SCR, 0xF0);
  if (In(base, SCR) != 0xF0) return Uart8250B;
  uint8_t old = In(base, IIR);
  Out(base, FCR, 0xC1);
  uint8_t now = In(base, IIR);
  if ((old & 0xC0) != 0xC0) {
    Out(base, FCR, 0x01);
    Out(base, FCR, 0x00);
  }
  switch (now >> 6) {
    case 0: return Uart8250A;
    case 2: return Uart16550;
    case 3: return Uart16550A;
    default: return Uart8250A;  // no UART reports 01; treat it as having no FIFO
  }
}

void SetFifo(uint16_t base, bool enable, uint8_t level) {
  if (ClassifyUart(base, false) != Uart16550A) return;
  Out(base, FCR, 0x01);
  if (!enable) {
    Out(base, FCR, 0x00);
    return;
  }
  uint8_t trigger = level < 4 ? 0x01 : level < 8 ? 0x41 : level < 14 ? 0x81 : 0xC1;
  Out(base, FCR, trigger);
}

bool IsPs2Machine() { return false; }  // no PS/2 model byte on this machine

std::string ComName(uint8_t com_index) { return "COM" + std::to_string(com_index + 1); }
