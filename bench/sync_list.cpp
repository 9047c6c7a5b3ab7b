// Listing a folder with a content hash per file, the first step of every sync
// run. The corpus is 10,000 notes of 50 KiB (about 500 MB); bench/kb_compare.sh
// runs it beside find | xargs md5sum on the same folder, and
// bench/hash_cache_compare.sh runs the cached listing beside the cold one and
// beside find.
//
// Two benchmarks: the listing that reads every file (what a listing without
// a cache, or the first with an empty one, costs) and the listing of the same
// unchanged notes with a filled hash cache. The ratio of the two is printed
// after them.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>
#include <thread>

#include "bench/kb_corpus.hpp"
#include "hashcache/hash_cache.hpp"
#include "sync/local_provider.hpp"

namespace {

namespace fs = std::filesystem;

// A hash is reused only for a file quiet for a while before it was read; a
// corpus made a moment ago has to age that long before a cache can fill.
void wait_until_settled(const fs::path& root) {
  struct stat st;
  for (const auto& e : fs::directory_iterator(root)) {
    if (!e.path().filename().string().starts_with(".complete-") || ::stat(e.path().c_str(), &st) != 0) continue;
    const auto made = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_ctim.tv_sec) +
                                                            std::chrono::nanoseconds(st.st_ctim.tv_nsec));
    const auto ready = made + std::chrono::nanoseconds(velmor::hashcache::kSettleNs) + std::chrono::milliseconds(100);
    if (auto now = std::chrono::system_clock::now(); now < ready) std::this_thread::sleep_for(ready - now);
  }
}

// A cache folder of the benchmark's own, removed at the end.
struct CacheFolder {
  fs::path path;
  CacheFolder() {
    std::string tmpl = (fs::temp_directory_path() / "velmor-hash-cache-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
  }
  ~CacheFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

void BM_LocalListingWithHashes(benchmark::State& state) {
  auto c = velmor::bench::corpus();
  velmor::sync::LocalFolderProvider provider(c.root, velmor::base::FileOps::real());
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

void BM_LocalListingWithHashesCached(benchmark::State& state) {
  auto c = velmor::bench::corpus();
  wait_until_settled(c.root);
  CacheFolder folder;
  velmor::sync::LocalFolderProvider provider(c.root, velmor::base::FileOps::real());
  provider.with_hash_cache(std::make_shared<velmor::hashcache::HashCache>(folder.path, velmor::base::FileOps::real()));
  provider.list();  // fills the cache
  std::size_t listed = 0;
  for (auto _ : state) {
    auto entries = provider.list();
    listed = entries.size();
    benchmark::DoNotOptimize(entries);
  }
  state.counters["files"] = static_cast<double>(listed);
}
BENCHMARK(BM_LocalListingWithHashesCached)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.5);

// The console's table, and each benchmark's time kept for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      // With repetitions, the median stands for the benchmark.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      ms[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
  }
  std::map<std::string, double> ms;
};

}  // namespace

// "--once": one listing as a whole process, which bench/kb_compare.sh times
// beside the whole processes of the tools it is compared with; with
// "--cache DIR" the listing uses (and fills) the hash cache kept in DIR.
// Else the benchmarks, and the cached listing's time over the cold one's.
int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "--once") {
    velmor::sync::LocalFolderProvider provider(velmor::bench::corpus_root(), velmor::base::FileOps::real());
    if (argc == 4 && std::string_view(argv[2]) == "--cache") {
      provider.with_hash_cache(std::make_shared<velmor::hashcache::HashCache>(argv[3], velmor::base::FileOps::real()));
    } else if (argc != 2) {
      std::fprintf(stderr, "usage: sync_list [--once [--cache DIR]]\n");
      return 2;
    }
    std::printf("%zu files\n", provider.list().size());
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  auto cold = reporter.ms.find("BM_LocalListingWithHashes");
  auto warm = reporter.ms.find("BM_LocalListingWithHashesCached");
  if (cold != reporter.ms.end() && warm != reporter.ms.end() && cold->second > 0) {
    std::printf("unchanged notes, cached %.2f ms / read %.2f ms = ratio %.3f (goal <= 0.1)\n", warm->second,
                cold->second, warm->second / cold->second);
  }
  return 0;
}
