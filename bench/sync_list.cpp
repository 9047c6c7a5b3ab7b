// Listing a folder with a content hash per file, the first step of every sync
// run. The corpus is 10,000 notes of 50 KiB (about 500 MB); bench/kb_compare.sh
// runs it beside find | xargs md5sum on the same folder.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string_view>

#include "bench/kb_corpus.hpp"
#include "sync/local_provider.hpp"

namespace {

void BM_LocalListingWithHashes(benchmark::State& state) {
  auto c = velmor::bench::corpus();
  velmor::sync::LocalFolderProvider provider(c.root);
  std::size_t listed = 0;
  for (auto _ : state) {
    auto entries = provider.list();
    listed = entries.size();
    benchmark::DoNotOptimize(entries);
  }
  state.counters["files"] = static_cast<double>(listed);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes));
}
BENCHMARK(BM_LocalListingWithHashes)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.5);

}  // namespace

// "--once": one run as a whole process, which bench/kb_compare.sh times beside
// the whole processes of the tools it is compared with; else the benchmarks.
int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--once") {
    velmor::sync::LocalFolderProvider provider(velmor::bench::corpus_root());
    std::printf("%zu files\n", provider.list().size());
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
