// The core's side of a large answer, step by step: from the request reaching
// the command table to the answer's bytes ready for the host, for a 5 MiB and
// a 12 MB note read and for the listing of 100,000 files in 5,000 folders.
// The steps are timed apart (the file read, the UTF-8 check, serialising a
// value tree, the host's check before a hand-over) and then whole, through the
// command table, so a change shows where it saved. The files live in a private
// temporary folder (in /dev/shm when there is one), removed at the end.
//
//   target/release/core_answers [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "base/text_file.hpp"
#include "shell/app.hpp"
#include "shell/bridge.hpp"
#include "shell/command_table.hpp"
#include "shell/executor.hpp"
#include "vault/vault.hpp"

namespace fs = std::filesystem;
using velmor::Answer;
using velmor::Json;

namespace {

// Runs everything at once on the calling thread, so a call's time is the
// command's own work and nothing of a pool's hand-offs.
class InlineExecutor : public velmor::Executor {
 public:
  void post_main(velmor::Job job) override { job(); }
  void spawn_task(velmor::Job job) override { job(); }
  void spawn_blocking(velmor::Job job) override { job(); }
  void spawn_serial(velmor::Job job) override { job(); }
};

class QuietApp : public velmor::App {
 public:
  QuietApp() : App({}) {}
  void emit(std::string_view, const Json&) override {}
  void present_main_window() override {}
};

// Prose lines, as the window bench reads, `bytes` long.
std::string prose(std::size_t bytes) {
  const std::string line = "The river plan for the garden meeting, drafted on a summer day.\n";
  std::string out;
  out.reserve(bytes + line.size());
  while (out.size() < bytes) out += line;
  out.resize(bytes);
  return out;
}

struct Fixture {
  fs::path dir;
  fs::path note_5mib, note_12mb, vault;
  std::string text_5mib, text_12mb;
  velmor::CommandTable table;

  Fixture() {
    std::string base = (fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()).string();
    std::string tmpl = base + "/velmor-core-answers-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir = tmpl;
    note_5mib = dir / "note 5MiB.md";
    note_12mb = dir / "note 12MB.md";
    text_5mib = prose(5u << 20);
    text_12mb = prose(12'000'000);
    std::ofstream(note_5mib, std::ios::binary) << text_5mib;
    std::ofstream(note_12mb, std::ios::binary) << text_12mb;
    vault = dir / "vault";
    const char* kinds[] = {".md", ".png", ".txt", ".pdf"};
    for (int t = 0; t < 50; ++t) {
      for (int s = 0; s < 100; ++s) {
        fs::path folder = vault / ("Area " + std::to_string(t)) / ("topic-" + std::to_string(s));
        fs::create_directories(folder);
        for (int f = 0; f < 20; ++f) std::ofstream(folder / ("Note " + std::to_string(f) + kinds[f % 4])) << "x";
      }
    }
    velmor::vault::register_commands(table);
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

Answer call(const char* command, const fs::path& path) {
  static QuietApp app;
  static InlineExecutor exec;
  std::optional<Answer> answer;
  fixture().table.dispatch(app, exec, command, velmor::Payload::json(Json{{"path", path.string()}}),
                           [&](Answer a) { answer = std::move(a); });
  if (!answer || !answer->ok) std::abort();
  return std::move(*answer);
}

const fs::path& note(const benchmark::State& state) {
  return state.range(0) == 5 ? fixture().note_5mib : fixture().note_12mb;
}
const std::string& text(const benchmark::State& state) {
  return state.range(0) == 5 ? fixture().text_5mib : fixture().text_12mb;
}
void name_size(benchmark::internal::Benchmark* b) {
  b->ArgName("MB")->Arg(5)->Arg(12)->Unit(benchmark::kMillisecond)->UseRealTime();
}

// The file's bytes into a fresh buffer.
void BM_NoteFileRead(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(velmor::base::read_file(note(state), velmor::base::FileOps::real()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text(state).size()));
}
BENCHMARK(BM_NoteFileRead)->Apply(name_size);

void BM_NoteUtf8Check(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(velmor::base::is_valid_utf8(text(state)));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text(state).size()));
}
BENCHMARK(BM_NoteUtf8Check)->Apply(name_size);

// The note's body: read, the binary probe, the UTF-8 check.
void BM_NoteReadText(benchmark::State& state) {
  const std::string path = note(state).string();
  for (auto _ : state) benchmark::DoNotOptimize(velmor::base::read_text_file(path, velmor::base::FileOps::real()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text(state).size()));
}
BENCHMARK(BM_NoteReadText)->Apply(name_size);

// A string value serialised by the library's dump: a fresh string that grows as it is written.
void BM_NoteValueDump(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Json value(text(state));
    state.ResumeTiming();
    benchmark::DoNotOptimize(value.dump());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text(state).size()));
}
BENCHMARK(BM_NoteValueDump)->Apply(name_size);

// The whole command: the request's arguments to the answer's bytes.
void BM_NoteAnswer(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(call("read_text_file", note(state)));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text(state).size()));
}
BENCHMARK(BM_NoteAnswer)->Apply(name_size);

// What the host asks of an answer before it hands it over in one piece.
void BM_NoteHandOverCheck(benchmark::State& state) {
  const Answer answer = call("read_text_file", note(state));
  for (auto _ : state) benchmark::DoNotOptimize(velmor::bridge::hand_over_answer(true, "call", answer.text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer.text.size()));
}
BENCHMARK(BM_NoteHandOverCheck)->Apply(name_size);

// The listing's value tree serialised by the library's dump, as a reference
// for what writing a tree costs.
void BM_ListingTreeDump(benchmark::State& state) {
  const Json tree = Json::parse(call("vault_list_files", fixture().vault).text);
  for (auto _ : state) benchmark::DoNotOptimize(tree.dump());
}
BENCHMARK(BM_ListingTreeDump)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListingAnswer(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) bytes = call("vault_list_files", fixture().vault).text.size();
  state.counters["answer_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_ListingAnswer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListingHandOverCheck(benchmark::State& state) {
  const Answer answer = call("vault_list_files", fixture().vault);
  for (auto _ : state) benchmark::DoNotOptimize(velmor::bridge::hand_over_answer(true, "call", answer.text));
}
BENCHMARK(BM_ListingHandOverCheck)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
