// Searching and listing the knowledge base: every call reads and parses every
// note. The corpus is the one of sync_list (10,000 notes); bench/kb_compare.sh
// runs the search beside rg -c for the same word.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "bench/kb_corpus.hpp"
#include "kb/kb.hpp"

namespace {

void BM_KbSearch(benchmark::State& state) {
  auto c = velmor::bench::corpus();
  std::size_t found = 0;
  for (auto _ : state) {
    auto items = velmor::kb::kb_search(c.root.string(), velmor::bench::kNeedle, velmor::base::FileOps::real());
    found = items.size();
    benchmark::DoNotOptimize(items);
  }
  state.counters["found"] = static_cast<double>(found);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes));
}
BENCHMARK(BM_KbSearch)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.5);

// Search as the user types: each keystroke's query through the command's
// kept copy, warm from the keystrokes before it (the first one reads the
// notes). Reported per keystroke.
void BM_KbSearchAsYouType(benchmark::State& state) {
  auto c = velmor::bench::corpus();
  const std::string needle = velmor::bench::kNeedle;
  velmor::kb::KbCache cache;
  velmor::kb::kb_list(c.root.string(), velmor::base::FileOps::real(), &cache);
  std::size_t found = 0;
  for (auto _ : state) {
    for (std::size_t n = 1; n <= needle.size(); ++n) {
      auto items = velmor::kb::kb_search(c.root.string(), needle.substr(0, n), velmor::base::FileOps::real(), &cache);
      found = items.size();
      benchmark::DoNotOptimize(items);
    }
  }
  state.counters["found"] = static_cast<double>(found);
  state.counters["per_key_ms"] = benchmark::Counter(static_cast<double>(needle.size()) * state.iterations() / 1000.0,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_KbSearchAsYouType)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.5);

// The search's answer as the command sends it, written straight out, beside
// the same bytes made through a tree of JSON objects.
void BM_KbAnswerJson(benchmark::State& state) {
  auto c = velmor::bench::corpus();
  const auto items = velmor::kb::kb_search(c.root.string(), velmor::bench::kNeedle, velmor::base::FileOps::real());
  std::size_t bytes = 0;
  for (auto _ : state) {
    if (state.range(0) == 0) {
      bytes = velmor::kb::kb_items_json(items).bytes.size();
    } else {
      bytes = velmor::Json(items).dump().size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["entries"] = static_cast<double>(items.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.SetLabel(state.range(0) == 0 ? "written out" : "through a tree");
}
BENCHMARK(BM_KbAnswerJson)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KbList(benchmark::State& state) {
  auto c = velmor::bench::corpus();
  for (auto _ : state) benchmark::DoNotOptimize(velmor::kb::kb_list(c.root.string(), velmor::base::FileOps::real()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes));
}
BENCHMARK(BM_KbList)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.5);

}  // namespace

// "--once": one run as a whole process, which bench/kb_compare.sh times beside
// the whole processes of the tools it is compared with; else the benchmarks.
int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--once") {
    auto items = velmor::kb::kb_search(velmor::bench::corpus_root().string(), velmor::bench::kNeedle,
                                       velmor::base::FileOps::real());
    std::printf("%zu notes\n", items.size());
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
