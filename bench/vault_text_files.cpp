// Reading and crash-safely saving a 50 MB note, beside `cat` and `cp` +
// `sync` of the same file (goal: within 2x). The note lives in the system
// temporary folder (TMPDIR); bench/vault_compare.sh runs this program.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "base/text_file.hpp"
#include "bench/vault_compare.hpp"
#include "vault/vault.hpp"

namespace fs = std::filesystem;

namespace {

// 50u << 20 is 52,428,800 bytes. The text ends slightly longer, because it is built from whole
// lines.
constexpr std::size_t kNoteBytes = 50u << 20;

struct Files {
  fs::path dir;
  fs::path note;     // read and overwritten by us
  fs::path copy;     // overwritten by cp
  std::string text;  // what both write
};

// The set-up runs once, on the first call. Each bench calls this before its timed loop, so
// building and writing the note is not measured.
const Files& files() {
  static const Files f = [] {
    Files out;
    out.dir = fs::temp_directory_path() / "velmor-bench-vault-text";
    fs::create_directories(out.dir);
    out.note = out.dir / "big note.md";
    out.copy = out.dir / "copy.md";
    // 55 bytes in UTF-8, the dash taking three. 953,251 copies reach 52,428,805 bytes, and the one
    // extra line in the reserve covers that overshoot without growing the string.
    const std::string line = "A line of a long note, with some words and \xE2\x80\x94 a dash.\n";
    out.text.reserve(kNoteBytes + line.size());
    while (out.text.size() < kNoteBytes) out.text += line;
    std::ofstream(out.note, std::ios::binary) << out.text;
    return out;
  }();
  return f;
}

// The note's name holds a space, at which the shell would split an unquoted path.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

void BM_ReadTextFile(benchmark::State& state) {
  const Files& f = files();
  for (auto _ : state) benchmark::DoNotOptimize(velmor::base::read_text_file(f.note.string(), velmor::base::FileOps::real()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
}
BENCHMARK(BM_ReadTextFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Cat(benchmark::State& state) {
  const Files& f = files();
  const std::string command = "cat " + quoted(f.note);
  for (auto _ : state) velmor::bench::run_shell(command);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
}
// Real time, because the reading is done by a child process whose CPU time is not this program's.
BENCHMARK(BM_Cat)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteTextFile(benchmark::State& state) {
  const Files& f = files();
  for (auto _ : state) {
    // Saves the same text the note already holds, so the read benches see equal content whichever
    // bench ran before.
    velmor::vault::write_text_file(f.note.string(), f.text, true, std::nullopt, std::nullopt, std::nullopt,
                                   velmor::base::FileOps::real());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
}
BENCHMARK(BM_WriteTextFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CpSync(benchmark::State& state) {
  const Files& f = files();
  // With a file argument, sync flushes that file rather than everything, and && runs it only after
  // cp succeeded.
  const std::string command = "cp " + quoted(f.note) + " " + quoted(f.copy) + " && sync " + quoted(f.copy);
  for (auto _ : state) velmor::bench::run_shell(command);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
}
BENCHMARK(BM_CpSync)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The benches are paired by name as strings, so renaming a bench function means changing its entry
// here too.
int main(int argc, char** argv) {
  return velmor::bench::run_and_compare(
      argc, argv, {{"BM_ReadTextFile", "BM_Cat", 2.0}, {"BM_WriteTextFile", "BM_CpSync", 2.0}});
}
