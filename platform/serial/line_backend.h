// The line side of one emulated UART: where its bytes really go.
//
// A backend is opened when the COM port is opened (the device layer's open
// step powers the line) and closed when the port is closed. Everything is
// non-blocking: the machine's idle step calls Read/Write with whole blocks,
// Service on every pump, and waits in poll() on CollectFds / NextDeadlineMs.
// The UART tells the backend its modem-control outputs (DTR, RTS) and line
// format whenever the program changes them; it reads the modem-status inputs
// (CTS, DSR, RI, DCD) on every pump and raises the delta bits itself.
#pragma once
#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What ended a line: the device layer reports it as a read or write fault.
enum class LineFault : uint8_t { kNone, kRead, kWrite };

// Modem-status inputs, in the bit positions of the UART's modem-status register.
constexpr uint8_t kLineCts = 0x10;
constexpr uint8_t kLineDsr = 0x20;
constexpr uint8_t kLineRi = 0x40;
constexpr uint8_t kLineDcd = 0x80;
// Modem-control outputs, in the bit positions of the modem-control register.
constexpr uint8_t kLineDtr = 0x01;
constexpr uint8_t kLineRts = 0x02;

// Transmit windows (see TxWindow): a wire's, and a line with a program on the
// far side behind a kernel buffer of about this size.
constexpr size_t kWireTxWindow = 1024;
constexpr size_t kProgramTxWindow = 4096;

class LineBackend {
 public:
  virtual ~LineBackend() = default;

  // Makes the line usable. False, with a reason for the user in error, leaves
  // the COM port without a UART (its open fails).
  virtual bool Open(std::string& error) = 0;
  virtual void Close() = 0;

  // Non-blocking block moves: the number of bytes moved, 0 when none can move now.
  virtual size_t Read(uint8_t* buf, size_t max) = 0;
  virtual size_t Write(const uint8_t* buf, size_t n) = 0;
  // How many written bytes may wait for the line before the UART's transmitter
  // reports itself busy: small on a line with flow control, so that a remote's
  // hold takes effect within a few bytes.
  virtual size_t TxWindow() const { return kWireTxWindow; }

  // True when the descriptors of CollectFds tell all there is: nothing can be
  // read until poll() shows input, nothing written until it shows room. A
  // line that makes bytes of its own (a modem's answers) says false.
  virtual bool ReadinessOnFds() const { return false; }

  // True when the far side waits while we have no room (a socket, a tty's
  // kernel buffer): the UART then takes from the line only what its port can
  // hold, as a kernel's tty layer throttles a slow reader. False for a wire that
  // runs on regardless, where a full ring loses bytes as on a real line.
  virtual bool WaitsForRoom() const { return true; }

  // DTR and RTS (kLineDtr, kLineRts) as the modem-control register now drives them.
  virtual void SetModemControl(uint8_t mcr) { (void)mcr; }
  // CTS, DSR, RI and DCD (kLine* bits) as the line now shows them.
  virtual uint8_t ModemStatus() { return kLineCts | kLineDsr | kLineDcd; }
  // A break of about one character time.
  virtual void SendBreak() {}
  // The terminal window took a new size (CurrentLineTerminal): a line that can
  // tell the far side does (a pty's window size, telnet NAWS, an SSH window
  // change); a serial device cannot.
  virtual void WindowSizeChanged() {}
  // The speed (the chip's clock over its divisor) and the line-control value,
  // on every change. False when the device refuses the speed.
  virtual bool SetLineFormat(uint32_t baud, uint8_t lcr) { return (void)baud, (void)lcr, true; }

  // Descriptors for the idle step's poll(); POLLOUT only when want_write.
  virtual void CollectFds(std::vector<pollfd>& fds, bool want_write) { (void)fds, (void)want_write; }
  // Milliseconds until Service must run without descriptor activity; -1 for never.
  virtual int NextDeadlineMs() { return -1; }
  // Time-driven work (guard times, rings, paced delivery); called on every pump.
  virtual void Service() {}

  // A fault that ended the line (device unplugged, connection error); kNone
  // while healthy. It stays until the line is opened again: a faulted line
  // moves no more bytes and offers no descriptors.
  virtual LineFault Fault() { return LineFault::kNone; }
  // A faulted line whose device is there again under its name (an adapter
  // plugged back, a pty link made anew): opening it again may work.
  virtual bool DeviceBack() { return false; }
  // What the user is told the line is: "/dev/ttyUSB0", "pty /dev/pts/7", "tcp:host:port".
  virtual std::string Name() const = 0;

  // True when the speed set from the UART's divisor is the line's real speed
  // (a serial device); false where it means nothing (a pty, TCP, the built-in
  // modem, memory), whose rate is only what is measured.
  virtual bool SpeedIsReal() const { return false; }

  // A connection whose far end has closed it: its carrier is gone and
  // Reconnect (Close, then Open) may make it anew. False for lines that last.
  virtual bool Ended() const { return false; }
  // Why an ended connection ended, when it was not the far end closing it
  // (a host key the user declined); "" otherwise.
  virtual std::string EndReason() const { return {}; }
};
