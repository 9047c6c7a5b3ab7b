// Sealing and opening throughput of the backup container, and the fixed cost
// of its key derivation.
//
//   seal_container [benchmark flags]        the Google Benchmark runs
//   seal_container seal PLAIN SEALED [ITERATIONS]
//   seal_container open SEALED PLAIN
//                                           one operation, then one line
//                                           "seconds=S peak_rss_kib=K", for
//                                           bench/seal_compare.sh
//
// Inputs live in the system temporary folder (TMPDIR); put it on tmpfs to
// measure the cipher rather than the disk.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "backup/container.hpp"
#include "backup/temp_file.hpp"
#include "crypto/primitives.hpp"
#include "base/error.hpp"

namespace fs = std::filesystem;
using namespace velmor;

namespace {

constexpr const char* kPassword = "bench password";
constexpr std::uint64_t kChunk = 1048576;
// Few rounds, so the stream is what is measured; BM_DeriveKey prices the rest.
constexpr std::uint32_t kStreamIterations = 1000;

long peak_rss_kib() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// One folder for the run's inputs, made on first use.
struct Inputs {
  backup::TempFile dir{"bench", fs::temp_directory_path(), base::FileOps::real()};
  std::map<std::int64_t, fs::path> plain, sealed;

  const fs::path& plain_of(std::int64_t mib) {
    auto& p = plain[mib];
    if (p.empty()) {
      p = dir.path().parent_path() / ("plain-" + std::to_string(mib));
      std::ofstream out(p, std::ios::binary);
      std::vector<char> block(1 << 20);
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 2654435761u >> 24);
      for (std::int64_t i = 0; i < mib; ++i) {
        block[0] = static_cast<char>(i);
        out.write(block.data(), block.size());
      }
    }
    return p;
  }
  const fs::path& sealed_of(std::int64_t mib) {
    auto& s = sealed[mib];
    if (s.empty()) {
      s = dir.path().parent_path() / ("sealed-" + std::to_string(mib));
      backup::encrypt_file(plain_of(mib), s, kPassword, kStreamIterations, kChunk, crypto::system_random(),
                           base::FileOps::real());
    }
    return s;
  }
};

Inputs& inputs() {
  static Inputs in;
  return in;
}

void BM_Seal(benchmark::State& state) {
  const std::int64_t mib = state.range(0);
  const fs::path& plain = inputs().plain_of(mib);
  fs::path out = inputs().dir.path().parent_path() / "out.velmor";
  for (auto _ : state)
    backup::encrypt_file(plain, out, kPassword, kStreamIterations, kChunk, crypto::system_random(),
                         base::FileOps::real());
  state.SetBytesProcessed(state.iterations() * mib * 1048576);
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024;
}

void BM_Open(benchmark::State& state) {
  const std::int64_t mib = state.range(0);
  const fs::path& sealed = inputs().sealed_of(mib);
  fs::path out = inputs().dir.path().parent_path() / "out.plain";
  for (auto _ : state) backup::decrypt_file(sealed, kPassword, out, base::FileOps::real());
  state.SetBytesProcessed(state.iterations() * mib * 1048576);
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024;
}

void BM_DeriveKey(benchmark::State& state) {
  std::uint8_t salt[16] = {};
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto::derive_key(kPassword, salt, static_cast<std::uint32_t>(state.range(0))));
  }
}

// 16 MiB then 256 MiB: the peak stays where the small file put it.
BENCHMARK(BM_Seal)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Open)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeriveKey)->Arg(600000)->Unit(benchmark::kMillisecond);

int one_operation(int argc, char** argv) {
  std::string op = argv[1];
  if (argc < 4 || (op != "seal" && op != "open")) {
    std::fprintf(stderr, "usage: %s seal PLAIN SEALED [ITERATIONS] | open SEALED PLAIN\n", argv[0]);
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  try {
    if (op == "seal") {
      std::uint32_t iterations = argc > 4 ? static_cast<std::uint32_t>(std::stoul(argv[4])) : kStreamIterations;
      backup::encrypt_file(argv[2], argv[3], kPassword, iterations, kChunk, crypto::system_random(),
                           base::FileOps::real());
    } else {
      backup::decrypt_file(argv[2], kPassword, argv[3], base::FileOps::real());
    }
  } catch (const CommandError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("seconds=%.4f peak_rss_kib=%ld\n", took.count(), peak_rss_kib());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "seal") == 0 || std::strcmp(argv[1], "open") == 0)) {
    return one_operation(argc, argv);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
