// Helper of the benchmark scripts: the pseudo-terminal link and relay that
// the peers' own pairs run on (bench/lib.sh), and for the noise benchmarks
// the damaging relay and MORDAX's protocols on a bare line.
//
//   xymodem_bench link a|b 'COMMAND A' 'COMMAND B'
//       runs A (through /bin/sh) on the master side of a fresh pty and B on
//       its slave side, and prints the seconds until the receiver (a or b)
//       has ended, its exit code, and the CPU seconds of A and of B (a side
//       that had to be stopped counts until then).
//   xymodem_bench relay 'COMMAND A' 'COMMAND B'
//       runs A and B each on the slave side of its own pty, relays the two
//       masters to each other in blocks, and prints the seconds until both
//       have ended, and their exit codes.
//   xymodem_bench noisy RATE SEED 'COMMAND A' 'COMMAND B' [SECONDS [GRACE]]
//       the same relay, damaging each byte with probability RATE (dropped,
//       changed or doubled, a third each), from a seeded generator; a
//       transfer still running after SECONDS (120 unless given) is stopped,
//       and with GRACE, A is stopped GRACE seconds after B has ended (a
//       sender waiting for the last answer that its receiver never sent).
//   xymodem_bench mordax send|recv xcrc|x1k|ymodem|ymodem-g|zmodem|kermit [FILE]
//       MORDAX's protocol on a COM port whose line is this program's
//       standard input (the master side of the link), set up as the upload
//       and download commands set it up; xcrc is XMODEM with 128-byte blocks.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/serial/lines.h"
#include "platform/serial/pc_hardware.h"
#include "mordax/comm/port.h"
#include "mordax/comm/status.h"
#include "mordax/comm/uart.h"
#include "mordax/xfer/kermit.h"
#include "mordax/xfer/xmodem.h"
#include "mordax/xfer/ymodem.h"
#include "mordax/xfer/zmodem_protocol.h"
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

double CpuSeconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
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
  rusage used_timed{}, used_other{};
  wait4(timed, &status, 0, &used_timed);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  bool other_done = false;
  for (int i = 0; i < 200 && !other_done; ++i) {
    other_done = wait4(other, nullptr, WNOHANG, &used_other) == other;
    if (!other_done) usleep(10000);
  }
  if (!other_done) {
    kill(other, SIGKILL);
    wait4(other, nullptr, 0, &used_other);
  }
  const rusage& used_a = receiver == 'a' ? used_timed : used_other;
  const rusage& used_b = receiver == 'a' ? used_other : used_timed;
  std::printf("%.3f %d %.3f %.3f\n", secs, code, CpuSeconds(used_a), CpuSeconds(used_b));
  return code == 0 ? 0 : 1;
}

// A and B each on a pty of its own, the two masters relayed to each other.
pid_t RunOnPty(const char* command, int& master) {
  int slave = -1;
  termios raw{};
  cfmakeraw(&raw);
  if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) return -1;
  pid_t pid = Run(command, slave, true);
  close(slave);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  return pid;
}

// Damages bytes at a set rate, the same way on every run with the same seed.
struct LineNoise {
  double rate = 0;
  uint64_t state = 1;
  double Next() {  // xorshift
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<double>(state % 1000000) / 1e6;
  }
  void Apply(const char* in, ssize_t n, std::vector<char>& out) {
    for (ssize_t k = 0; k < n; ++k) {
      double r = rate > 0 ? Next() : 1.0;
      if (r < rate / 3) continue;  // dropped
      if (r < 2 * rate / 3) {
        out.push_back(static_cast<char>(in[k] ^ 0x5A));  // changed
        continue;
      }
      out.push_back(in[k]);
      if (r < rate) out.push_back(in[k]);  // doubled
    }
  }
};
LineNoise Noise;

// Moves what one master has read to the other; false once the source is gone.
bool RelayStep(int from, int to, std::vector<char>& pending) {
  char buf[16384];
  if (pending.empty()) {
    ssize_t r = read(from, buf, sizeof buf);
    if (r > 0) Noise.Apply(buf, r, pending);
    else if (r == 0 || (errno != EAGAIN && errno != EINTR)) return false;
  }
  if (!pending.empty()) {
    ssize_t w = write(to, pending.data(), pending.size());
    if (w > 0) pending.erase(pending.begin(), pending.begin() + w);
  }
  return true;
}

// A transfer that has not ended by then is stopped (a damaged line can leave
// a program waiting for ever).
int RelayLimitSeconds = 300;
// With 0 or more, A is stopped that long after B has ended.
int GraceSeconds = -1;

int Relay(const char* a, const char* b) {
  auto start = std::chrono::steady_clock::now();
  int ma = -1, mb = -1;
  pid_t pa = RunOnPty(a, ma), pb = RunOnPty(b, mb);
  if (pa < 0 || pb < 0) return 2;
  std::vector<char> ab, ba;
  int code_a = -1, code_b = -1;
  bool alive_a = true, alive_b = true;
  auto b_ended = start;
  while (code_a < 0 || code_b < 0) {
    // A side that has gone stays out of the poll: its hung-up master would wake it at once, for ever.
    pollfd p[2] = {{alive_a ? ma : -1, static_cast<short>(POLLIN | (ba.empty() ? 0 : POLLOUT)), 0},
                   {alive_b ? mb : -1, static_cast<short>(POLLIN | (ab.empty() ? 0 : POLLOUT)), 0}};
    poll(p, 2, 20);
    if (alive_a) alive_a = RelayStep(ma, mb, ab);
    if (alive_b) alive_b = RelayStep(mb, ma, ba);
    int status = 0;
    if (code_a < 0 && waitpid(pa, &status, WNOHANG) == pa) code_a = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    if (code_b < 0 && waitpid(pb, &status, WNOHANG) == pb) {
      code_b = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      b_ended = std::chrono::steady_clock::now();
    }
    if (GraceSeconds >= 0 && code_b >= 0 && code_a < 0 &&
        std::chrono::steady_clock::now() - b_ended > std::chrono::seconds(GraceSeconds))
      kill(pa, SIGKILL);
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(RelayLimitSeconds)) {
      if (code_a < 0) kill(pa, SIGKILL);
      if (code_b < 0) kill(pb, SIGKILL);
    }
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.3f %d %d\n", secs, code_a, code_b);
  return code_a == 0 && code_b == 0 ? 0 : 1;
}

// The program's own terminal as a COM port's line: the descriptor line that
// MORDAX's pty and device lines are made of, on standard input.
class StdinLine : public FdLine {
 public:
  bool Open(std::string& error) override {
    fd_ = ::dup(0);
    if (fd_ < 0) {
      error = "no standard input";
      return false;
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    return true;
  }
  std::string Name() const override { return "standard input"; }
};

int Mordax(int argc, char** argv) {
  if (argc < 4) return 2;
  bool send = std::strcmp(argv[2], "send") == 0;
  bool ymodem_g = std::strcmp(argv[3], "ymodem-g") == 0;
  bool ymodem = ymodem_g || std::strcmp(argv[3], "ymodem") == 0;
  bool zmodem = std::strcmp(argv[3], "zmodem") == 0;
  bool xcrc = std::strcmp(argv[3], "xcrc") == 0;
  // kermit[:LENGTH:WINDOW[:stream]] sets what MORDAX's Kermit offers.
  bool kermit = std::strncmp(argv[3], "kermit", 6) == 0;
  if (kermit && argv[3][6] == ':') {
    unsigned length = 0, window = 0;
    char stream[16] = "";
    std::sscanf(argv[3] + 7, "%u:%u:%15s", &length, &window, stream);
    kermitOffer.packetLength = static_cast<uint16_t>(length);
    kermitOffer.window = static_cast<uint8_t>(window);
    kermitOffer.streaming = std::strcmp(stream, "stream") == 0;
  }
  plat::Machine machine(std::make_unique<plat::RealClock>());
  PcHardware hardware(true);
  hardware.InstallUart(ComBase[0], ComIrq[0]).UseLine(std::make_unique<StdinLine>());
  auto port = ComPort::InitComPort(0, 115200, ParityNone, 8, 1, AppPort::kAppInSize, AppPort::kAppOutSize,
                                   DefaultPortOptions);
  if (!port) return 3;
  // The FIFOs on with a trigger of 4 bytes, as MORDAX switches them on after opening its port.
  if (ClassifyUart(port->PortBase(), false) == Uart16550A) SetFifo(port->PortBase(), true, 4);
  std::unique_ptr<Protocol> p;
  if (kermit) {
    p = std::make_unique<KermitProtocol>(*port);
  } else if (zmodem) {
    p = CreateTransferZmodem(*port);
    if (!p) return 3;
  } else {
    std::unique_ptr<XmodemProtocol> x;
    if (ymodem)
      x = std::make_unique<YmodemProtocol>(*port, true, ymodem_g);
    else
      x = std::make_unique<XmodemProtocol>(*port, !xcrc, false);
    x->SetBlockWait(182);
    x->SetStartWait(182, 0);
    p = std::move(x);
  }
  p->SetExistingFilePolicy(kExistingOverwrite);
  // XYMODEM_BENCH_TRACE=FILE: every status the transfer shows, with its time, for finding where a run waits.
  FILE* trace = std::getenv("XYMODEM_BENCH_TRACE") ? std::fopen(std::getenv("XYMODEM_BENCH_TRACE"), "w") : nullptr;
  if (trace) {
    auto start = std::chrono::steady_clock::now();
    p->SetStatusHook([trace, start, last = StatusCode(0), lastDone = int32_t(-1)](Protocol& q, bool, bool) mutable {
      StatusCode now = StatusBase(LastStatus);
      if (now == last && q.bytesDone == lastDone) return;
      last = now;
      lastDone = q.bytesDone;
      std::fprintf(trace, "%8.3f status %5u done %7d block %4u errors %2u/%3u\n",
                   std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), now,
                   q.bytesDone, q.blockNumber, q.blockErrors, q.totalErrors);
      std::fflush(trace);
    });
  }
  if (send) {
    p->SetSendMask(argc > 4 ? argv[4] : "");
    p->SendFiles();
  } else {
    if (!ymodem && !kermit && !zmodem) p->SetReceivePath(argc > 4 ? argv[4] : "RECEIVED");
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
  if (argc >= 4 && std::strcmp(argv[1], "relay") == 0) return Relay(argv[2], argv[3]);
  if (argc >= 6 && std::strcmp(argv[1], "noisy") == 0) {
    Noise.rate = std::atof(argv[2]);
    Noise.state = std::strtoull(argv[3], nullptr, 10) | 1;
    RelayLimitSeconds = argc >= 7 ? std::atoi(argv[6]) : 120;
    if (argc >= 8) GraceSeconds = std::atoi(argv[7]);
    return Relay(argv[4], argv[5]);
  }
  if (argc >= 4 && std::strcmp(argv[1], "mordax") == 0) return Mordax(argc, argv);
  std::fprintf(stderr, "usage: %s link a|b 'A' 'B' | relay 'A' 'B' | noisy RATE SEED 'A' 'B' [SECONDS [GRACE]] | mordax send|recv xcrc|x1k|ymodem|ymodem-g|zmodem|kermit [FILE]\n", argv[0]);
  return 2;
}
