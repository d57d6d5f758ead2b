// A real peer program (sz, rz, kermit, gkermit, ...) run on the far end of a
// pseudo-terminal: its standard input, output and error are the pty's slave,
// which is also its controlling terminal, so it behaves as it would on a
// serial line. The process is always killed and reaped when the object goes.
#pragma once
#include <sys/types.h>

#include <cstdint>

#include <string>
#include <vector>

class PtyPeer {
 public:
  PtyPeer() = default;
  ~PtyPeer();
  PtyPeer(const PtyPeer&) = delete;
  PtyPeer& operator=(const PtyPeer&) = delete;

  // Starts argv[0] (found on PATH) in dir, on the pty slave at slave_path.
  bool Start(const std::string& slave_path, const std::vector<std::string>& argv, const std::string& dir);
  // Waits up to ms for the peer to end; true with its exit status when it did.
  bool Wait(int ms, int& status);
  void Kill();
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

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
