// Extraction of whole fixture archives, members written to disk as an unpack
// writes them; bench/zip_bench.sh sets these against Info-ZIP unzip.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>

#include "mordax/util/zip_reader.h"

namespace {

// The fixture folder, as bench/zip_bench.sh gives it.
std::string Fixtures() {
  const char* dir = getenv("ZIP_FIXTURES");
  return dir ? std::string(dir) + "/" : "fixtures/zip/";
}

void BM_Extract(benchmark::State& state, const char* archive) {
  char tmpl[] = "/tmp/zip_bench.XXXXXX";
  std::string out = std::string(mkdtemp(tmpl)) + "/";
  for (auto _ : state) {
    auto r = ZipReader::Open(Fixtures() + archive);
    if (!r) {
      state.SkipWithError("archive not found");
      break;
    }
    r->SetOutputDirectory(out);
    r->ExtractAll({});
    if (r->GetStatus() != 0) state.SkipWithError("extraction failed");
  }
  std::system(("rm -rf '" + out + "'").c_str());
}

BENCHMARK_CAPTURE(BM_Extract, shrunk, "HWSHRINK.ZIP")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Extract, imploded, "HWIMPODE.ZIP")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Extract, reduced, "HWREDUCE.ZIP")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Extract, reduced_2_4MB, "PKZ80B2.ZIP")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
