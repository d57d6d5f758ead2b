// The ANSI emulator on a stream like a bulletin board's: colour changes,
// cursor moves, erasing, plain text and lines that scroll the window; and the
// VT/xterm emulator on the same stream, in CP437 and in UTF-8.
#include <benchmark/benchmark.h>

#include <string>

#include "mordax/term/ansi_emulator.h"
#include "mordax/term/vt_emulator.h"
#include "platform/machine.h"

namespace {

std::string BoardStream(size_t bytes) {
  static const char* kColours[] = {"\x1b[0;1;33;44m", "\x1b[36m", "\x1b[1;37m", "\x1b[0m", "\x1b[31;40m",
                                   "\x1b[7m",        "\x1b[27;32m"};
  std::string s;
  s.reserve(bytes + 256);
  unsigned n = 0;
  while (s.size() < bytes) {
    ++n;
    switch (n % 16) {
      case 0:  // a menu drawn at fixed places
        s += "\x1b[" + std::to_string(n % 24 + 1) + ";" + std::to_string(n % 60 + 1) + "H";
        s += "\x1b[1;36m[\x1b[33mM\x1b[36m]\x1b[0;36m essage base  \x1b[K";
        break;
      case 7:
        s += "\x1b[s\x1b[1;70H\x1b[1;31m12:34\x1b[u";
        break;
      case 11:
        s += "\x1b[3A\x1b[10C*\x1b[3B\x1b[11D";
        break;
      default:
        break;
    }
    s += kColours[n % 7];
    s += "The quick brown fox jumps over the lazy dog; ";
    s += kColours[(n + 3) % 7];
    s += "msg #" + std::to_string(n) + " from SYSOP";
    s += "\r\n";
  }
  return s;
}

void AnsiWrite(benchmark::State& state) {
  plat::Machine m;
  TextWindow window(1, 2, 80, 25);
  AnsiEmulator ansi(&window);
  ansi.SetBellHook([] {});
  const std::string stream = BoardStream(1 << 20);
  for (auto _ : state) {
    for (char c : stream) ansi.Write(static_cast<uint8_t>(c));
    benchmark::DoNotOptimize(m.screen.Version());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
}
BENCHMARK(AnsiWrite)->Unit(benchmark::kMillisecond);

// The same stream handed over in blocks, as a reader of whole receive blocks would.
void AnsiWriteBlocks(benchmark::State& state) {
  plat::Machine m;
  TextWindow window(1, 2, 80, 25);
  AnsiEmulator ansi(&window);
  ansi.SetBellHook([] {});
  const std::string stream = BoardStream(1 << 20);
  constexpr size_t kBlock = 512;
  for (auto _ : state) {
    for (size_t at = 0; at < stream.size(); at += kBlock)
      ansi.Write(std::string_view(stream).substr(at, kBlock));
    benchmark::DoNotOptimize(m.screen.Version());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
}
BENCHMARK(AnsiWriteBlocks)->Unit(benchmark::kMillisecond);

// The VT emulation a character at a time, as the terminal loop hands it over;
// utf8: the line's bytes decoded as UTF-8 (the stream is ASCII, so it shows
// the same).
void VtWrite(benchmark::State& state) {
  plat::Machine m;
  TextWindow window(1, 2, 80, 25);
  VtEmulator vt(&window);
  vt.SetUtf8(state.range(0) != 0);
  const std::string stream = BoardStream(1 << 20);
  for (auto _ : state) {
    for (char c : stream) vt.Write(static_cast<uint8_t>(c));
    benchmark::DoNotOptimize(m.screen.Version());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
}
BENCHMARK(VtWrite)->ArgName("utf8")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
