// A Drive sync of the knowledge base against the fake Google server: the
// generated corpus of bench/kb_corpus.hpp (10,000 notes in 100 folders) in
// "velmor/kb" on the fake and in a local folder, the base from one untimed
// run, then every request answered 30 ms late, as a distant server would.
//
// Each row prints the requests it sent beside the fewest it could send (its
// floor), their ratio and the wall time; the goal is 1.2 times the floor in
// every row. Beside them, as a peer outside the goal, the same tree listed
// one folder at a time: a request per folder, 101 here.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/kb_corpus.hpp"
#include "drive/folders.hpp"
#include "drive/provider.hpp"
#include "hashcache/app_cache.hpp"
#include "shell/app.hpp"
#include "support/fake_google/fake_google.hpp"
#include "sync/runs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmor;

constexpr const char* kFolder = "velmor/kb";
constexpr std::chrono::milliseconds kLatency{30};

class BenchApp : public App {
 public:
  using App::App;
  void emit(std::string_view, const Json&) override {}
  void present_main_window() override {}
};

struct TempFolder {
  fs::path path;
  TempFolder() {
    std::string tmpl = (fs::temp_directory_path() / "velmor-drive-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Row {
  const char* name;
  std::size_t requests;
  std::size_t floor;
  double wall;
  bool peer = false;  // shown beside the others, outside the goal
};

}  // namespace

int main() {
  const bench::Corpus corpus_info = bench::corpus();
  const fs::path corpus = corpus_info.root;
  const std::size_t notes = corpus_info.notes;
  TempFolder work;
  const fs::path local = work.path / "local";
  const fs::path config = work.path / "config";
  fs::create_directories(config / "sync");

  // The same notes on both sides: the local folder of links to the corpus,
  // the fake's folder of copies.
  fake::FakeGoogle google;
  const std::string kb = google.folder_path(kFolder);
  std::map<std::string, std::string> folders;
  std::size_t items = 0;
  for (const auto& e : fs::recursive_directory_iterator(corpus)) {
    if (!e.is_regular_file() || e.path().extension() != ".md") continue;
    const fs::path rel = fs::relative(e.path(), corpus);
    const std::string dir = rel.parent_path().generic_string();
    auto [at, fresh] = folders.try_emplace(dir);
    if (fresh) {
      at->second = google.add_folder(kb, dir);
      ++items;
    }
    google.add_file(at->second, rel.filename().string(), slurp(e.path()));
    ++items;
    fs::create_directories(local / dir);
    std::error_code ec;
    fs::create_hard_link(e.path(), local / rel, ec);
    if (ec) fs::copy_file(e.path(), local / rel);
  }

  AppPaths paths;
  paths.identifier = "app.velmor.bench";
  paths.config_dir = config;
  paths.cache_dir = work.path / "cache";
  BenchApp app(paths);
  const fs::path cursor = config / "sync" / "drive-changes-token";
  auto cache = hashcache::app_hash_cache(app, base::FileOps::real());

  // One run as the Drive sync command makes it: the folder path looked up,
  // then the engine over the local folder and the Drive provider.
  auto run = [&]() {
    const drive::Session session = drive::Session::make(google.endpoints(), fake::kToken);
    const std::string root = drive::ensure_folder_path(session, kFolder);
    sync::LocalFolderProvider here(local, base::FileOps::real());
    here.with_hash_cache(cache);
    drive::DriveProvider there(session, root, cursor, base::FileOps::real());
    const sync::RunOutcome out = sync::sync_providers(app, local.string(), std::string("drive:") + kFolder, here, there,
                                                      sync::run_tag("Bench", sync::Clock::real().now_ms()), {},
                                                      base::FileOps::real());
    if (!out.ok()) {
      std::fprintf(stderr, "drive_sync: the run failed: %s\n", out.error.c_str());
      std::exit(1);
    }
    const sync::SyncReport& r = *out.report;
    if (r.uploaded + r.downloaded + r.deleted_local + r.deleted_remote + r.conflicts != 0) {
      std::fprintf(stderr, "drive_sync: the sides differ after the base run\n");
      std::exit(1);
    }
  };
  run();  // the base, untimed and without latency

  google.set_latency(kLatency);
  const std::size_t look_ups = 2;  // "velmor", then "kb"
  const std::size_t pages = (items + 1 + 999) / 1000;  // every item below velmor/kb, the 100 folders included
  std::vector<Row> rows;
  auto measure = [&](const char* name, std::size_t floor, const std::function<void()>& body, bool peer = false) {
    google.clear_requests();
    const auto t0 = std::chrono::steady_clock::now();
    body();
    rows.push_back(Row{name, google.request_count(), floor, seconds_since(t0), peer});
  };

  measure("list()", pages, [&] {
    drive::DriveProvider there(drive::Session::make(google.endpoints(), fake::kToken), kb, std::nullopt,
                               base::FileOps::real());
    (void)there.list();
  });
  measure(
      "peer: one listing per folder", pages,
      [&] {
        drive::DriveProvider there(drive::Session::make(google.endpoints(), fake::kToken), kb, std::nullopt,
                                   base::FileOps::real());
        for (const auto& [dir, id] : folders) (void)there.list_folder(id);
        (void)there.list_folder(kb);
      },
      true);
  measure("no-change run, no stored cursor", pages + look_ups + 1, [&] {
    fs::remove(cursor);
    run();
  });
  measure("no-change run, unchanged cursor", look_ups + 1, run);

  std::ifstream loadavg("/proc/loadavg");
  std::string load;
  std::getline(loadavg, load);
  std::printf("Drive sync of %zu notes (%zu items below %s), %lld ms per request; load average %s\n", notes, items,
              kFolder, static_cast<long long>(kLatency.count()), load.c_str());
  std::printf("%-34s %9s %6s %6s %9s\n", "row", "requests", "floor", "ratio", "wall");
  bool met = true;
  for (const Row& r : rows) {
    const double ratio = static_cast<double>(r.requests) / static_cast<double>(r.floor);
    met = met && (r.peer || ratio <= 1.2);
    std::printf("%-34s %9zu %6zu %6.2f %7.2f s\n", r.name, r.requests, r.floor, ratio, r.wall);
  }
  std::printf("goal: within 1.2x of the floor in every row: %s\n", met ? "met" : "missed");
  return met ? 0 : 1;
}
