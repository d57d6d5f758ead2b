// Telnet negotiation from a stranger, on a real socket: commands, options and
// sub-negotiations in any order, the peer reading our replies or never. What
// waits for the peer stays bounded whatever it sends.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/serial/lines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool peer_reads = data[0] & 1;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0) std::abort();
  int small = 4096;
  ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  {
    TcpLine line(fds[0], true, "fuzz");
    std::string error;
    if (!line.Open(error)) std::abort();
    uint8_t buf[4096];
    // The input is sent over and over, so that a peer that never reads fills every buffer.
    for (int round = 0; round < 64; ++round) {
      size_t at = 1;
      while (at < size) {
        ssize_t n = ::write(fds[1], data + at, size - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      while (line.Read(buf, sizeof buf) > 0) {
      }
      if (round % 8 == 0) line.Write(reinterpret_cast<const uint8_t*>("typed\xFF\r"), 7);
      if (peer_reads)
        while (::read(fds[1], buf, sizeof buf) > 0) {
        }
      if (line.PendingOut() > 16384) std::abort();  // replies queued without bound
      if (at < size) break;                          // our side no longer reads: the peer's buffer is full
    }
  }
  ::close(fds[1]);
  return 0;
}
