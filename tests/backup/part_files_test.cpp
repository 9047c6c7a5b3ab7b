// Part files of the backup writers in a folder others can write: a link
// planted at a part file's name, aimed at a file of the user's elsewhere,
// must never be written through, nor become the finished backup.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "archive_helpers.hpp"
#include "backup/full_backup.hpp"
#include "backup/kb_zip.hpp"
#include "base/error.hpp"
#include "support/file_helpers.hpp"
#include "support/test_app.hpp"

using namespace velmor;
using namespace velmor::testing;

namespace fs = std::filesystem;

namespace {

constexpr const char* kManifest = "{\"app\":\"velmor\"}";

struct Op {
  const char* label;
  std::function<void(const fs::path& root, const fs::path& cache, const base::FileOps& ops)> run;
  // The part file's name when it is known before the run (relative to the
  // root); empty when its name is drawn at random.
  std::string fixed_part;
  // What a successful run made, relative to the root, and how it starts.
  std::string result;
  std::string result_starts;
};

// Names the backup writers write before they publish or drop them: ".part"
// siblings and the plain copies in the work folder.
bool part_like(std::string_view name) {
  return name.ends_with(".part") || (name.find("/backup-work/") != std::string_view::npos && name.ends_with(".tmp"));
}

// Every symbolic link below dir that is not at a part-like name.
std::vector<std::string> links_at_results(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_symlink() && !part_like(e.path().native())) out.push_back(e.path().string());
  }
  return out;
}

const std::vector<Op>& ops_table() {
  static const std::vector<Op> table = {
      {"kb_backup_zip",
       [](const fs::path& root, const fs::path&, const base::FileOps& ops) {
         backup::kb_backup_zip((root / "kb").string(), (root / "out").string(), "velmor-kb-backup-2.zip", 0, ops);
       },
       "out/velmor-kb-backup-2.zip.part", "out/velmor-kb-backup-2.zip", "PK\x03\x04"},
      {"backup_write",
       [](const fs::path& root, const fs::path& cache, const base::FileOps& ops) {
         backup::write_backup((root / "out" / "velmor-backup-2.zip").string(), kManifest, (root / "kb").string(),
                              std::nullopt, std::nullopt, 1000, 1024, cache, ops);
       },
       "out/velmor-backup-2.zip.part", "out/velmor-backup-2.zip", "PK\x03\x04"},
      {"backup_write sealed",
       [](const fs::path& root, const fs::path& cache, const base::FileOps& ops) {
         backup::write_backup((root / "out" / "velmor-backup-2.velmor").string(), kManifest, (root / "kb").string(),
                              "pw", std::nullopt, 1000, 1024, cache, ops);
       },
       "out/velmor-backup-2.velmor.part", "out/velmor-backup-2.velmor", "VELMORBK"},
      {"backup_read sealed",
       [](const fs::path& root, const fs::path& cache, const base::FileOps& ops) {
         EXPECT_EQ(backup::read_backup((root / "out" / "velmor-backup-1.velmor").string(), "pw", cache, ops).manifest,
                   kManifest);
       },
       "", "", ""},
      {"backup_restore_kb sealed",
       [](const fs::path& root, const fs::path& cache, const base::FileOps& ops) {
         backup::restore_kb((root / "out" / "velmor-backup-1.velmor").string(), "pw", (root / "back").string(), cache,
                            ops);
       },
       "", "back/a.md", "note a"},
      {"kb_restore_zip",
       [](const fs::path& root, const fs::path&, const base::FileOps& ops) {
         backup::kb_restore_zip((root / "out" / "velmor-kb-backup-1.zip").string(), (root / "back").string(), ops);
       },
       "", "back/a.md", "note a"},
  };
  return table;
}

void set_up(const fs::path& root, const fs::path& cache) {
  put(root / "kb" / "a.md", "note a");
  fs::create_directories(root / "out");
  backup::write_backup((root / "out" / "velmor-backup-1.velmor").string(), kManifest, (root / "kb").string(), "pw",
                       std::nullopt, 1000, 1024, cache, real_ops());
  backup::kb_backup_zip((root / "kb").string(), (root / "out").string(), "velmor-kb-backup-1.zip", 0, real_ops());
}

// A link left at the part file's name before the backup starts (by a crash
// of a writer that followed links, or by someone else) is a stale entry: it
// goes, and the backup is written as ever.
TEST(PartFiles, ALinkLeftAtThePartNameIsRemovedNotFollowed) {
  for (const Op& op : ops_table()) {
    if (op.fixed_part.empty()) continue;
    SCOPED_TRACE(op.label);
    TempDir root, cache, elsewhere;
    set_up(root.path(), cache.path());
    put(elsewhere / "victim.md", "the user's other file");
    fs::create_symlink(elsewhere / "victim.md", root / op.fixed_part);

    EXPECT_EQ(error_of([&] { op.run(root.path(), cache.path(), base::FileOps::real()); }), "<no error>");
    EXPECT_TRUE(slurp(elsewhere / "victim.md") == "the user's other file") << "the link's target was written";
    EXPECT_FALSE(fs::is_symlink(root / op.result)) << "the backup became a link";
    EXPECT_TRUE(slurp(root / op.result).starts_with(op.result_starts));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / op.fixed_part)));
  }
}

// A link planted at the very moment a part file (of any name, drawn at
// random or not) is created: the creation fails rather than follow it.
TEST(PartFiles, ALinkPlantedAsThePartFileIsMadeIsNeverWrittenThrough) {
  for (const Op& op : ops_table()) {
    SCOPED_TRACE(op.label);
    TempDir root, cache, elsewhere;
    set_up(root.path(), cache.path());
    const fs::path victim = elsewhere / "victim.md";
    put(victim, "the user's other file");

    int planted = 0;
    auto plant = [&](int at, const char* name) {
      if (::symlinkat(victim.c_str(), at, name) == 0) ++planted;
    };
    const base::FileOps& real = base::FileOps::real();
    base::FileOps ops = real;
    ops.open = [&](const char* path, int flags, unsigned mode) {
      if ((flags & O_CREAT) && part_like(path)) plant(AT_FDCWD, path);
      return real.open(path, flags, mode);
    };
    ops.openat = [&](int at, const char* name, int flags, unsigned mode) {
      if ((flags & O_CREAT) && part_like(name)) plant(at, name);
      return real.openat(at, name, flags, mode);
    };
    const std::string error = error_of([&] { op.run(root.path(), cache.path(), ops); });

    EXPECT_GT(planted, 0) << "no part file was made";
    EXPECT_TRUE(slurp(victim) == "the user's other file") << "the link's target was written";
    EXPECT_EQ(error, "File exists (os error 17)");
    EXPECT_EQ(links_at_results(root.path()), std::vector<std::string>{});
    EXPECT_EQ(links_at_results(cache.path()), std::vector<std::string>{});
  }
}

}  // namespace
