#include "platform/support/pty_pair.h"

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace plat::test {

PtyPair::PtyPair(int rows, int cols) {
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty failed");
  reader_ = std::thread([this] {
    running_ = true;
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EIO) {  // no slave open at the moment
          ::usleep(10000);
          continue;
        }
        break;
      }
      std::lock_guard<std::mutex> lock(mu_);
      out_.append(buf, static_cast<size_t>(n));
    }
  });
  // Until the reader is in its loop it may hold the allocator's lock (a new
  // thread is being set up): a death test forking then leaves its child that
  // lock held for ever.
  while (!running_) std::this_thread::yield();
}

PtyPair::~PtyPair() {
  stop_ = true;
  reader_.join();
  ::close(slave_);
  ::close(master_);
}

void PtyPair::Type(const std::string& bytes) {
  ssize_t r = ::write(master_, bytes.data(), bytes.size());
  (void)r;
}

void PtyPair::Resize(int rows, int cols) {
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  ioctl(master_, TIOCSWINSZ, &ws);
}

std::string PtyPair::Output() {
  std::lock_guard<std::mutex> lock(mu_);
  return out_;
}

void PtyPair::ClearOutput() {
  std::lock_guard<std::mutex> lock(mu_);
  out_.clear();
}

bool PtyPair::WaitForOutput(const std::string& text, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (Output().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return Output().find(text) != std::string::npos;
}

termios PtyPair::Modes() const {
  termios t{};
  tcgetattr(slave_, &t);
  return t;
}

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace plat::test
