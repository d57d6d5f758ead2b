// Received characters on their way to the screen: ReceiveChar with the
// emulator on and off, and whole TerminalLoop passes fed from COM1's line.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/serial/lines.h"
#include "platform/serial/pc_hardware.h"
#include "mordax/comm/uart.h"
#include "mordax/app/app_objects.h"
#include "mordax/app/port_handlers.h"
#include "mordax/app/terminal_loop.h"
#include "platform/machine.h"

namespace {

// Coloured text with cursor moves and line ends, as a board's screens come.
std::string ColouredScreens(size_t bytes) {
  std::string s;
  s.reserve(bytes + 128);
  for (unsigned i = 0; s.size() < bytes; ++i) {
    s += "\x1b[" + std::to_string(30 + i % 8) + ";" + std::to_string(40 + (i / 8) % 8) + "m";
    s += "Line " + std::to_string(i) + ": files, messages and doors await you here.";
    if (i % 10 == 0) s += "\x1b[" + std::to_string(i % 23 + 2) + ";1H\x1b[K";
    s += "\r\n";
  }
  return s;
}

void ReceiveCharStream(benchmark::State& state) {
  plat::Machine m;
  AnsiEnabled = state.range(0) != 0;
  StartTerminal();
  const std::string stream = ColouredScreens(1 << 20);
  for (auto _ : state) {
    for (char c : stream) ReceiveChar(static_cast<uint8_t>(c));
    benchmark::DoNotOptimize(m.screen.Version());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
  AnsiEnabled = true;
}
BENCHMARK(ReceiveCharStream)->Arg(1)->Arg(0)->ArgName("ansi")->Unit(benchmark::kMillisecond);

void TerminalPassesFromThePort(benchmark::State& state) {
  plat::Machine m;
  PcHardware hw(true);
  MemoryLinePair line(1 << 16);
  hw.InstallCom(0).UseLine(line.End(0));
  TerminalPort = OpenTerminalPort(0, 115200, 0, 8, 1, 0, false, DefaultPortOptions);
  CreateTerminalModem();
  StartTerminal();
  const std::string chunk = ColouredScreens(1 << 15);
  for (auto _ : state) {
    line.Feed(1, chunk);
    while (line.InFlight(0) > 0 || TerminalPort->CharReady()) TerminalPass();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(chunk.size()));
  TerminalModem.reset();
  TerminalPort.reset();
}
BENCHMARK(TerminalPassesFromThePort)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
