// The sync executor's copies and its remote re-check.
//   sync_exec --copy N DEST   lists the 10,000-note corpus and uploads all of
//                             it into the empty folder DEST with N copy
//                             threads; prints "list_ms exec_ms"
//   sync_exec --recheck DIR   100 uploads over existing remote files, with
//                             the re-check that reads each remote file before
//                             it is overwritten and with that read answered
//                             from memory; prints both medians and the cost
// bench/sync_exec_compare.sh runs --copy beside rsync -a --fsync.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bench/kb_corpus.hpp"
#include "sync/executor.hpp"

namespace fs = std::filesystem;
using namespace velmor;

namespace {

using Ms = std::chrono::duration<double, std::milli>;

struct RunState {
  sync::FileMap lmap, rmap, updated;
  sync::BaseMap base;
  sync::TombstoneMap tombstones;
  sync::HistoryMap history;
  std::set<std::string> completed;
  sync::SyncReport report;
};

double upload_all(sync::LocalFolderProvider& local, sync::SyncProvider& remote, RunState& s, unsigned parallel) {
  sync::ExecContext ctx{.local_map = s.lmap,
                        .remote_map = s.rmap,
                        .local = local,
                        .remote = remote,
                        .report = s.report,
                        .next_base = s.base,
                        .tombstones = s.tombstones,
                        .updated_remote = s.updated,
                        .history = s.history,
                        .completed = s.completed};
  for (const auto& [path, e] : s.lmap) ctx.transfers.push_back(sync::SyncAction::upload(path));
  ctx.parallel = parallel;
  ctx.run_tag = "Bench 1";
  const auto t0 = std::chrono::steady_clock::now();
  sync::run_sync_core(ctx);
  return Ms(std::chrono::steady_clock::now() - t0).count();
}

sync::FileMap as_map(std::vector<sync::FileEntry> listing) {
  std::vector<std::string> warnings;
  return sync::to_map_dedup(std::move(listing), "local", warnings);
}

int copy(unsigned parallel, const fs::path& dest) {
  sync::LocalFolderProvider local(bench::corpus_root(), base::FileOps::real());
  sync::LocalFolderProvider remote(dest, base::FileOps::real());
  RunState s;
  const auto t0 = std::chrono::steady_clock::now();
  s.lmap = as_map(local.list());
  const double list_ms = Ms(std::chrono::steady_clock::now() - t0).count();
  const double exec_ms = upload_all(local, remote, s, parallel);
  if (s.report.uploaded != s.lmap.size()) {
    std::fprintf(stderr, "uploaded %llu of %zu\n", static_cast<unsigned long long>(s.report.uploaded), s.lmap.size());
    return 1;
  }
  std::printf("%.1f %.1f\n", list_ms, exec_ms);
  return 0;
}

// The remote folder with its re-check read answered from memory: what the
// uploads cost without it.
struct Unchecked : sync::LocalFolderProvider {
  using LocalFolderProvider::LocalFolderProvider;
  std::map<std::string, sync::Bytes> known;
  std::optional<sync::Bytes> read_opt(const std::string& rel) override {
    auto it = known.find(rel);
    if (it == known.end()) return std::nullopt;
    return it->second;
  }
};

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

int recheck(const fs::path& dir) {
  constexpr int kFiles = 100, kRounds = 41;
  const std::string filler(50 * 1024, 'x');
  for (int i = 0; i < kFiles; ++i) write_file(dir / "local" / ("n" + std::to_string(i) + ".md"), "new " + std::to_string(i) + filler);
  auto reset_remote = [&] {
    for (int i = 0; i < kFiles; ++i) write_file(dir / "remote" / ("n" + std::to_string(i) + ".md"), "old " + std::to_string(i) + filler);
  };
  sync::LocalFolderProvider local(dir / "local", base::FileOps::real());
  const sync::FileMap lmap = as_map(local.list());
  std::vector<double> with, without;
  for (int round = 0; round < kRounds; ++round) {
    // Alternating which goes first, so neither always meets the disk still
    // flushing the other's writes.
    for (bool first : {true, false}) {
      const bool checked = (round % 2 == 0) == first;
      reset_remote();
      sync::LocalFolderProvider plain(dir / "remote", base::FileOps::real());
      Unchecked unchecked(dir / "remote", base::FileOps::real());
      RunState s;
      s.lmap = lmap;
      s.rmap = as_map(plain.list());
      for (const auto& [path, e] : s.rmap) unchecked.known[path] = plain.read(path);
      const double ms = checked ? upload_all(local, plain, s, 3) : upload_all(local, unchecked, s, 3);
      (checked ? with : without).push_back(ms);
      if (s.report.uploaded != kFiles) {
        std::fprintf(stderr, "uploaded %llu of %d\n", static_cast<unsigned long long>(s.report.uploaded), kFiles);
        return 1;
      }
    }
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double a = median(with), b = median(without);
  // The re-check's own reads, alone: the figure the disk's flush times above
  // can hide in their noise.
  std::vector<double> alone;
  sync::LocalFolderProvider plain(dir / "remote", base::FileOps::real());
  for (int round = 0; round < kRounds; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kFiles; ++i) (void)sync::remote_hash_now(plain, "n" + std::to_string(i) + ".md");
    alone.push_back(Ms(std::chrono::steady_clock::now() - t0).count());
  }
  const double r = median(alone);
  std::printf("the 100 re-check reads alone, one thread: %.1f ms (%.1f%% of the uploads without them)\n", r,
              r / b * 100.0);
  std::printf("100 uploads over existing files, 3 threads, median of %d: with re-check %.1f ms, "
              "without %.1f ms, cost %.1f%% (goal < 10%%)\n",
              kRounds, a, b, (a - b) / b * 100.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--copy") return copy(static_cast<unsigned>(std::atoi(argv[2])), argv[3]);
  if (argc == 3 && std::string_view(argv[1]) == "--recheck") return recheck(argv[2]);
  std::fprintf(stderr, "usage: sync_exec --copy N DEST | --recheck DIR\n");
  return 2;
}
