// One sync run of two folders, made as sync_folders makes it: the same
// providers (removals to the trash), the command's defaults (3 copies at
// once, no mass deletion, no restore), the real clock with the lock's wait,
// through sync_providers with its registry, install id and diagnostics log.
//
//   sync_run LOCAL REMOTE CONFIG   one run; prints "took list lock exec" (ms)
//                                  from the run's diagnostics line
//   sync_run --corpus              makes the generated corpus, prints its folder
//   sync_run --edit ROOT N         rewrites the first N notes under ROOT
//
// Exits 1 when the run fails, with the error on stderr.
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>

#include "bench/kb_corpus.hpp"
#include "shell/app.hpp"
#include "sync/remover.hpp"
#include "sync/runs.hpp"

namespace {

class BenchApp : public velmor::App {
 public:
  using App::App;
  void emit(std::string_view, const velmor::Json&) override {}
  void present_main_window() override {}
};

// The numbers of the last line of the log ("fast" runs have no lock or exec).
void print_times(const velmor::App& app) {
  std::string log = velmor::sync::read_diag(app, velmor::base::FileOps::real());
  if (!log.empty() && log.back() == '\n') log.pop_back();
  const std::size_t nl = log.rfind('\n');
  const std::string line = nl == std::string::npos ? log : log.substr(nl + 1);
  auto field = [&](const char* name) {
    std::smatch m;
    const std::regex re(std::string(" ") + name + "=(\\d+)");
    return std::regex_search(line, m, re) ? m[1].str() : std::string("0");
  };
  std::printf("%s %s %s %s\n", field("took").c_str(), field("list").c_str(), field("lock").c_str(),
              field("exec").c_str());
}

int edit(const std::filesystem::path& root, int n) {
  int done = 0;
  for (int i = 0; done < n; ++i) {
    const auto path = root / ("folder-" + std::to_string(i % 100)) / ("note-" + std::to_string(i) + ".md");
    if (!std::filesystem::exists(path)) return 1;
    std::ofstream(path, std::ios::app | std::ios::binary) << "\nEdited for the benchmark.\n";
    ++done;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--corpus") == 0) {
    std::printf("%s\n", velmor::bench::corpus_root().c_str());
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "--edit") == 0) return edit(argv[2], std::atoi(argv[3]));
  if (argc != 4) {
    std::fprintf(stderr, "usage: sync_run LOCAL REMOTE CONFIG | --corpus | --edit ROOT N\n");
    return 2;
  }
  velmor::AppPaths paths;
  paths.identifier = "app.velmor.bench";
  paths.config_dir = argv[3];
  paths.data_dir = std::filesystem::path(argv[3]) / "data";
  BenchApp app(paths);

  velmor::sync::FolderSyncRequest request;
  request.module = "kb";
  request.local_root = argv[1];
  request.remote_root = argv[2];
  request.device = "Bench";
  velmor::sync::RunOutcome outcome = velmor::sync::run_folder_sync(app, request);
  if (!outcome.ok()) {
    std::fprintf(stderr, "%s\n", outcome.error.c_str());
    return 1;
  }
  print_times(app);
  return 0;
}
