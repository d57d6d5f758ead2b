#include "support/tcp_peer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace e2e {

TcpPeer::TcpPeer() {
  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 4) != 0 ||
      ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return;
  port_ = ntohs(a.sin_port);
}

TcpPeer::~TcpPeer() {
  Close();
  if (listen_ >= 0) ::close(listen_);
}

bool TcpPeer::Accept(int timeout_ms) {
  pollfd p{listen_, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) != 1) return false;
  conn_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
  return conn_ >= 0;
}

void TcpPeer::Send(const std::string& bytes) { (void)!::write(conn_, bytes.data(), bytes.size()); }

void TcpPeer::Close() {
  if (conn_ >= 0) ::close(conn_);
  conn_ = -1;
}

}  // namespace e2e
