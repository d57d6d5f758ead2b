// A TCP server on the loopback for a tcp: or telnet: line: it listens on a
// free port, accepts the program's connection, talks and closes.
#pragma once
#include <cstdint>
#include <string>

namespace e2e {

class TcpPeer {
 public:
  TcpPeer();  // port() is 0 when no socket could be had
  ~TcpPeer();
  TcpPeer(const TcpPeer&) = delete;
  TcpPeer& operator=(const TcpPeer&) = delete;

  uint16_t port() const { return port_; }
  bool Accept(int timeout_ms);
  void Send(const std::string& bytes);
  void Close();

 private:
  int listen_ = -1, conn_ = -1;
  uint16_t port_ = 0;
};

}  // namespace e2e
