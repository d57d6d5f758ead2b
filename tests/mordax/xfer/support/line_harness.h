// Test lines for the protocols: a line backend over a descriptor (one end of a
// socket pair or a pty master) with optional line faults, a port opened on it,
// a scripted peer on the other end, and a second protocol run in a child process.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <atomic>
#include <functional>
#include <thread>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/serial/line_backend.h"
#include "platform/serial/lines.h"
#include "platform/serial/pc_hardware.h"
#include "mordax/comm/port.h"
#include "platform/machine.h"

namespace xfertest {

// Dropped, changed and doubled bytes, each at a rate per byte, in both directions.
struct LineFaults {
  double drop = 0, change = 0, twice = 0;
  uint32_t seed = 1;
  bool Any() const { return drop > 0 || change > 0 || twice > 0; }
};

// One end of a socket pair as a COM port's line, damaging what passes when asked.
class FdBackend : public FdLine {
 public:
  FdBackend(int fd, LineFaults faults = {});  // the descriptor is duplicated
  bool Open(std::string& error) override;
  size_t Read(uint8_t* buf, size_t max) override;
  size_t Write(const uint8_t* buf, size_t n) override;
  void CollectFds(std::vector<pollfd>& fds, bool want_write) override;
  std::string Name() const override { return "test line"; }
  // A socket has no speed of its own; a test may stand it for a serial line at the port's speed.
  bool SpeedIsReal() const override { return realSpeed; }
  bool realSpeed = false;
  uint64_t faultsMade = 0;

 private:
  std::vector<uint8_t> Damage(const uint8_t* buf, size_t n);
  LineFaults faults_;
  std::mt19937 rng_;
  std::vector<uint8_t> pendingOut_;  // damaged bytes not yet written
};

// A machine with a real clock, the serial hardware and COM1 on the descriptor
// (or, with fd -1, on a pseudo-terminal of its own whose slave is ptySlave).
struct TestLine {
  explicit TestLine(int fd, LineFaults faults = {}, uint32_t baud = 115200);
  std::string ptySlave;
  ~TestLine();
  plat::Machine machine;
  PcHardware hardware;
  std::unique_ptr<ComPort> port;
  FdBackend* backend = nullptr;
};

// Two connected descriptors (a socket pair), closed on destruction.
struct FdPair {
  FdPair();
  ~FdPair();
  int a = -1, b = -1;
};

// Runs side in a child process; the child's exit code is side's result.
// Wait returns the code, or -1 when the child had to be killed after timeoutMs.
class ChildSide {
 public:
  explicit ChildSide(std::function<int()> side);
  ~ChildSide();
  int Wait(int timeoutMs);

 private:
  pid_t pid_ = -1;
};

// Blocking reads and writes with time-outs on the peer's end of the line.
class Peer {
 public:
  explicit Peer(int fd) : fd_(fd) {}
  void Write(const std::vector<uint8_t>& bytes);
  void Write(uint8_t c) { Write(std::vector<uint8_t>{c}); }
  // Up to n bytes, waiting at most timeoutMs for each; fewer when the line went quiet.
  std::vector<uint8_t> Read(size_t n, int timeoutMs);
  // -1 on time-out.
  int ReadByte(int timeoutMs);
  // An XMODEM block as a sender builds it (CRC or checksum).
  static std::vector<uint8_t> Block(uint8_t number, const std::vector<uint8_t>& data, bool crc);

 private:
  int fd_;
};

// The scripted peer's thread. Finish keeps the machine pumping while it waits,
// so that the protocol's last answers still reach the line.
class PeerThread {
 public:
  explicit PeerThread(std::function<void()> body);
  ~PeerThread();
  void Finish();

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Files for the tests, in a fresh directory removed at the end.
struct TempDir {
  TempDir();
  ~TempDir();
  std::string path;
  std::string File(const std::string& name) const { return path + "/" + name; }
  void Write(const std::string& name, const std::string& data) const;
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;
};

std::string PatternData(size_t n, uint32_t seed);

}  // namespace xfertest
