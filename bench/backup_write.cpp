// Writing a full backup of a generated knowledge base (bench/kb_corpus.hpp:
// 10,000 notes, about 500 MB), plain and sealed, beside `zip -r -6` over the
// same folder.
//
//   backup_write [benchmark flags]           the Google Benchmark runs
//   backup_write corpus                      makes the corpus if needed and
//                                            prints its folder
//   backup_write write KB TARGET [PASSWORD]  one backup, then one line
//                                            "seconds=S peak_rss_kib=K kb_files=N",
//                                            for bench/backup_compare.sh
//
// The corpus lives where VELMOR_BENCH_CORPUS says (else /tmp); outputs go to
// the system temporary folder (TMPDIR). Put both on tmpfs to measure the
// archive writer rather than the disk.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "backup/full_backup.hpp"
#include "backup/temp_file.hpp"
#include "kb_corpus.hpp"
#include "base/error.hpp"

namespace fs = std::filesystem;
using namespace velmor;

namespace {

constexpr const char* kManifest = "{\n  \"app\": \"velmor\",\n  \"kind\": \"velmor-config-backup\"\n}";
constexpr const char* kPassword = "bench password";

long peak_rss_kib() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// A folder of the run's own for the backups, removed at the end.
backup::TempFile& out_dir() {
  static backup::TempFile dir("bench", fs::temp_directory_path(), base::FileOps::real());
  return dir;
}

void run_backup(benchmark::State& state, const std::optional<std::string>& password) {
  const bench::Corpus kb = bench::corpus();
  const fs::path target = out_dir().path().parent_path() / "velmor-backup-bench.zip";
  std::uint64_t files = 0;
  for (auto _ : state) {
    files =
        backup::write_backup(target.string(), kManifest, kb.root.string(), password, std::nullopt, backup::kIterations,
                             backup::kChunk, out_dir().path().parent_path(), base::FileOps::real())
            .kb_files;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kb.bytes));
  state.counters["kb_files"] = static_cast<double>(files);
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024;
}

void BM_BackupPlain(benchmark::State& state) { run_backup(state, std::nullopt); }
void BM_BackupSealed(benchmark::State& state) { run_backup(state, kPassword); }

// The yardstick: Info-ZIP at the same Deflate level over the same folder.
void BM_Zip6(benchmark::State& state) {
  const bench::Corpus kb = bench::corpus();
  const fs::path target = out_dir().path().parent_path() / "zip6.zip";
  const std::string cmd = "cd '" + kb.root.parent_path().string() + "' && zip -r -6 -q '" + target.string() + "' '" +
                          kb.root.filename().string() + "'";
  for (auto _ : state) {
    fs::remove(target);
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("zip failed (is the zip package installed?)");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kb.bytes));
}

BENCHMARK(BM_BackupPlain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_BackupSealed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Zip6)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int one_backup(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s write KB TARGET [PASSWORD]\n", argv[0]);
    return 2;
  }
  std::optional<std::string> password;
  if (argc > 4) password = argv[4];
  auto start = std::chrono::steady_clock::now();
  backup::BackupWriteResult result;
  try {
    result = backup::write_backup(argv[3], kManifest, std::string(argv[2]), password, std::nullopt, backup::kIterations,
                                  backup::kChunk, out_dir().path().parent_path(), base::FileOps::real());
  } catch (const CommandError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("seconds=%.4f peak_rss_kib=%ld kb_files=%llu\n", took.count(), peak_rss_kib(),
              static_cast<unsigned long long>(result.kb_files));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "corpus") == 0) {
    std::printf("%s\n", bench::corpus().root.c_str());
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "write") == 0) return one_backup(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
