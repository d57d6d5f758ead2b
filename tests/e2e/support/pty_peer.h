// The far end of a COM port: a pseudo-terminal whose slave the program under
// test opens as its serial device (MORDAX_COM1=<name()>), and whose master
// the test reads and writes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace e2e {

class PtyPeer {
 public:
  PtyPeer();  // name() is empty when no pty could be had
  ~PtyPeer();
  PtyPeer(const PtyPeer&) = delete;
  PtyPeer& operator=(const PtyPeer&) = delete;

  const std::string& name() const { return name_; }
  void Send(const std::string& bytes);
  // Sends all of bytes, waiting for the program to make room (a flood); false
  // when it took no more for timeout_ms.
  bool SendAll(const std::string& bytes, int timeout_ms = 10000);
  // What the program sent within timeout_ms (stops early once want bytes came).
  std::string Read(int timeout_ms, size_t want = SIZE_MAX);

 private:
  int master_ = -1, slave_ = -1;
  std::string name_;
};

}  // namespace e2e
