// Searching and listing the knowledge base: every call reads and parses every
// note. The corpus is the one of sync_list (10,000 notes); bench/kb_compare.sh
// runs the search beside rg -c for the same word.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

// Search as the window's keystrokes reach it: each key's query sent on a
// thread of its own a frame (16 ms) after the one before, without waiting
// for the answers, as the page does; timed from the last key's start to its
// answer, which is what the user waits for. The kept copy is warm from a
// listing first; each round types a word the last round did not end with.
void BM_KbSearchTypedQuickly(benchmark::State& state) {
  auto c = velmor::bench::corpus();
  const std::string words[] = {velmor::bench::kNeedle, "garden"};
  velmor::kb::KbCache cache;
  velmor::kb::kb_list(c.root.string(), velmor::base::FileOps::real(), &cache);
  std::size_t found = 0, round = 0;
  double first_key_ms = 0;
  for (auto _ : state) {
    const std::string& word = words[round++ % std::size(words)];
    std::vector<std::thread> keys;
    std::vector<std::chrono::steady_clock::time_point> started(word.size()), ended(word.size());
    std::vector<std::size_t> sizes(word.size());
    for (std::size_t n = 1; n <= word.size(); ++n) {
      keys.emplace_back([&, n] {
        started[n - 1] = std::chrono::steady_clock::now();
        auto items = velmor::kb::kb_search(c.root.string(), word.substr(0, n), velmor::base::FileOps::real(), &cache);
        sizes[n - 1] = items.size();
        benchmark::DoNotOptimize(velmor::kb::kb_items_json(items));
        ended[n - 1] = std::chrono::steady_clock::now();
      });
      if (n < word.size()) std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    for (auto& k : keys) k.join();
    const double last = std::chrono::duration<double, std::milli>(ended.back() - started.back()).count();
    first_key_ms += std::chrono::duration<double, std::milli>(ended.front() - started.front()).count();
    state.SetIterationTime(last / 1000.0);
    found = sizes.back();
  }
  state.counters["found"] = static_cast<double>(found);
  state.counters["first_key_ms"] = first_key_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_KbSearchTypedQuickly)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);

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
  // "--words N": whole words searched in turn through one kept copy, warm
  // from a listing, N times each, as the panel sends them once typing
  // pauses: each search a new one, none grown from the one before.
  if (argc == 3 && std::string_view(argv[1]) == "--words") {
    const std::string root = velmor::bench::corpus_root().string();
    velmor::kb::KbCache cache;
    velmor::kb::kb_list(root, velmor::base::FileOps::real(), &cache);
    const std::string words[] = {velmor::bench::kNeedle, "garden"};
    std::vector<double> times[2];
    for (int i = 0; i < 2 * std::atoi(argv[2]); ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      velmor::kb::kb_items_json(velmor::kb::kb_search(root, words[i % 2], velmor::base::FileOps::real(), &cache));
      times[i % 2].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    for (int w = 0; w < 2; ++w) {
      std::sort(times[w].begin(), times[w].end());
      if (!times[w].empty()) std::printf("%-12s median %.1f ms of %zu\n", words[w].c_str(), times[w][times[w].size() / 2], times[w].size());
    }
    return 0;
  }
  // "--keys [WORD [N]]": the word typed one key at a time through one kept
  // copy, each key's time printed, to see which keys cost what; then the
  // whole word N more times (a key that changes nothing), for a profile of
  // what every key pays.
  if (argc >= 2 && std::string_view(argv[1]) == "--keys") {
    const std::string root = velmor::bench::corpus_root().string();
    const std::string word = argc >= 3 ? argv[2] : velmor::bench::kNeedle;
    velmor::kb::KbCache cache;
    const auto time = [](auto&& work) {
      const auto t0 = std::chrono::steady_clock::now();
      work();
      return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    };
    std::printf("listing %.1f ms\n", time([&] { velmor::kb::kb_list(root, velmor::base::FileOps::real(), &cache); }));
    for (int round = 0; round < 2; ++round) {
      for (std::size_t n = 1; n <= word.size(); ++n) {
        std::size_t found = 0, bytes = 0;
        const double ms = time([&] {
          auto items = velmor::kb::kb_search(root, word.substr(0, n), velmor::base::FileOps::real(), &cache);
          found = items.size();
          bytes = velmor::kb::kb_items_json(items).bytes.size();
        });
        std::printf("%-12s %8.1f ms  %zu entries, %zu bytes\n", word.substr(0, n).c_str(), ms, found, bytes);
      }
    }
    const int again = argc >= 4 ? std::atoi(argv[3]) : 0;
    std::vector<double> times;
    for (int i = 0; i < again; ++i) {
      times.push_back(time([&] {
        velmor::kb::kb_items_json(velmor::kb::kb_search(root, word, velmor::base::FileOps::real(), &cache));
      }));
    }
    if (!times.empty()) {
      std::sort(times.begin(), times.end());
      std::printf("%s again: median %.1f ms of %d\n", word.c_str(), times[times.size() / 2], again);
    }
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
