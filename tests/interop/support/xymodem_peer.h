// An lrzsz program run on the slave side of a fresh pseudo-terminal, for the
// XMODEM and YMODEM interop tests. MORDAX drives the master side.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace xfertest {

class PtyPeer {
 public:
  // Starts argv in dir with the slave as its standard input and output
  // (standard error goes to dir/peer.log).
  PtyPeer(const std::vector<std::string>& argv, const std::string& dir);
  ~PtyPeer();
  int master() const { return master_; }
  // The peer's exit code, or -1 when it had to be killed after timeoutMs.
  int Wait(int timeoutMs);

 private:
  int master_ = -1;
  pid_t pid_ = -1;
};

}  // namespace xfertest
