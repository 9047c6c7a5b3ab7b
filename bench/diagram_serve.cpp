// Serving the diagram editor's files from its archive in memory: the median
// time per request for the entries the editor's first page load asks for,
// beside reading the same entries from an unpacked copy on disk (the peer).
//
//   target/release/diagram_serve [--benchmark_filter=...]
//
// Needs resources/drawio-editor.zip (scripts/drawio-editor.py builds it) and
// `unzip`.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file_ops.hpp"
#include "base/files.hpp"
#include "diagram_editor/scheme.hpp"

namespace fs = std::filesystem;
using velmor::diagram_editor::Editor;

namespace {

const fs::path kArchive = fs::path(VELMOR_SOURCE_DIR) / "resources" / "drawio-editor.zip";

// What the editor's index page loads first, largest to smallest.
const std::vector<std::string> kEntries = {
    "js/app.min.js", "js/extensions.min.js", "styles/grapheditor.css", "resources/dia.txt", "index.html",
    "images/spin.gif", "img/lib/active_directory/user.svg",
};

Editor& editor() {
  static Editor e([] { return std::optional<fs::path>(kArchive); });
  return e;
}

const fs::path& unpacked() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / "velmor-bench-drawio";
    if (!fs::exists(d / "index.html")) {
      fs::create_directories(d);
      const std::string cmd = "unzip -q -o '" + kArchive.string() + "' -d '" + d.string() + "'";
      if (std::system(cmd.c_str()) != 0) std::abort();
    }
    return d;
  }();
  return dir;
}

void BM_ServeFromArchive(benchmark::State& state) {
  const std::string path = "/" + kEntries[static_cast<std::size_t>(state.range(0))];
  editor().serve_path("/");  // the one load of the archive stays out of the timing
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto r = editor().serve_path(path);
    if (r.status != 200) state.SkipWithError("not served");
    bytes = r.body.size();
    benchmark::DoNotOptimize(r);
  }
  state.SetLabel(kEntries[static_cast<std::size_t>(state.range(0))] + " " + std::to_string(bytes) + " B");
}

void BM_ReadUnpackedPeer(benchmark::State& state) {
  const fs::path file = unpacked() / kEntries[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) {
    auto text = velmor::base::read_file(file, velmor::base::FileOps::real());
    benchmark::DoNotOptimize(text);
  }
  state.SetLabel(kEntries[static_cast<std::size_t>(state.range(0))]);
}

void BM_LoadArchiveOnce(benchmark::State& state) {
  for (auto _ : state) {
    Editor fresh([] { return std::optional<fs::path>(kArchive); });
    benchmark::DoNotOptimize(fresh.serve_path("/index.html"));
  }
}

}  // namespace

BENCHMARK(BM_ServeFromArchive)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadUnpackedPeer)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadArchiveOnce)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
