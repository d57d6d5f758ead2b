// The line backends a COM port can sit on, and the choice of one per port:
// MORDAX_COM1 .. MORDAX_COM8 name them.
//   /dev/ttyUSB0          a serial device (any path starting with "/")
//   pty                   a pseudo-terminal MORDAX creates; its name is shown and kept in
//                         the environment as MORDAX_COMn_PTY
//   pty:/some/path        the same, with a symbolic link to it at /some/path
//   tcp:host:port         a raw TCP connection
//   telnet:host:port      a TCP connection speaking telnet
//   ssh:user@host[:port]  an SSH session (host key checked, login asked for)
//   modem                 the built-in Hayes modem (also for an unmapped port)
//   modem:listen=PORT     the built-in modem, answering calls on a TCP port
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include <termios.h>

#include "platform/serial/line_backend.h"

// The line a port's MORDAX_COMn names (the built-in modem when unset).
// Returns none when the name is not understood (the reason in error).
std::unique_ptr<LineBackend> CreateLineBackend(std::string_view mapping, uint8_t com_index, std::string& error);
std::unique_ptr<LineBackend> CreateLineFromEnvironment(uint8_t com_index);
// Whether COM n's mapping is a line to a Linux host's shell (ssh:, pty), as
// opposed to a modem, a serial device or a TCP/telnet board.
bool MappedToShellHost(uint8_t com_index);

// ---------------------------------------------------------------- in memory

// Two line ends wired back to back like a null-modem cable (RTS to CTS, DTR
// to DSR and DCD), for tests. Either end can carry a UART; an end without one
// is driven by the test (Feed, Take). Optional: a line rate, and a relay that
// drops, changes and doubles bytes at set rates from a seeded generator.
class MemoryLinePair {
 public:
  struct Faults {
    double drop = 0, change = 0, duplicate = 0;  // probability per byte
    uint32_t seed = 1;
  };
  struct FaultCounts {
    uint64_t dropped = 0, changed = 0, doubled = 0;
  };

  // The wire holds wire_capacity bytes each way; a UART on it sees its
  // transmitter busy beyond a quarter of that, so a hold acts within a few bytes.
  explicit MemoryLinePair(size_t wire_capacity = 64);
  ~MemoryLinePair();
  MemoryLinePair(const MemoryLinePair&) = delete;
  MemoryLinePair& operator=(const MemoryLinePair&) = delete;

  LineBackend* End(int side);  // 0 or 1

  // The test in the place of the UART on end side: sends bytes from that end
  // (they arrive at the other), and takes what has arrived at that end.
  void Feed(int side, std::string_view bytes);
  std::string Take(int side);
  size_t InFlight(int toward_side) const;

  // DTR/RTS (kLineDtr, kLineRts) that side drives; an end without a UART drives
  // both unless told otherwise.
  uint8_t Outputs(int side) const;
  void SetOutputs(int side, uint8_t dtr_rts);
  // What side's UART sees on CTS/DSR/RI/DCD: the wiring, with the bits in mask
  // forced to value.
  void ForceInputs(int side, uint8_t mask, uint8_t value);
  uint8_t Inputs(int side) const;

  // Bytes a second each way; 0 (the default) moves them at once.
  void SetRate(uint32_t bytes_per_second);
  // Faults on what side sends (side -1: both ways).
  void SetFaults(int side, const Faults& faults);
  FaultCounts Counts(int side) const;
  uint64_t Breaks(int side) const;
  // The end's line pulled out: it faults as a read fault.
  void Unplug(int side);

 private:
  class EndPoint;
  struct Direction;
  friend class EndPoint;
  size_t Send(int side, const uint8_t* buf, size_t n);
  size_t Receive(int side, uint8_t* buf, size_t max);
  int DeadlineFor(int side) const;

  std::unique_ptr<Direction> wire_[2];  // wire_[s]: bytes travelling toward side s
  std::unique_ptr<EndPoint> ends_[2];
  size_t capacity_;
  uint32_t rate_ = 0;
};

// ---------------------------------------------------------------- descriptors

// A line on one non-blocking descriptor: the common reading, writing, polling
// and fault handling of the device, pty and TCP lines.
class FdLine : public LineBackend {
 public:
  ~FdLine() override;
  void Close() override;
  size_t Read(uint8_t* buf, size_t max) override;
  size_t Write(const uint8_t* buf, size_t n) override;
  void CollectFds(std::vector<pollfd>& fds, bool want_write) override;
  LineFault Fault() override { return fault_; }
  bool ReadinessOnFds() const override { return true; }
  // A program on the far side, behind a kernel buffer of its own: written
  // bytes leave in blocks of about that buffer's size.
  size_t TxWindow() const override { return kProgramTxWindow; }
  int fd() const { return fd_; }

 protected:
  // The descriptor ended (0) or failed (errno): what it means for this line.
  virtual void OnReadEnd(int err);
  virtual void OnWriteError(int err);
  void SetFault(LineFault fault);
  size_t RawRead(uint8_t* buf, size_t max);
  size_t RawWrite(const uint8_t* buf, size_t n);
  int fd_ = -1;
  bool hung_up_ = false;  // the far side is gone; nothing more to read
  LineFault fault_ = LineFault::kNone;
};

// A serial device (/dev/ttyUSB0, /dev/ttyS0): speed and framing from the
// UART's registers, DTR/RTS out, CTS/DSR/DCD/RI in, break. Locked with a UUCP
// lock file (LCK..name, ten-digit ASCII PID) in MORDAX_LOCK_DIR or /var/lock,
// named after the device the path resolves to, so two programs never share it;
// a stale lock of a dead process is taken over.
class SerialDeviceLine : public FdLine {
 public:
  explicit SerialDeviceLine(std::string path);
  ~SerialDeviceLine() override;
  bool Open(std::string& error) override;
  void Close() override;
  void SetModemControl(uint8_t mcr) override;
  uint8_t ModemStatus() override;
  // Modem inputs raise no descriptor event: an idle program looks at them a few
  // times a second, so that a carrier or CTS change is not missed for long.
  int NextDeadlineMs() override;
  void SendBreak() override;
  bool SetLineFormat(uint32_t baud, uint8_t lcr) override;
  // The path as given, and the device it leads to when that is another name.
  std::string Name() const override { return resolved_.empty() || resolved_ == path_ ? path_ : path_ + " -> " + resolved_; }
  // A wire keeps the small window, so that a remote's hold acts within a few
  // bytes; a pseudo-terminal named as a device is a program's end.
  size_t TxWindow() const override { return is_pty_ ? kProgramTxWindow : kWireTxWindow; }
  bool SpeedIsReal() const override { return !is_pty_; }
  bool DeviceBack() override;
  const std::string& lock_path() const { return lock_path_; }

 protected:
  void OnReadEnd(int err) override;
  void OnWriteError(int err) override;

 private:
  void Vanished(LineFault fault);
  bool TakeLock(std::string& error);
  void DropLock();
  std::string path_;
  std::string resolved_;
  std::string lock_path_;
  bool locked_ = false;
  bool has_modem_lines_ = true;
  bool is_pty_ = false;
  ino_t link_inode_ = 0;  // the link the path was when opened (0: not a link)
  uint8_t status_ = 0;
  uint64_t status_ms_ = 0;
  bool status_valid_ = false;
};

// Why a device cannot be opened (errno err), in words for the user: no such
// device, or permission denied with the group that may use it.
std::string DeviceOpenError(const std::string& path, int err);

// Who holds the UUCP lock of a device (its name in /dev, "ttyUSB0"):
// "process 1234 (minicom)", or "" when no living process does.
std::string DeviceLockHolder(const std::string& device_name);

// The termios framing for a line-control value (the speed is SetDeviceSpeed's).
void ApplyLineFormat(termios& t, uint8_t lcr);

// A pseudo-terminal MORDAX creates: the other program opens its slave side.
// The slave's path is kept in MORDAX_COMn_PTY; with a link path, a symbolic
// link there names it too (removed on close).
class PtyLine : public FdLine {
 public:
  explicit PtyLine(uint8_t com_index, std::string link_path = {});
  ~PtyLine() override;
  bool Open(std::string& error) override;
  void Close() override;
  std::string Name() const override {
    return "pty " + slave_path_ + (link_path_.empty() ? "" : " (linked as " + link_path_ + ")");
  }
  const std::string& slave_path() const { return slave_path_; }
  void WindowSizeChanged() override;

 protected:
  void OnReadEnd(int err) override;

 private:
  bool HoldSlave();
  uint8_t com_index_;
  std::string link_path_;
  std::string slave_path_;
  int slave_hold_ = -1;  // keeps the pty alive while no other program has it open
};

// A TCP connection, raw or speaking telnet (0xFF escaped, binary mode and
// suppress-go-ahead agreed, the remote's echo accepted, the terminal type and
// window size told when asked for, other options refused).
// DCD, DSR and CTS are on while it is connected.
class TcpLine : public FdLine {
 public:
  TcpLine(std::string host, uint16_t port, bool telnet);
  // An accepted connection (the descriptor is taken over).
  TcpLine(int connected_fd, bool telnet, std::string name);
  bool Open(std::string& error) override;
  void Close() override;
  size_t Read(uint8_t* buf, size_t max) override;
  size_t Write(const uint8_t* buf, size_t n) override;
  uint8_t ModemStatus() override;
  void SendBreak() override;
  void WindowSizeChanged() override;
  void CollectFds(std::vector<pollfd>& fds, bool want_write) override;
  std::string Name() const override;
  bool Ended() const override { return !connected(); }
  bool connected() const { return fd_ >= 0 && !hung_up_; }
  // Encoded bytes waiting for the socket (bounded, whatever the peer does).
  size_t PendingOut() const { return out_.size(); }

 protected:
  void OnReadEnd(int err) override;

 private:
  void FlushOut();
  void Reply(const std::vector<uint8_t>& bytes);
  void Negotiate(uint8_t verb, uint8_t option);
  void SendCommand(uint8_t verb, uint8_t option);
  void SendWindowSize();
  void SubNegotiation();
  std::string host_;
  uint16_t port_ = 0;
  bool telnet_ = false;
  std::string name_;
  std::vector<uint8_t> out_;  // encoded bytes waiting for the socket
  // telnet receive state
  int state_ = 0;
  uint8_t verb_ = 0;
  std::vector<uint8_t> sub_;  // the sub-negotiation being read
  bool last_was_cr_ = false;
  bool binary_in_ = false, binary_out_ = false;
  bool sent_do_[256] = {}, sent_will_[256] = {};
  bool his_[256] = {}, mine_[256] = {};
};

// ---------------------------------------------------------------- ssh

struct SshAddress {
  std::string user;  // empty: the local user name
  std::string host;
  uint16_t port = 22;
};
// What follows "ssh:": user@host, host:2222, user@[2001:db8::1]:22.
bool ParseSshAddress(std::string_view text, SshAddress& address, std::string& error);

struct ssh_session_struct;
struct ssh_channel_struct;

// An SSH session with a pty and a shell, through libssh. The host key is
// checked against ~/.ssh/known_hosts ($HOME/.ssh): an unknown key is shown by
// its fingerprint and asked about, a changed one refuses the connection. The
// login goes by the agent, the key files (a passphrase is asked for) or a
// password (asked for); secrets are never kept. The pty has the line
// terminal's type and size. DCD is on while the session is up; a break is
// the channel's break request.
class SshLine : public LineBackend {
 public:
  // connected_fd: a socket already connected to the host (the built-in
  // modem's call); -1 to connect here.
  explicit SshLine(SshAddress address, int connected_fd = -1);
  ~SshLine() override;
  bool Open(std::string& error) override;
  void Close() override;
  size_t Read(uint8_t* buf, size_t max) override;
  size_t Write(const uint8_t* buf, size_t n) override;
  uint8_t ModemStatus() override;
  void SendBreak() override;
  void WindowSizeChanged() override;
  void CollectFds(std::vector<pollfd>& fds, bool want_write) override;
  int NextDeadlineMs() override;
  void Service() override;
  LineFault Fault() override { return fault_; }
  size_t TxWindow() const override { return kProgramTxWindow; }
  std::string Name() const override;
  bool Ended() const override { return ended_; }
  std::string EndReason() const override { return refusal_; }

 private:
  bool Fail(std::string& error, const std::string& why);
  size_t WriteFailed();  // the connection broke under a write: the line faults
  // Sends what libssh still holds, without waiting; false while some is left.
  bool FlushPending();
  std::string HostName() const;  // host, and the port when it is not 22
  bool CheckHostKey(std::string& error);
  bool Authenticate(std::string& error);
  static int AskPassphrase(const char* prompt, char* buf, size_t len, int echo, int verify, void* userdata);

  SshAddress address_;
  int socket_fd_ = -1;
  ssh_session_struct* session_ = nullptr;
  ssh_channel_struct* channel_ = nullptr;
  bool connected_ = false;
  bool ended_ = false;    // the session was up and ended, or the user refused it
  std::string refusal_;   // why the user's answer left it unconnected
  LineFault fault_ = LineFault::kNone;
  void* callbacks_ = nullptr;  // libssh's callback record (the passphrase question)
};

// Opens a TCP connection to host:port within timeout_ms; -1 with a reason on failure.
int ConnectTcp(const std::string& host, uint16_t port, int timeout_ms, std::string& error);

// The name of the line COM n (index 0..7) now sits on, "" when none is open.
std::string PortLineName(uint8_t com_index);
// What COM n's line has carried since its port was opened, and whether its
// set speed is its real one (see LineBackend::SpeedIsReal).
struct LineTraffic {
  uint64_t received = 0, sent = 0;
  bool speed_is_real = false;
};
LineTraffic PortLineTraffic(uint8_t com_index);
// Whether COM n's line is a connection that has ended (see LineBackend::Ended).
bool PortLineEnded(uint8_t com_index);
// Why it ended, when the line knows better than "the far end closed it" ("" otherwise).
std::string PortLineEndReason(uint8_t com_index);
// Makes COM n's ended connection anew; false with the reason in error.
bool ReconnectPortLine(uint8_t com_index, std::string& error);
// Tells every open line that the terminal window has a new size (see
// LineBackend::WindowSizeChanged).
void TellLinesWindowSize();
