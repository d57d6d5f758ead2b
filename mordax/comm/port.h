// ComPort: the object through which everything else uses a serial port.
// It owns one PortRecord of the UART device layer and adds buffered string
// and block transfers with delimiters and counts, waits with tick time-outs
// and a user-abort check, flow-control switching and error reporting.
// AppPort applies the application's configured flow control on open.
// Every operation reports through LastStatus.
#pragma once
#include <bitset>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "mordax/comm/status.h"
#include "mordax/comm/timer.h"
#include "mordax/comm/uart.h"

// A set of the 256 character codes; empty means no delimiter.
using CharSet = std::bitset<256>;
CharSet MakeCharSet(std::initializer_list<uint8_t> members);
// With OptIgnoreCase: letters of either case.
CharSet CaseBlind(const CharSet& set);

constexpr size_t kMaxPortString = 255;

class ComPort {
 public:
  using ErrorHook = std::function<bool(ComPort& port, StatusCode& code)>;
  using AbortHook = std::function<bool()>;
  using WaitCharHook = std::function<void(ComPort& port, uint8_t c)>;

  // InitComPort: opens the port. On failure Opened() is false and LastStatus
  // holds the open's code (8, 2900, 8901, 8906 or 18903).
  ComPort(uint8_t com_index, uint32_t baud, uint8_t parity, uint8_t data_bits, uint8_t stop_bits,
          uint16_t in_size, uint16_t out_size, uint16_t options);
  // The same as a factory: no object when the open fails.
  static std::unique_ptr<ComPort> InitComPort(uint8_t com_index, uint32_t baud, uint8_t parity,
                                              uint8_t data_bits, uint8_t stop_bits, uint16_t in_size,
                                              uint16_t out_size, uint16_t options);
  ComPort(const ComPort&) = delete;
  ComPort& operator=(const ComPort&) = delete;

  // slot 0: Done
  virtual ~ComPort();
  // slots 1-16
  virtual void SetLine(uint32_t baud, uint8_t parity, uint8_t data_bits, uint8_t stop_bits);
  virtual void GetLine(uint32_t& baud, uint8_t& parity, uint8_t& data_bits, uint8_t& stop_bits,
                       bool from_hardware);
  virtual void SetModemLines(bool dtr, bool rts);
  virtual void GetModemLines(bool& dtr, bool& rts);
  virtual void GetChar(uint8_t& c);
  virtual void PeekChar(uint8_t& c, uint16_t position);
  virtual void PutChar(uint8_t c);
  virtual void StartTransmitter();
  virtual bool CharReady();
  virtual bool TransReady();
  virtual void SendBreak();
  virtual void ActivatePort(bool set_vector);
  virtual void DeactivatePort(bool restore_vector);
  virtual void SavePortState(UartState& state);
  virtual void RestorePortState(const UartState& state);
  virtual void GotError(StatusCode code);
  // slots 17-22
  virtual void GetString(std::string& s, uint8_t count, const CharSet& delimiters);
  // With count 0 the read ends only at a delimiter: the buffer must hold 65535 bytes.
  virtual void GetBlockByChar(uint8_t* buffer, uint16_t count, uint16_t& got, const CharSet& delimiters);
  virtual void GetBlock(uint8_t* buffer, uint16_t count, uint16_t& got, const CharSet& delimiters);
  virtual void PutString(const std::string& s);
  virtual void PutBlockByChar(const uint8_t* buffer, uint16_t count, uint16_t& sent);
  virtual void PutBlock(const uint8_t* buffer, uint16_t count, uint16_t& sent);
  // slots 23-29
  virtual uint16_t InBuffUsed();
  virtual uint16_t InBuffFree();
  virtual uint16_t OutBuffUsed();
  virtual uint16_t OutBuffFree();
  virtual void FlushInBuffer();
  virtual void FlushOutBuffer();
  virtual void DrainOutBuffer(int32_t ticks);
  // slots 30-37
  virtual void SwFlowEnable(uint16_t full, uint16_t resume);
  virtual void SwFlowDisable();
  virtual uint8_t SwFlowState();
  virtual void SwFlowRelease();
  virtual void SwFlowChars(uint8_t xon, uint8_t xoff);
  virtual void HwFlowEnable(uint16_t full, uint16_t resume, uint16_t options);
  virtual void HwFlowDisable();
  virtual uint8_t HwFlowState();
  // slots 38-43
  virtual uint8_t ModemControl();
  virtual uint8_t ModemStatus(uint8_t mask);
  virtual uint8_t LineControl();
  virtual uint8_t LineStatus();
  // Whether the user asked to stop. The abort hook takes the key that asks,
  // so while a protocol runs the answer stays yes until the transfer ends:
  // a wait that ended for another reason at the same moment cannot lose it.
  virtual bool UserAbort();
  virtual bool WaitAbort();

  // ---- non-virtual ----
  bool Opened() const { return record_ != nullptr; }
  PortRecord* Record() { return record_; }

  void SetBaud(uint32_t baud);
  void SetParity(uint8_t parity);
  void SetDataBits(uint8_t data_bits);
  void SetStopBits(uint8_t stop_bits);
  void SetDtr(bool on);
  void SetRts(bool on);
  // The error of the line's device once it is gone (ecDeviceRead or
  // ecDeviceWrite, see PortLineFault), 0 while it works; LastStatus is kept.
  StatusCode DeviceFault();
  bool CarrierDetect();   // DCD, nothing cleared
  bool RingDetected();    // trailing-edge ring indicator, read and cleared

  uint8_t PortComIndex() const;
  uint16_t PortBase() const;
  bool IsProtocolActive() const;
  // The user asked to stop the transfer that runs (the AbortHook said yes).
  bool AbortTaken() const { return abort_latched_ && IsProtocolActive(); }
  void SetProtocolActive(bool on);  // the transfer engine's flag

  void SetErrorHook(ErrorHook hook);
  void SetAbortHook(AbortHook hook);
  void SetWaitCharHook(WaitCharHook hook);

  bool StringReady(uint8_t count, const CharSet& delimiters);
  uint16_t DelimiterPosition(const CharSet& delimiters);
  // wait_a_slice false: only look (a character has just been taken; more may be waiting).
  bool TimedOut(const TickTimer& timer, bool wait_a_slice = true);
  void GetCharTimeout(uint8_t& c, int32_t ticks);
  void PeekCharTimeout(uint8_t& c, uint16_t position, int32_t ticks);
  void GetStringTimeout(std::string& s, uint8_t count, const CharSet& delimiters, int32_t ticks);
  void WaitForString(const std::string& s, int32_t ticks);

 protected:
  bool AskAbortHook();

  PortRecord* record_ = nullptr;
  uint8_t com_index_ = 0;
  WaitCharHook wait_char_hook_;
  bool abort_latched_ = false;  // the user asked to stop the running transfer
  ErrorHook error_hook_;

 private:
  bool TakesPartial() const;
  // What ends a wait without what it waited for: a time-out, the abort key,
  // the line's device gone. EndWait reports it (base code).
  static bool EndedWaiting(StatusCode code);
  void EndWait(StatusCode base);
  // A put that found the transmit ring full.
  void ReportNoRoom();
  uint8_t RingByte(uint16_t position) const;  // position from 1, no checks
  bool RequestBuffered(uint16_t count, const CharSet& set);
};

// The application's port: opens with its configured flow control, the
// thresholds at 80 % and 20 % of the receive ring.
class AppPort : public ComPort {
 public:
  AppPort(uint8_t com_index, uint32_t baud, uint8_t parity, uint8_t data_bits, uint8_t stop_bits,
          uint16_t in_size, uint16_t out_size, uint16_t hw_flow_options, bool sw_flow_on, uint16_t options);
  static std::unique_ptr<AppPort> InitAppPort(uint8_t com_index, uint32_t baud, uint8_t parity,
                                              uint8_t data_bits, uint8_t stop_bits, uint16_t in_size,
                                              uint16_t out_size, uint16_t hw_flow_options, bool sw_flow_on,
                                              uint16_t options);
  ~AppPort() override;

  void SetHwFlow(uint16_t options);
  void SetSwFlow(bool on);

  // The ring sizes, and the flow settings (port options, hardware flow word,
  // XON/XOFF switch), to reopen the same configuration on another port.
  void GetRingSizes(uint16_t& in_size, uint16_t& out_size) const;
  void GetFlowSettings(uint16_t& options, uint16_t& hw_flow_options, bool& sw_flow_on) const;
  uint16_t InSize() const;
  uint16_t OutSize() const;
  uint16_t PortOptions() const;
  uint16_t HwFlowOptions() const { return hw_flow_options_; }
  bool SwFlowOn() const { return sw_flow_on_; }

  // The application's ring sizes.
  static constexpr uint16_t kAppInSize = 4096;
  static constexpr uint16_t kAppOutSize = 2078;

 private:
  uint16_t hw_flow_options_ = 0;
  bool sw_flow_on_ = false;
};
