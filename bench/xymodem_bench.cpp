// Helper of bench/xymodem_bench.sh: whole-transfer timing of XMODEM-1K and
// YMODEM over pseudo-terminals, the same link for MORDAX and for lrzsz.
//
//   xymodem_bench link a|b 'COMMAND A' 'COMMAND B'
//       runs A (through /bin/sh) on the master side of a fresh pty and B on
//       its slave side, and prints the seconds until the receiver (a or b)
//       has ended, and its exit code.
//   xymodem_bench mordax send|recv x1k|ymodem|kermit [FILE]
//       MORDAX's protocol on a COM port whose line is this program's
//       standard input (the master side of the link).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mordax/comm/line_backend.h"
#include "mordax/comm/pc_hardware.h"
#include "mordax/comm/port.h"
#include "mordax/comm/status.h"
#include "mordax/comm/uart.h"
#include "mordax/xfer/kermit.h"
#include "mordax/xfer/xmodem.h"
#include "mordax/xfer/ymodem.h"
#include "platform/machine.h"

namespace {

// Runs command with fd as its standard input and output.
pid_t Run(const char* command, int fd, bool controlling) {
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    if (controlling) ioctl(fd, TIOCSCTTY, 0);
    dup2(fd, 0);
    dup2(fd, 1);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 2);
    execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// One pseudo-terminal: A on the master, B on the slave. The time is taken
// until the receiving side has ended (its file is complete then); the other
// side gets two more seconds. lrzsz's receivers throw their last ACK away as
// they exit, so a sending lrzsz may wait for it in vain: that is not counted.
int Link(char receiver, const char* a, const char* b) {
  int master = -1, slave = -1;
  termios raw{};
  cfmakeraw(&raw);
  if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) return 2;
  auto start = std::chrono::steady_clock::now();
  pid_t pa = Run(a, master, false), pb = Run(b, slave, true);
  close(master);
  close(slave);
  pid_t timed = receiver == 'a' ? pa : pb, other = receiver == 'a' ? pb : pa;
  int status = 0;
  waitpid(timed, &status, 0);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  for (int i = 0; i < 200 && waitpid(other, nullptr, WNOHANG) == 0; ++i) usleep(10000);
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
  std::printf("%.3f %d\n", secs, code);
  return code == 0 ? 0 : 1;
}

// The program's own terminal as a COM port's line.
class StdinLine : public LineBackend {
 public:
  bool Open(std::string&) override {
    fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
    return true;
  }
  void Close() override {}
  size_t Read(uint8_t* buf, size_t max) override {
    ssize_t r = read(0, buf, max);
    return r > 0 ? static_cast<size_t>(r) : 0;
  }
  size_t Write(const uint8_t* buf, size_t n) override {
    ssize_t w = write(0, buf, n);
    return w > 0 ? static_cast<size_t>(w) : 0;
  }
  void CollectFds(std::vector<pollfd>& fds, bool want_write) override {
    fds.push_back({0, static_cast<short>(POLLIN | (want_write ? POLLOUT : 0)), 0});
  }
  std::string Name() const override { return "standard input"; }
};

int Mordax(int argc, char** argv) {
  if (argc < 4) return 2;
  bool send = std::strcmp(argv[2], "send") == 0;
  bool ymodem = std::strcmp(argv[3], "ymodem") == 0;
  bool kermit = std::strcmp(argv[3], "kermit") == 0;
  plat::Machine machine(std::make_unique<plat::RealClock>());
  PcHardware hardware(true);
  hardware.InstallUart(ComBase[0], ComIrq[0]).UseLine(std::make_unique<StdinLine>());
  auto port = ComPort::InitComPort(0, 115200, ParityNone, 8, 1, AppPort::kAppInSize, AppPort::kAppOutSize,
                                   DefaultPortOptions);
  if (!port) return 3;
  std::unique_ptr<Protocol> p;
  if (kermit) {
    p = std::make_unique<KermitProtocol>(*port);
  } else {
    std::unique_ptr<XmodemProtocol> x;
    if (ymodem)
      x = std::make_unique<YmodemProtocol>(*port, true, false);
    else
      x = std::make_unique<XmodemProtocol>(*port, true, false);
    x->SetBlockWait(182);
    x->SetStartWait(182, 0);
    p = std::move(x);
  }
  p->SetExistingFilePolicy(kExistingOverwrite);
  if (send) {
    p->SetSendMask(argc > 4 ? argv[4] : "");
    p->SendFiles();
  } else {
    if (!ymodem && !kermit) p->SetReceivePath(argc > 4 ? argv[4] : "RECEIVED");
    p->ReceiveFiles();
  }
  StatusCode status = StatusBase(LastStatus);
  // Let the last answer leave before the line goes away.
  port->DrainOutBuffer(36);
  port.reset();
  return status == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::strcmp(argv[1], "link") == 0) return Link(argv[2][0], argv[3], argv[4]);
  if (argc >= 4 && std::strcmp(argv[1], "mordax") == 0) return Mordax(argc, argv);
  std::fprintf(stderr, "usage: %s link a|b 'A' 'B' | mordax send|recv x1k|ymodem|kermit [FILE]\n", argv[0]);
  return 2;
}
