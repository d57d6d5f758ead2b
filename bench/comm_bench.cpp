// Bytes through the emulated UART: from a line backend, through the pump and
// the interrupt routine, into the receive ring, out by GetBlock; the other way
// from PutBlock through the transmit interrupt to the line. And what an
// open, idle port costs: the CPU share of a program waiting in the idle step.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/serial/lines.h"
#include "platform/serial/pc_hardware.h"
#include "mordax/comm/port.h"
#include "platform/machine.h"

namespace {

// In memory: the far end feeds blocks as fast as the port takes them.
void BM_MemoryLineIntoGetBlock(benchmark::State& state) {
  plat::Machine machine;
  PcHardware hw(true);
  MemoryLinePair line(static_cast<size_t>(state.range(0)));
  SoftUart& uart = hw.InstallCom(0);
  uart.UseLine(line.End(0));
  auto port = ComPort::InitComPort(0, 115200, ParityNone, 8, 1, 4096, 2078, DefaultPortOptions);
  SetFifo(port->PortBase(), true, 14);
  std::string block(static_cast<size_t>(state.range(0)), 'x');
  uint8_t buf[4096];
  uint64_t bytes = 0;
  for (auto _ : state) {
    line.Feed(1, block);
    uint16_t got = 0;
    while (line.InFlight(0) > 0 || port->InBuffUsed() > 0) {
      port->GetBlock(buf, std::min<uint16_t>(port->InBuffUsed() ? port->InBuffUsed() : 1, sizeof buf), got,
                     CharSet());
      bytes += got;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_MemoryLineIntoGetBlock)->Arg(64)->Arg(1024)->Arg(4096);

// Over a real pty: another descriptor writes, the port reads blocks.
void BM_PtyIntoGetBlock(benchmark::State& state) {
  plat::Machine machine(std::make_unique<plat::RealClock>());
  PcHardware hw(true);
  SoftUart& uart = hw.InstallCom(0);
  uart.UseLine(std::make_unique<PtyLine>(0));
  auto port = ComPort::InitComPort(0, 115200, ParityNone, 8, 1, 4096, 2078, DefaultPortOptions);
  std::string slave = static_cast<PtyLine*>(uart.line())->slave_path();
  int peer = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  termios t{};
  ::tcgetattr(peer, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(peer, TCSANOW, &t);
  std::string block(4096, 'y');
  uint8_t buf[4096];
  uint64_t bytes = 0;
  for (auto _ : state) {
    size_t written = 0, read = 0;
    while (read < block.size()) {
      if (written < block.size()) {
        ssize_t w = ::write(peer, block.data() + written, block.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
      }
      uint16_t got = 0;
      if (port->CharReady()) port->GetBlock(buf, port->InBuffUsed(), got, CharSet());
      read += got;
    }
    bytes += read;
  }
  ::close(peer);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_PtyIntoGetBlock)->UseRealTime();

// A line that takes every byte at once, so that only the port's and the
// UART's own work is timed.
class SinkLine : public LineBackend {
 public:
  bool Open(std::string&) override { return true; }
  void Close() override {}
  size_t Read(uint8_t*, size_t) override { return 0; }
  size_t Write(const uint8_t*, size_t n) override {
    taken += n;
    return n;
  }
  void CollectFds(std::vector<pollfd>&, bool) override {}
  std::string Name() const override { return "sink"; }
  uint64_t taken = 0;
};

// A sender's way: the transmit ring filled by PutBlock, drained by the pump.
void BM_PutBlockIntoLine(benchmark::State& state) {
  plat::Machine machine;
  PcHardware hw(true);
  auto sink = std::make_unique<SinkLine>();
  SinkLine* line = sink.get();
  hw.InstallCom(0).UseLine(std::move(sink));
  auto port = ComPort::InitComPort(0, 115200, ParityNone, 8, 1, AppPort::kAppInSize, AppPort::kAppOutSize,
                                   DefaultPortOptions);
  std::string block(AppPort::kAppOutSize, 'z');
  for (auto _ : state) {
    uint16_t sent = 0;
    port->PutBlock(reinterpret_cast<const uint8_t*>(block.data()), static_cast<uint16_t>(block.size()), sent);
    while (port->OutBuffUsed() > 0) machine.pump.Pump();
  }
  state.SetBytesProcessed(static_cast<int64_t>(line->taken));
}
BENCHMARK(BM_PutBlockIntoLine);

double CpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// An open port on a pty with nothing arriving, waited on the way the program
// waits: a character check and a one-second timer, over and over.
void BM_IdleOpenPortCpu(benchmark::State& state) {
  plat::Machine machine(std::make_unique<plat::RealClock>());
  PcHardware hw(true);
  hw.InstallCom(0).UseLine(std::make_unique<PtyLine>(0));
  auto port = AppPort::InitAppPort(0, 115200, ParityNone, 8, 1, AppPort::kAppInSize, AppPort::kAppOutSize, HwRtsCts,
                                   false, DefaultPortOptions);
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    double c0 = CpuSeconds();
    auto w0 = std::chrono::steady_clock::now();
    uint8_t c;
    port->GetCharTimeout(c, 36);  // two seconds of waiting
    cpu += CpuSeconds() - c0;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
  }
  state.counters["cpu_percent_of_a_core"] = wall > 0 ? 100.0 * cpu / wall : 0;
}
BENCHMARK(BM_IdleOpenPortCpu)->Iterations(2)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
