// The phone's folder listing of 2,000 notes (200 MB), which reads every note
// through to decide whether it is a plan, beside `cat` of the same notes
// (goal: within 1.5x). The peak resident size is reported beside each run:
// it must stay flat, whatever the notes' size. bench/mobile_compare.sh runs
// this program; the notes live in the system temporary folder (TMPDIR).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>

#include "base/file_ops.hpp"
#include "bench/vault_compare.hpp"
#include "trash/workspace.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int kNotes = 2000;
constexpr std::size_t kNoteBytes = 100u << 10;

const fs::path& folder() {
  static const fs::path dir = [] {
    fs::path out = fs::temp_directory_path() / "velmor-bench-mobile-list";
    fs::create_directories(out);
    const std::string line = "A line of a long note, with some words and \xE0\xB8\x81\xE0\xB8\x82 Thai.\n";
    std::string text;
    while (text.size() < kNoteBytes) text += line;
    for (int i = 0; i < kNotes; ++i) {
      // Every tenth note is a plan, its fence at the end: the whole note is read either way.
      std::ofstream(out / ("note-" + std::to_string(i) + ".md"), std::ios::binary)
          << text << (i % 10 == 0 ? "```velmor-plan\n```\n" : "");
    }
    return out;
  }();
  return dir;
}

double peak_mb() {
  struct rusage u {};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_MobileListDir(benchmark::State& state) {
  const std::string dir = folder().string();
  const double before = peak_mb();
  for (auto _ : state) {
    auto entries = velmor::trash::mobile_list_dir(dir, velmor::base::FileOps::real());
    if (entries.size() != kNotes) state.SkipWithError("the listing lost notes");
    benchmark::DoNotOptimize(entries);
  }
  state.counters["peak_growth_MB"] = peak_mb() - before;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kNotes * static_cast<std::int64_t>(kNoteBytes));
}
BENCHMARK(BM_MobileListDir)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CatNotes(benchmark::State& state) {
  const std::string command = "cd '" + folder().string() + "' && cat -- *.md > /dev/null";
  for (auto _ : state) velmor::bench::run_shell(command);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kNotes * static_cast<std::int64_t>(kNoteBytes));
}
BENCHMARK(BM_CatNotes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return velmor::bench::run_and_compare(argc, argv, {{"BM_MobileListDir", "BM_CatNotes", 1.5}});
}
