// A pseudo-terminal for terminal tests: the slave is the "user's terminal"
// the code under test takes over; everything written to it is collected from
// the master by a reader thread, and typed bytes are written to the master.
#pragma once
#include <termios.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace plat::test {

class PtyPair {
 public:
  PtyPair(int rows = 25, int cols = 80);
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  int slave() const { return slave_; }
  int master() const { return master_; }
  void Type(const std::string& bytes);
  void Resize(int rows, int cols);
  // Everything the terminal has been sent so far.
  std::string Output();
  void ClearOutput();
  // Waits (at most timeout_ms) until the output holds text.
  bool WaitForOutput(const std::string& text, int timeout_ms = 3000);
  termios Modes() const;

 private:
  int master_ = -1, slave_ = -1;
  std::mutex mu_;
  std::string out_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
  std::thread reader_;
};

// Whether two sets of terminal modes are the same in every field that matters.
bool SameModes(const termios& a, const termios& b);

}  // namespace plat::test
