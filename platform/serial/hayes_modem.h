// The built-in Hayes-compatible modem. Its telephone line is the network:
// "ATDT host:port" places a call over TCP and a `modem:listen=PORT` modem
// rings when a TCP caller knocks. On its serial side it speaks the AT command
// set: case-blind chained commands, echo, verbal or numeric result codes,
// S-registers, "+++" with guard times, DTR and DCD handling.
//
// HayesModem is the modem itself, without any I/O of its own: bytes from the
// UART come in, bytes for the UART go out, time comes from the injected clock
// and calls go through a PhoneLine. HayesModemLine puts it on a COM port.
//
// Dial strings: blanks are ignored; one leading T or P is the dial modifier.
//   ATDT bbs.example.org:2323   telnet (the default; port 23 when none is given)
//   ATDT telnet:host:port       telnet, said explicitly
//   ATDT tcp:host:port          raw TCP, no telnet handling
//   ATDT ssh:user@host[:port]   an SSH session (port 22 when none is given)
// Any character typed while the modem dials gives up the call.
#pragma once
#include <poll.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/serial/line_backend.h"

namespace plat {
class Clock;
}

// Where the modem's calls go: dialing out, the state of the call, its data,
// and callers waiting to be answered. Never blocks.
class PhoneLine {
 public:
  enum class State : uint8_t {
    kIdle,         // on hook, no call
    kDialing,      // a call is being placed
    kConnected,    // the far end is there
    kBusy,         // the far end refused the call
    kUnreachable,  // no such host, or no route to it
    kClosed,       // the far end hung up (everything it sent has been received)
  };
  virtual ~PhoneLine() = default;
  virtual void Dial(const std::string& host, uint16_t port, bool telnet) = 0;
  // An SSH call (user may be empty); a line without SSH never connects it.
  virtual void DialSsh(const std::string& user, const std::string& host, uint16_t port) {
    (void)user, (void)host, (void)port;
  }
  // Why the last call failed, for the user ("" when there is nothing to say).
  virtual std::string FailureText() { return {}; }
  virtual State Progress() = 0;
  // The far end has hung up, though what it sent may still be on its way
  // (Progress says kClosed once that is all received).
  virtual bool FarEndGone() { return false; }
  virtual size_t Send(const uint8_t* data, size_t n) = 0;  // how many were taken
  virtual size_t Receive(uint8_t* data, size_t max) = 0;
  virtual void HangUp() = 0;  // ends the call, back to kIdle
  virtual void SendBreak() {}
  // The terminal window's new size, for a call that can tell it (telnet, SSH).
  virtual void WindowSizeChanged() {}
  // A caller rings (only a listening line has callers); Answer connects it.
  virtual bool CallerWaiting() { return false; }
  virtual bool Answer() { return false; }
  // want_receive is false while the modem cannot take more of the call's data.
  virtual void CollectFds(std::vector<pollfd>& fds, bool want_receive) { (void)fds, (void)want_receive; }
  // Milliseconds until Progress should be asked again without descriptor activity; -1 for never.
  virtual int NextDeadlineMs() { return -1; }
};

// The phone line of the built-in modem: calls are TCP connections, telnet or
// raw. With a listening address it also takes incoming calls, one at a time:
// while a call is up or a caller rings, further callers are turned away.
std::unique_ptr<PhoneLine> MakeTcpPhoneLine();
// listen: "PORT" or "ADDRESS:PORT" (all addresses when none is given; port 0
// lets the system choose). False, with the reason, when it cannot listen there.
std::unique_ptr<PhoneLine> MakeListeningTcpPhoneLine(const std::string& listen, bool telnet, std::string& error,
                                                     uint16_t* bound_port = nullptr);

class HayesModem {
 public:
  enum Result : uint8_t {
    kOk = 0,
    kConnect = 1,
    kRing = 2,
    kNoCarrier = 3,
    kError = 4,
    kNoDialtone = 6,
    kBusy = 7,
    kNoAnswer = 8,
  };

  HayesModem(plat::Clock& clock, PhoneLine& line);

  // ---- serial side ----
  // Bytes the program sent. Returns how many were taken (online, as many as
  // the call can buffer; in command state all of them).
  size_t FromDte(const uint8_t* data, size_t n);
  // Bytes for the program, oldest first.
  size_t ToDte(uint8_t* out, size_t max);
  size_t PendingToDte() const { return to_dte_.size() - to_dte_head_; }
  // Output for the program is held by its flow control.
  bool HeldByDte() const { return flow_mode_ == 3 && !rts_; }
  void SetDtr(bool on);
  // With RTS/CTS flow control (&K3, the default) a low RTS holds the modem's output.
  void SetRts(bool on) { rts_ = on; }
  void SetDteSpeed(uint32_t bps) { dte_speed_ = bps; }
  // Modem-status inputs of the UART (kLine* bits).
  uint8_t ModemStatus() const;
  // A break from the program goes down the call while online (telnet sends its BREAK).
  void SendBreak();

  // Moves call data, follows call progress, rings and guard times.
  void Poll();
  // Milliseconds until Poll must run without I/O (guard time, ring, time-out); -1 for none.
  int NextDeadlineMs() const;
  void CollectFds(std::vector<pollfd>& fds);

  // ---- what the modem is doing ----
  bool Online() const { return mode_ == Mode::kOnline; }
  bool CallUp() const { return call_ == Call::kConnected; }
  bool Dialing() const { return call_ == Call::kDialing; }
  bool Ringing() const { return ringing_; }
  uint8_t Register(int n) const { return regs_[n & 0xFF]; }

  static constexpr size_t kMaxCommandLine = 255;
  static constexpr size_t kBufferLimit = 16384;  // per direction, while online

 private:
  enum class Mode : uint8_t { kCommand, kOnline };
  enum class Call : uint8_t { kNone, kDialing, kConnected };
  enum class Input : uint8_t { kIdle, kGotA, kLine };

  struct Profile {
    bool echo = true;
    bool verbal = true;
    bool quiet = false;
    uint8_t result_level = 4;  // X
    uint8_t dcd_mode = 1;      // &C
    uint8_t dtr_mode = 2;      // &D
    uint8_t flow_mode = 3;     // &K: 0 none, 3 RTS/CTS
    std::array<uint8_t, 256> regs{};
    Profile();
  };

  void CommandByte(uint8_t c);
  void Execute(const std::string& line);
  // dial upper-cased, raw as typed (both without blanks): an SSH user name keeps its case.
  bool ExecuteDial(const std::string& dial, const std::string& raw);
  bool SetRegister(std::string_view text, size_t& i);
  void Say(Result r);
  void SayText(const std::string& text);
  void SayConnect();
  void Emit(const std::string& bytes);
  void GoOnline();
  void AnswerCall();
  void EndCall(bool tell);
  void OnlineBytes(const uint8_t* data, size_t n, size_t& taken);
  void FlushToLine();
  void ReleaseHeldEscape();
  void PollCall(uint64_t now);
  void PollRing(uint64_t now);
  void PollEscape(uint64_t now);
  void ApplyProfile(const Profile& p);
  uint64_t GuardMs() const { return static_cast<uint64_t>(regs_[12]) * 20; }

  plat::Clock& clock_;
  PhoneLine& line_;

  // settings
  bool echo_, verbal_, quiet_;
  uint8_t result_level_, dcd_mode_, dtr_mode_, flow_mode_;
  std::array<uint8_t, 256> regs_{};
  Profile stored_;
  int last_register_ = 0;

  // command state
  Mode mode_ = Mode::kCommand;
  Input input_ = Input::kIdle;
  std::string line_buf_;
  std::string last_line_;
  bool line_too_long_ = false;

  // call state
  Call call_ = Call::kNone;
  uint64_t dial_deadline_ = 0;
  bool dtr_ = true;
  bool rts_ = true;
  bool far_end_gone_ = false;  // the carrier went; the call's last bytes may still come
  uint32_t dte_speed_ = 2400;

  // ringing
  bool ringing_ = false;
  bool ri_on_ = false;
  uint64_t ring_started_ = 0;

  // "+++" detection while online
  uint64_t last_dte_byte_ = 0;
  int escape_count_ = 0;

  // buffers
  std::string to_dte_;
  size_t to_dte_head_ = 0;
  std::string to_line_;
};

// The built-in modem as a COM port's line: a HayesModem on a TCP phone line.
// Options, as they follow "modem:" in MORDAX_COMn:
//   (none)                     dials out only
//   listen=PORT                also answers TCP callers on PORT (all addresses)
//   listen=ADDRESS:PORT        ... on one address only, e.g. listen=127.0.0.1:2323
//   listen=PORT,raw            callers are raw TCP, not telnet
class HayesModemLine : public LineBackend {
 public:
  // Empty listen: no incoming calls.
  explicit HayesModemLine(std::string listen = {}, bool telnet_callers = true);
  ~HayesModemLine() override;

  bool Open(std::string& error) override;
  void Close() override;
  size_t Read(uint8_t* buf, size_t max) override;
  size_t Write(const uint8_t* buf, size_t n) override;
  void SetModemControl(uint8_t mcr) override;
  uint8_t ModemStatus() override;
  bool SetLineFormat(uint32_t baud, uint8_t lcr) override;
  void SendBreak() override;
  void WindowSizeChanged() override;
  void CollectFds(std::vector<pollfd>& fds, bool want_write) override;
  int NextDeadlineMs() override;
  void Service() override;
  std::string Name() const override;

  HayesModem* modem() { return modem_.get(); }
  uint16_t listen_port() const { return bound_port_; }  // the port really listened on

 private:
  std::string listen_;
  bool telnet_callers_;
  uint16_t bound_port_ = 0;
  uint8_t mcr_ = 0;
  uint32_t baud_ = 2400;
  std::unique_ptr<PhoneLine> phone_;
  std::unique_ptr<HayesModem> modem_;
};

// The built-in modem for a MORDAX_COMn value's options (see above); none, with
// the reason in error, when the options are not understood.
std::unique_ptr<LineBackend> MakeHayesModemLine(std::string_view options, std::string& error);
