// Extraction of whole archives, members written to disk as an unpack writes
// them; bench/zip_bench.sh sets these against Info-ZIP unzip.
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

// One whole archive named by ZIP_BENCH_ARCHIVE (the deflated one of
// bench/zip_bench.sh), extracted once per run into ZIP_BENCH_OUT.
void BM_ExtractArchive(benchmark::State& state) {
  const char* archive = getenv("ZIP_BENCH_ARCHIVE");
  const char* out = getenv("ZIP_BENCH_OUT");
  if (!archive || !out) {
    state.SkipWithError("ZIP_BENCH_ARCHIVE and ZIP_BENCH_OUT name the archive and the folder");
    return;
  }
  for (auto _ : state) {
    auto r = ZipReader::Open(archive);
    if (!r) {
      state.SkipWithError("archive not found");
      break;
    }
    r->SetOutputDirectory(std::string(out) + "/");
    r->ExtractAll({});
    if (r->GetStatus() != 0) state.SkipWithError("extraction failed");
  }
}

BENCHMARK(BM_ExtractArchive)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Extract, shrunk, "HWSHRINK.ZIP")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Extract, imploded, "HWIMPODE.ZIP")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Extract, reduced, "HWREDUCE.ZIP")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Extract, reduced_2_4MB, "PKZ80B2.ZIP")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
