// The platform's costs: what an idle program spends waiting, what a redraw
// and the key decoder cost.
#include <benchmark/benchmark.h>
#include <pty.h>
#include <sys/resource.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/key_decoder.h"
#include "platform/machine.h"
#include "platform/render.h"
#include "platform/terminal.h"

namespace {

double CpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// A program waiting for a key, as every prompt does: KeyPressed, then the idle step.
void IdleFor(plat::Machine& m, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (plat::KeyPressed()) m.keyboard.Take();
    m.pump.Idle(50);
  }
}

// CPU used per second of waiting, in percent of one core.
void BM_IdleWaitCpu(benchmark::State& state) {
  plat::Machine m(std::make_unique<plat::RealClock>());
  std::unique_ptr<plat::Terminal> term;
  int master = -1, slave = -1;
  if (state.range(0)) {  // with the terminal layer on a pseudo-terminal, as in the real program
    ::setenv("TERM", "xterm-256color", 1);
    winsize ws{25, 80, 0, 0};
    openpty(&master, &slave, nullptr, nullptr, &ws);
    term = std::make_unique<plat::Terminal>();
    plat::Terminal::Options o;
    o.in_fd = o.out_fd = slave;
    if (!term->Start(o)) state.SkipWithError("no terminal");
  }
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    double c0 = CpuSeconds();
    auto t0 = std::chrono::steady_clock::now();
    IdleFor(m, 2000);
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu += CpuSeconds() - c0;
  }
  state.counters["cpu_percent"] = 100.0 * cpu / wall;
  if (term) term->Stop();
  if (master >= 0) {
    close(slave);
    close(master);
  }
}
BENCHMARK(BM_IdleWaitCpu)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

class NullTarget : public plat::RenderTarget {
 public:
  void GetSize(int& r, int& c) override {
    r = 25;
    c = 80;
  }
  void Clear() override {}
  void PutCell(int, int, char32_t ch, std::u32string_view, plat::CellColor color) override {
    sum_ += ch + color.fg + color.bg;
  }
  void SetCursor(int, int, plat::CursorMode) override {}
  void ShowNotice(std::string_view) override {}
  void Flush() override {}
  uint64_t sum_ = 0;
};

// A whole screen changed (a full scroll): the cost of finding and sending every cell.
void BM_RenderFullScreenChange(benchmark::State& state) {
  plat::TextScreen screen;
  NullTarget target;
  plat::Renderer r(target);
  uint8_t ch = 'A';
  for (auto _ : state) {
    screen.Fill(0, 0, 24, 79, ch, 0x1F);
    ch = static_cast<uint8_t>(ch == 'Z' ? 'A' : ch + 1);
    r.Update(screen);
  }
  benchmark::DoNotOptimize(target.sum_);
  state.SetItemsProcessed(state.iterations() * 80 * 25);
}
BENCHMARK(BM_RenderFullScreenChange);

// One line changed: the comparison of unchanged cells is what costs.
void BM_RenderOneLineChange(benchmark::State& state) {
  plat::TextScreen screen;
  NullTarget target;
  plat::Renderer r(target);
  r.Update(screen);
  int i = 0;
  for (auto _ : state) {
    screen.Write(i % 25, 0, "a line of text that changed", 0x07 + (i & 1));
    ++i;
    r.Update(screen);
  }
  benchmark::DoNotOptimize(target.sum_);
}
BENCHMARK(BM_RenderOneLineChange);

// A flood of output: every cell changes and goes through ncurses to a
// pseudo-terminal (read on the other side as a terminal would).
void BM_TerminalFullScreenRedraw(benchmark::State& state) {
  ::setenv("TERM", "xterm-256color", 1);
  plat::Machine m(std::make_unique<plat::RealClock>());
  int master = -1, slave = -1;
  winsize ws{25, 80, 0, 0};
  openpty(&master, &slave, nullptr, nullptr, &ws);
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> bytes{0};
  std::thread reader([&] {
    char buf[65536];
    while (!stop) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 10) > 0) {
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) bytes += static_cast<uint64_t>(n);
      }
    }
  });
  plat::Terminal term;
  plat::Terminal::Options o;
  o.in_fd = o.out_fd = slave;
  if (!term.Start(o)) state.SkipWithError("no terminal");
  uint8_t ch = 'A';
  uint64_t start_bytes = bytes;
  for (auto _ : state) {
    for (int r = 0; r < 25; ++r) {
      char line[81];
      for (int c = 0; c < 80; ++c) line[c] = static_cast<char>(ch + (c % 10));
      m.screen.Write(r, 0, std::string_view(line, 80), static_cast<uint8_t>(0x10 + (r & 0x0F)));
    }
    ch = static_cast<uint8_t>(ch == 'Z' ? 'A' : ch + 1);
    term.Render();
  }
  state.counters["bytes_per_redraw"] =
      benchmark::Counter(static_cast<double>(bytes - start_bytes) / static_cast<double>(state.iterations()));
  term.Stop();
  stop = true;
  reader.join();
  close(slave);
  close(master);
}
BENCHMARK(BM_TerminalFullScreenRedraw)->Unit(benchmark::kMicrosecond);

void BM_DecodeTypedInput(benchmark::State& state) {
  std::string input;
  for (int i = 0; i < 100; ++i) input += "hello \x1bOP\x1b[1;5D\x1b[<0;10;5M\xc3\xa9\r\x1bx";
  std::vector<plat::DecodedInput> out;
  for (auto _ : state) {
    plat::KeyDecoder d;
    out.clear();
    d.Feed(input, 0, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(input.size()));
}
BENCHMARK(BM_DecodeTypedInput);

}  // namespace

BENCHMARK_MAIN();
