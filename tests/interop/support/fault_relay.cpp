#include "support/fault_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

bool HaveProgram(const std::string& name) {
  std::string cmd = "command -v " + name + " >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteWholeFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

std::string MakeTempDir(const std::string& tag) {
  const char* base = getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/tv-" + tag + "-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  char* made = mkdtemp(buf.data());
  return made ? std::string(made) : std::string();
}

namespace {
int OpenRawSlave(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) return -1;
  termios t{};
  if (tcgetattr(fd, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
  }
  return fd;
}
}  // namespace

FaultyRelay::~FaultyRelay() { Stop(); }

bool FaultyRelay::Start(const std::string& near_slave, double rate, uint32_t seed) {
  far_master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (far_master_ < 0 || grantpt(far_master_) != 0 || unlockpt(far_master_) != 0) return false;
  far_slave_ = ptsname(far_master_);
  int near = OpenRawSlave(near_slave);
  if (near < 0) return false;
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    uint64_t state = seed ? seed : 1;
    auto next = [&state]() {  // xorshift: small, seeded, the same on every run
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      return static_cast<double>(state % 1000000) / 1e6;
    };
    int fds[2] = {near, far_master_};
    for (;;) {
      pollfd p[2] = {{near, POLLIN, 0}, {far_master_, POLLIN, 0}};
      if (poll(p, 2, 60000) <= 0) _exit(0);
      for (int i = 0; i < 2; ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
        uint8_t in[4096], out[8192];
        ssize_t n = read(fds[i], in, sizeof in);
        if (n <= 0) {
          if (p[i].revents & POLLHUP) usleep(10000);
          continue;
        }
        size_t m = 0;
        for (ssize_t k = 0; k < n; ++k) {
          double r = next();
          if (r < rate / 3) continue;                                          // dropped
          if (r < 2 * rate / 3) { out[m++] = static_cast<uint8_t>(in[k] ^ 0x5A); continue; }  // changed
          out[m++] = in[k];
          if (r < rate) out[m++] = in[k];                                      // doubled
        }
        size_t off = 0;
        while (off < m) {
          ssize_t w = write(fds[1 - i], out + off, m - off);
          if (w <= 0) break;
          off += static_cast<size_t>(w);
        }
      }
    }
  }
  close(near);
  pid_ = pid;
  return true;
}

void FaultyRelay::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int st;
    waitpid(pid_, &st, 0);
    pid_ = -1;
  }
  if (far_master_ >= 0) {
    close(far_master_);
    far_master_ = -1;
  }
}
