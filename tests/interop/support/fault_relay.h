// Tools for the tests against real peers: whether a peer is installed, files
// and directories, and a relay that damages the line between MORDAX and a peer.
#pragma once
#include <sys/types.h>

#include <cstdint>

#include <string>
#include <vector>


// True when the program is on PATH (tests of a missing peer are skipped, not failed).
bool HaveProgram(const std::string& name);
// Reads a whole file; empty on failure.
std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& data);
// A fresh empty directory under the test's temporary area.
std::string MakeTempDir(const std::string& tag);

// A second pseudo-terminal between MORDAX's line and the peer, with a relay
// process that copies bytes both ways and damages them at a set rate (each
// byte dropped, changed or doubled with probability rate/3 each), seeded.
class FaultyRelay {
 public:
  ~FaultyRelay();
  // Relays between the slave at near_slave and a new pty whose slave the peer
  // should use (far_slave()).
  bool Start(const std::string& near_slave, double rate, uint32_t seed);
  const std::string& far_slave() const { return far_slave_; }
  void Stop();

 private:
  pid_t pid_ = -1;
  int far_master_ = -1;
  std::string far_slave_;
};
