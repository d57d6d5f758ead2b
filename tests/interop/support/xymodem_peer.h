// An lrzsz program run on the slave side of the pseudo-terminal that MORDAX's
// COM port created, for the XMODEM and YMODEM interop tests.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace xfertest {

class PtyPeer {
 public:
  // Starts argv in dir with the slave as its standard input and output
  // (standard error goes to dir/peer.log).
  PtyPeer(const std::vector<std::string>& argv, const std::string& dir, const std::string& slave);
  ~PtyPeer();
  // The peer's exit code, or -1 when it had to be killed after timeoutMs.
  int Wait(int timeoutMs);

 private:
  pid_t pid_ = -1;
};

}  // namespace xfertest
