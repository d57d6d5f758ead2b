// The UART device layer: drives 8250-family UARTs through their registers
// and the 8259 interrupt controllers. Each open port has a PortRecord with an
// interrupt-fed receive ring, an interrupt-drained transmit ring, XON/XOFF and
// DTR/RTS-against-CTS/DSR flow control, line-error accounting and the UART
// state found at open, put back at close. At most four ports are open at once.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "platform/serial/lines.h"
#include "platform/serial/pc_hardware.h"
#include "mordax/comm/status.h"

// ---- hardware tables, indexed by ComIndex (0 = COM1 .. 7 = COM8) ----
constexpr int kComPorts = 8;
extern uint16_t ComBase[kComPorts];
extern uint8_t ComIrq[kComPorts];
extern uint8_t ComVector[kComPorts];
// Base addresses of COM3/COM4 on each open: 0 PS/2 pair, 1 standard pair,
// 2 PS/2 pair on a PS/2, else standard; anything else leaves ComBase alone.
extern uint8_t Com34Mode;

// ---- line-control codes ----
enum : uint8_t { ParityNone = 0, ParityOdd = 1, ParityEven = 2, ParityMark = 3, ParitySpace = 4 };
extern const char* const ParityName[5];
constexpr uint8_t kParityCode[5] = {0x00, 0x08, 0x18, 0x28, 0x38};
constexpr uint8_t kLcrDlab = 0x80;
constexpr uint8_t kLcrBreak = 0x40;

constexpr uint8_t DefaultXon = 0x11;
constexpr uint8_t DefaultXoff = 0x13;

// ---- UART types (ClassifyUart) ----
enum : uint8_t { UartNone = 0, Uart8250B = 1, Uart8250A = 2, Uart16550 = 3, Uart16550A = 4 };
const char* UartTypeName(uint8_t type);

// ---- port options ----
constexpr uint16_t OptReadPartial = 0x01;
constexpr uint16_t OptKeepDelimiter = 0x02;
constexpr uint16_t OptNoRoomCheck = 0x04;
constexpr uint16_t OptIgnoreCase = 0x08;
constexpr uint16_t OptRestoreUart = 0x10;
constexpr uint16_t OptDropOnClose = 0x20;
constexpr uint16_t OptRaiseOnOpen = 0x40;
constexpr uint16_t OptSecondPic = 0x1000;  // internal: IRQ on the second controller
constexpr uint16_t DefaultPortOptions = 0x0077;

// ---- hardware flow options (HwFlowEnable) ----
constexpr uint16_t HwUseDtr = 0x01;
constexpr uint16_t HwUseRts = 0x02;
constexpr uint16_t HwRequireDsr = 0x04;
constexpr uint16_t HwRequireCts = 0x08;
constexpr uint16_t HwInvertDtr = 0x10;
constexpr uint16_t HwInvertRts = 0x20;
constexpr uint16_t HwInvertDsr = 0x40;
constexpr uint16_t HwInvertCts = 0x80;
constexpr uint16_t HwRtsCts = HwUseRts | HwRequireCts;  // the application's RTS/CTS setting, 10

// ---- register bits the layers share ----
constexpr uint8_t kMcrDtr = 0x01, kMcrRts = 0x02, kMcrOut2 = 0x08;
constexpr uint8_t kMsrDeltaCts = 0x01, kMsrDeltaDsr = 0x02, kMsrTeri = 0x04, kMsrDeltaDcd = 0x08;
constexpr uint8_t kMsrCts = 0x10, kMsrDsr = 0x20, kMsrRi = 0x40, kMsrDcd = 0x80;
constexpr uint8_t kLsrDataReady = 0x01, kLsrOverrun = 0x02, kLsrParity = 0x04, kLsrFraming = 0x08,
                  kLsrBreak = 0x10, kLsrThre = 0x20, kLsrTemt = 0x40;

constexpr uint16_t kMinRingSize = 10;
constexpr uint16_t kMaxRingSize = 65521;
constexpr int kMaxOpenPorts = 4;
constexpr int kOpenPortEntries = 32;

// The UART's state found at open.
struct UartState {
  uint8_t PicMask = 0;   // first controller's mask register
  uint8_t Ier = 0;
  uint8_t Mcr = 0;
  uint8_t Lcr = 0;
  uint8_t DivisorLow = 0;
  uint8_t DivisorHigh = 0;
  uint8_t Fifo = 0;      // interrupt identification (16550A only)
  uint8_t Unused = 0;
  InterruptProc Vector = nullptr;  // installed for the port's vector number
  uint32_t BaudClock = 0;          // the chip's clock (see line_speed.h)
};

struct PortRecord;
using PortErrorProc = std::function<bool(void* data, StatusCode& code)>;
using PortAbortProc = std::function<bool()>;
using PortDoneProc = void (*)(PortRecord*& port);

struct PortRecord {
  uint16_t Base = 0;
  uint16_t Options = 0;
  uint16_t InSize = 0, InCount = 0, OutSize = 0, OutCount = 0;
  uint16_t LostCount = 0;
  uint16_t SwFull = 0, SwResume = 0;
  uint16_t HwFull = 0, HwResume = 0;
  uint32_t Baud = 0;
  uint8_t* InBuf = nullptr;
  uint8_t* InHead = nullptr;
  uint8_t* InTail = nullptr;
  uint8_t* InEnd = nullptr;
  uint8_t* OutBuf = nullptr;
  uint8_t* OutHead = nullptr;
  uint8_t* OutTail = nullptr;
  uint8_t* OutEnd = nullptr;
  uint8_t ComIndex = 0, Vector = 0, Irq = 0;
  uint8_t IerValue = 0;
  uint8_t OpenSlot = 0;  // 1..32
  uint8_t IsrEntry = 0;  // 1..4
  uint8_t MsrCopy = 0;
  uint8_t McrShadow = 0;
  uint8_t LsrErrors = 0;
  uint8_t LcrShadow = 0;
  bool SwFlowOn = false;
  bool XoffReceived = false;
  bool XoffSent = false;
  uint8_t XonChar = DefaultXon, XoffChar = DefaultXoff;
  bool TxIdle = true;
  bool ThreIntOn = false;
  bool Is8250B = false;
  uint8_t Parity = 0, DataBits = 8, StopBits = 1;
  uint8_t TxHoldReason = 0;  // 0 none, 1 hardware flow, 2 software flow on
  uint8_t HwXmitExpect = 0, HwXmitMask = 0;
  uint8_t HwRecvAssert = 0, HwRecvMask = 0;
  bool HwRecvBlocked = false;
  bool ProtocolActive = false;
  PortDoneProc DoneProc = nullptr;
  PortErrorProc ErrorHook;
  void* ErrorData = nullptr;
  PortAbortProc AbortHook;
  UartState Saved;
};

extern PortRecord* OpenPorts[kOpenPortEntries];

// ---- operations (each sets LastStatus to 0 first unless noted) ----
void InitPortKeep(PortRecord*& port, uint8_t com_index, uint16_t in_size, uint16_t out_size);
void InitPort(PortRecord*& port, uint8_t com_index, uint32_t baud, uint8_t parity, uint8_t data_bits,
              uint8_t stop_bits, uint16_t in_size, uint16_t out_size, uint16_t options);
void DonePort(PortRecord*& port);
void SetLine(PortRecord& port, uint32_t baud, uint8_t parity, uint8_t data_bits, uint8_t stop_bits);
void GetLine(PortRecord& port, uint32_t& baud, uint8_t& parity, uint8_t& data_bits, uint8_t& stop_bits,
             bool from_hardware);
void SetModemLines(PortRecord& port, bool dtr, bool rts);
void GetModemLines(PortRecord& port, bool& dtr, bool& rts);
void GetChar(PortRecord& port, uint8_t& c);
void PeekChar(PortRecord& port, uint8_t& c, uint16_t position);
void PutChar(PortRecord& port, uint8_t c);
// Lets the remote go on once the receive ring is below the resume marks
// (raises the held lines, sends XON); GetChar and the port's block reads call it.
void ReleaseFlow(PortRecord& port);
void StartTransmitter(PortRecord& port);
bool CharReady(PortRecord& port);
bool TransReady(PortRecord& port);
void SendBreak(PortRecord& port);
void ActivatePort(PortRecord& port, bool set_vector);
void DeactivatePort(PortRecord& port, bool restore_vector);
void SavePortState(PortRecord& port, UartState& state);
void RestorePortState(PortRecord& port, const UartState& state);
void ReportError(PortRecord& port, StatusCode code);
void SetUart(uint8_t com_index, uint16_t base, uint8_t irq, uint8_t vector);

uint8_t ClassifyUart(uint16_t base, bool check_presence);
void SetFifo(uint16_t base, bool enable, uint8_t level);
bool IsPs2Machine();
std::string ComName(uint8_t com_index);
// Why the last port open failed, in words for the user ("COM1: cannot open
// /dev/ttyUSB0: no such device"); "" after an open that found its line.
std::string PortOpenError();
// Where COM n leads, as the user is told: "/dev/ttyUSB0", "pty /dev/pts/7",
// "telnet:host:23", "built-in modem"; "" while the port is not open.
std::string PortDestination(uint8_t com_index);
// A connection on COM n (tcp:, telnet:) whose far end has closed it; and
// making it anew in place, the port kept (false with the reason in error).
// What COM n's line has carried since the port was opened (received, sent)
// and whether the port's speed is the line's real one (a serial device, not
// a pty, TCP or the built-in modem).
LineTraffic PortTraffic(uint8_t com_index);
bool PortConnectionEnded(uint8_t com_index);
// Why it ended when the far end did not close it ("" when it did).
std::string PortConnectionEndReason(uint8_t com_index);
bool ReconnectPort(uint8_t com_index, std::string& error);
// The fault that ended a port's line when its device went (unplugged, its
// far end closed): ecDeviceRead or ecDeviceWrite, until the port's line is
// opened again; 0 while the line works. The error hook is told once.
StatusCode PortLineFault(PortRecord& port);
// Whether COM n's device is gone; and opening its line again in place once
// it is back, the port and its settings kept and what waited to be sent
// dropped (false with the reason in error; the line stays gone).
bool PortDeviceGone(uint8_t com_index);
bool ReopenPort(uint8_t com_index, std::string& error);
// Whether COM n's device went and is there again under its name.
bool PortDeviceBack(uint8_t com_index);

// The device layer's operations, in their fixed order; another device layer
// would take the UART layer's place here.
using InitPortProc = decltype(&::InitPort);
using InitPortKeepProc = decltype(&::InitPortKeep);
using DonePortProc = decltype(&::DonePort);
using SetLineProc = decltype(&::SetLine);
using GetLineProc = decltype(&::GetLine);
using SetModemLinesProc = decltype(&::SetModemLines);
using GetModemLinesProc = decltype(&::GetModemLines);
using GetCharProc = decltype(&::GetChar);
using PeekCharProc = decltype(&::PeekChar);
using PutCharProc = decltype(&::PutChar);
using StartTransmitterProc = decltype(&::StartTransmitter);
using CharReadyProc = decltype(&::CharReady);
using TransReadyProc = decltype(&::TransReady);
using SendBreakProc = decltype(&::SendBreak);
using ActivatePortProc = decltype(&::ActivatePort);
using DeactivatePortProc = decltype(&::DeactivatePort);
using SavePortStateProc = decltype(&::SavePortState);
using RestorePortStateProc = decltype(&::RestorePortState);
using ReportErrorProc = decltype(&::ReportError);
using SetUartProc = decltype(&::SetUart);
struct DeviceProcTable {
  InitPortProc InitPort;
  InitPortKeepProc InitPortKeep;
  DonePortProc DonePort;
  SetLineProc SetLine;
  GetLineProc GetLine;
  SetModemLinesProc SetModemLines;
  GetModemLinesProc GetModemLines;
  GetCharProc GetChar;
  PeekCharProc PeekChar;
  PutCharProc PutChar;
  StartTransmitterProc StartTransmitter;
  CharReadyProc CharReady;
  TransReadyProc TransReady;
  SendBreakProc SendBreak;
  ActivatePortProc ActivatePort;
  DeactivatePortProc DeactivatePort;
  SavePortStateProc SavePortState;
  RestorePortStateProc RestorePortState;
  ReportErrorProc ReportError;
  SetUartProc SetUart;
};
extern DeviceProcTable DeviceProcs;

// Start-up of the layer: fills DeviceProcs, the entry points and OpenPorts,
// and registers the exit step that closes every open port. Idempotent; the
// first open runs it if nobody did.
void InitUartLayer();
// The exit step: calls the DoneProc of every open port.
void CloseAllPorts();
