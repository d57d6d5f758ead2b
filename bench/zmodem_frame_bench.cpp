// The ZMODEM frame layer alone, without a line: how fast 1024-byte data
// subpackets of random data are encoded (escaping and CRC-32) and read back.
// Shows what the protocol itself costs per megabyte, apart from the port.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "mordax/xfer/zmodem_frame.h"

namespace {

std::vector<uint8_t> Random(size_t n) {
  std::mt19937 rng(5);
  std::vector<uint8_t> v(n);
  for (auto& c : v) c = static_cast<uint8_t>(rng());
  return v;
}

void BM_EncodeSubpackets(benchmark::State& state) {
  auto data = Random(1 << 20);
  std::vector<uint8_t> out(ZEncodedRoom(kZSendSubpacket));
  ZmodemEncoder enc;
  enc.SetEscapeAll(state.range(0) != 0);
  for (auto _ : state) {
    for (size_t off = 0; off < data.size(); off += kZSendSubpacket)
      benchmark::DoNotOptimize(enc.Subpacket(data.data() + off, kZSendSubpacket, ZCRCG, true, out.data()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_EncodeSubpackets)->Arg(0)->Arg(1);

void BM_ReadSubpackets(benchmark::State& state) {
  auto data = Random(1 << 20);
  ZmodemEncoder enc;
  std::vector<uint8_t> line;
  std::vector<uint8_t> one(ZEncodedRoom(kZSendSubpacket));
  for (size_t off = 0; off < data.size(); off += kZSendSubpacket) {
    size_t n = enc.Subpacket(data.data() + off, kZSendSubpacket, ZCRCG, true, one.data());
    line.insert(line.end(), one.begin(), one.begin() + static_cast<long>(n));
  }
  std::vector<uint8_t> buf(kZMaxSubpacket);
  ZmodemFrameReader reader;
  for (auto _ : state) {
    size_t pos = 0;
    while (pos < line.size()) {
      reader.ExpectSubpacket(true, buf.data(), buf.size());
      ZReadResult r;
      pos += reader.Feed(line.data() + pos, line.size() - pos, r);
      if (r != ZReadResult::kSubpacket) state.SkipWithError("bad subpacket");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_ReadSubpackets);

}  // namespace

BENCHMARK_MAIN();
