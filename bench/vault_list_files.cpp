// Listing a large vault: vault_list_files over 100,000 files in 5,000 folders,
// beside `find DIR -printf '%y %p\n' | sort` on the same tree (goal: no
// slower). The tree is made in the system temporary folder (TMPDIR), once:
// a later run there takes it again. bench/vault_compare.sh runs this program
// with a private TMPDIR of its own, removed at the end.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "bench/vault_compare.hpp"
#include "vault/vault.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int kTop = 50, kSub = 100, kFilesPerFolder = 20;  // 5,000 folders, 100,000 files

const fs::path& tree() {
  static const fs::path root = [] {
    fs::path r = fs::temp_directory_path() / "velmor-bench-vault-tree";
    if (fs::exists(r / ".complete")) return r;
    fs::remove_all(r);
    const char* kinds[] = {".md", ".png", ".txt", ".pdf"};
    for (int t = 0; t < kTop; ++t) {
      for (int s = 0; s < kSub; ++s) {
        fs::path folder = r / ("Area " + std::to_string(t)) / ("topic-" + std::to_string(s));
        fs::create_directories(folder);
        for (int f = 0; f < kFilesPerFolder; ++f) {
          std::ofstream(folder / ("Note " + std::to_string(f) + kinds[f % 4])) << "x";
        }
      }
    }
    std::ofstream(r / ".complete") << "";
    return r;
  }();
  return root;
}

void BM_VaultListFiles(benchmark::State& state) {
  const std::string root = tree().string();
  for (auto _ : state) benchmark::DoNotOptimize(velmor::vault::vault_list_files(root, velmor::base::FileOps::real()));
}
BENCHMARK(BM_VaultListFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.5);

// The answer as the page receives it: the listing is written as JSON text
// while it is walked, so this is the walk itself.
void BM_VaultListFilesAnswer(benchmark::State& state) {
  const std::string root = tree().string();
  for (auto _ : state)
    benchmark::DoNotOptimize(velmor::vault::vault_list_files(root, velmor::base::FileOps::real()).bytes);
}
BENCHMARK(BM_VaultListFilesAnswer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.5);

void BM_FindSort(benchmark::State& state) {
  const std::string command = "find '" + tree().string() + "' -printf '%y %p\\n' | LC_ALL=C sort";
  for (auto _ : state) velmor::bench::run_shell(command);
}
BENCHMARK(BM_FindSort)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.5);

}  // namespace

int main(int argc, char** argv) {
  return velmor::bench::run_and_compare(argc, argv,
                                        {{"BM_VaultListFiles", "BM_FindSort", 1.0},
                                         {"BM_VaultListFilesAnswer", "BM_FindSort", 1.0}});
}
