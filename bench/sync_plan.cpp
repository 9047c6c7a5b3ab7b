// The planner over n paths with 1% changed on each side (and the base in
// agreement with the rest): 10k, 100k and 1M paths. Goal: 100k under 100 ms,
// and time growing in line with n (see the reported complexity).
#include <benchmark/benchmark.h>

#include <string>

#include "sync/plan.hpp"

namespace {

using namespace velmor::sync;

struct Sides {
  FileMap local, remote;
  BaseMap base;
};

Sides make_sides(std::size_t n) {
  Sides s;
  for (std::size_t i = 0; i < n; ++i) {
    std::string path = "folder-" + std::to_string(i % 500) + "/01HX5Z8K3M9Q2W4E" + std::to_string(1000000000 + i) + ".md";
    std::string hash = std::to_string(i * 2654435761u) + "d41d8cd98f00b204e980";
    hash.resize(32, '0');
    FileEntry e{path, hash, 1714557600000 + i, 4096};
    s.base[path] = BaseEntry{hash, e.mtime};
    FileEntry l = e, r = e;
    if (i % 100 == 0) l.hash[0] = 'L';  // 1% changed locally
    if (i % 100 == 50) r.hash[0] = 'R';  // 1% changed remotely
    s.local.emplace(path, std::move(l));
    s.remote.emplace(path, std::move(r));
  }
  return s;
}

void BM_PlanSync(benchmark::State& state) {
  const Sides s = make_sides(static_cast<std::size_t>(state.range(0)));
  const TombstoneMap tombstones;
  const HistoryMap history;
  std::size_t actions = 0;
  for (auto _ : state) {
    auto plan = plan_sync(s.local, s.remote, s.base, "Studio 1714000000", tombstones, history);
    actions = plan.size();
    benchmark::DoNotOptimize(plan);
  }
  state.counters["actions"] = static_cast<double>(actions);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PlanSync)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
