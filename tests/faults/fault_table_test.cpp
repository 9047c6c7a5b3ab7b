// The fault table: each operation that changes user files runs once to count
// its file-system calls, then again for every kind of call and every n,
// failing the n-th call of that kind with the error a full or failing disk
// would give. Whatever failed, afterwards:
//
// - every file holds its content from before or its whole new content: never
//   a mix, a truncation or nothing at all;
// - no file is left that was neither there before nor part of the result (no
//   ".part", no temporary copy), unless removing it was the call that failed;
// - success means the whole new state, and a step the operation cannot do
//   without (a write, the flush of a file) never fails silently;
// - an error reads as the failed call's own text (a failed metadata question
//   may come out as the operation's own sentence instead).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <string>
#include <vector>

#include "backup/archive_helpers.hpp"
#include "backup/full_backup.hpp"
#include "backup/kb_zip.hpp"
#include "backup/rotation.hpp"
#include "backup/zip_archive.hpp"
#include "base/error.hpp"
#include "faults/faulty_ops.hpp"
#include "kb/kb.hpp"
#include "support/file_faults.hpp"
#include "support/file_helpers.hpp"
#include "support/test_app.hpp"
#include "sync/local_provider.hpp"
#include "sync/remover.hpp"
#include "vault/vault.hpp"

using namespace velmor;
using namespace velmor::testing;
namespace fs = std::filesystem;

namespace {

using Tree = std::map<std::string, std::string>;

// Every file and link under dir by its relative path, links as "-> target".
Tree snapshot(const fs::path& dir) {
  Tree out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), dir).string();
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      out[rel] = slurp(it->path());
    }
  }
  return out;
}

// A pattern with at most one "*".
bool matches(const std::string& pattern, const std::string& name) {
  const std::size_t star = pattern.find('*');
  if (star == std::string::npos) return pattern == name;
  const std::string head = pattern.substr(0, star), tail = pattern.substr(star + 1);
  return name.size() >= head.size() + tail.size() && name.starts_with(head) && name.ends_with(tail);
}

// What one file (or the one file a pattern names) holds after the operation.
struct Expect {
  std::string rel;
  std::optional<std::string> after;                   // nullopt: gone, or never made
  std::function<bool(const std::string&)> after_is;  // instead of `after`, for content made at run time
  // The operation may succeed and still leave the content from before: a
  // clean-up it does not insist on (pruning, sweeping).
  bool best_effort = false;
};

Expect becomes(std::string rel, std::string content) { return {std::move(rel), std::move(content), {}, false}; }
Expect gone(std::string rel) { return {std::move(rel), std::nullopt, {}, false}; }
Expect maybe_gone(std::string rel) { return {std::move(rel), std::nullopt, {}, true}; }

struct Operation {
  using Setup = std::function<void(const fs::path& root)>;
  using Run = std::function<void(const fs::path& root, const base::FileOps& ops)>;
  Operation(Setup s, Run r, std::vector<Expect> f) : setup(std::move(s)), run(std::move(r)), files(std::move(f)) {}

  std::function<void(const fs::path& root)> setup;
  std::function<void(const fs::path& root, const base::FileOps& ops)> run;
  // Files set up and not named here must stay as they were.
  std::vector<Expect> files;
  // A further rule on the finished state.
  std::function<void(const fs::path& root, bool ok, const std::optional<FailedCall>& failed)> also;
  bool uses_tmp = false;  // checks the temporary folder too
};

struct Row {
  using Below = std::function<base::FileOps()>;
  Row(const char* n, std::function<Operation()> m, std::vector<Call> o = {}, std::vector<Call> e = {},
      const char* known = nullptr, Below b = [] { return base::FileOps::real(); })
      : name(n),
        make(std::move(m)),
        only(std::move(o)),
        except(std::move(e)),
        known_fault(known),
        below(std::move(b)) {}

  const char* name;
  std::function<Operation()> make;
  std::vector<Call> only;    // when not empty, the only kinds failed
  std::vector<Call> except;  // kinds this row leaves to another
  const char* known_fault;   // the row waits for a mend elsewhere
  Below below;               // the calls the faults are injected into
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

bool removal(Call c) { return c == Call::unlink || c == Call::unlinkat || c == Call::rmdir; }
bool metadata(Call c) { return c == Call::stat || c == Call::lstat || c == Call::fstat || c == Call::fstatat; }

// The file whose own removal failed may stay, whatever it holds.
bool left_by_failed_removal(const std::string& rel, const std::optional<FailedCall>& failed) {
  return failed && removal(failed->call) && fs::path(rel).filename() == fs::path(failed->name).filename();
}

void check(const Operation& op, const fs::path& root, const Tree& before, bool ok, const std::string& error,
           const std::optional<FailedCall>& failed) {
  const Tree now = snapshot(root);
  std::set<std::string> seen;
  auto check_file = [&](const std::string& rel, const std::optional<std::string>& was, const Expect* e) {
    seen.insert(rel);
    if (left_by_failed_removal(rel, failed)) return;
    auto it = now.find(rel);
    const std::optional<std::string> is = it == now.end() ? std::nullopt : std::optional(it->second);
    const bool as_before = is == was;
    const bool as_after = e == nullptr ? as_before : e->after_is ? is && e->after_is(*is) : is == e->after;
    const std::string shown = is ? "\"" + is->substr(0, 40) + "\"" : "nothing";
    if (ok) {
      EXPECT_TRUE(as_after || (e && e->best_effort && as_before)) << rel << " holds " << shown << " after success";
    } else {
      EXPECT_TRUE(as_before || as_after) << rel << " holds " << shown << ", neither before nor after";
    }
  };
  for (const Expect& e : op.files) {
    std::vector<std::string> names;
    for (const auto& [rel, content] : now) {
      if (matches(e.rel, rel)) names.push_back(rel);
    }
    if (e.rel.find('*') == std::string::npos || names.empty()) names = {e.rel};
    EXPECT_EQ(names.size(), 1u) << "several files match " << e.rel;
    auto was = before.find(names[0]);
    check_file(names[0], was == before.end() ? std::nullopt : std::optional(was->second), &e);
  }
  for (const auto& [rel, content] : before) {
    if (!seen.count(rel)) check_file(rel, content, nullptr);
  }
  for (const auto& [rel, content] : now) {
    EXPECT_TRUE(seen.count(rel) || left_by_failed_removal(rel, failed)) << "left behind: " << rel;
  }

  if (failed && ok) {
    const bool needed = failed->call == Call::write || (failed->call == Call::fsync && !failed->on_folder);
    EXPECT_FALSE(needed) << "a failed " << call_name(failed->call) << " of " << failed->name
                         << " was answered as success";
  }
  if (!failed) {
    EXPECT_TRUE(ok) << "nothing failed, yet: " << error;
  }
  if (failed && !ok && !metadata(failed->call)) {
    EXPECT_EQ(error, os_error_message(failed->err));
  }
  if (op.also) op.also(root, ok, failed);
}

bool selected(const Row& row, Call c) {
  if (!row.only.empty()) return std::find(row.only.begin(), row.only.end(), c) != row.only.end();
  return std::find(row.except.begin(), row.except.end(), c) == row.except.end();
}

class FaultTable : public ::testing::TestWithParam<Row> {};

TEST_P(FaultTable, EveryFailedCallLeavesWholeFilesAndNoLeftovers) {
  const Row& row = GetParam();
  if (row.known_fault) GTEST_SKIP() << "known fault, to be mended separately: " << row.known_fault;
  const Operation op = row.make();
  const base::FileOps below = row.below();

  // The run without a fault counts the calls, and shows the expectations hold.
  FaultyOps counting(below);
  {
    TempDir dir;
    op.setup(dir.path());
    const Tree before = snapshot(dir.path());
    const std::string error = error_of([&] { op.run(dir.path(), counting.ops()); });
    ASSERT_EQ(error, "<no error>");
    check(op, dir.path(), before, true, error, std::nullopt);
  }

  int runs = 0;
  for (Call c : kAllCalls) {
    if (!selected(row, c)) continue;
    for (int n = 1; n <= counting.count(c); ++n) {
      SCOPED_TRACE(std::string(call_name(c)) + " #" + std::to_string(n));
      TempDir dir;
      std::optional<PrivateTmp> tmp;
      if (op.uses_tmp) tmp.emplace();
      op.setup(dir.path());
      const Tree before = snapshot(dir.path());
      FaultyOps faulty(below, c, n);
      std::string error = error_of([&] { op.run(dir.path(), faulty.ops()); });
      const auto failed = faulty.failed();
      check(op, dir.path(), before, error == "<no error>", error, failed);
      if (tmp && !(failed && removal(failed->call))) {
        EXPECT_TRUE(tmp->empty()) << "a temporary file was left"
                                  << (failed ? std::string(" after a failed ") + call_name(failed->call) + " of " +
                                                   failed->name
                                             : std::string());
      }
      ++runs;
      if (::testing::Test::HasFailure()) return;  // the first broken case tells the story
    }
  }
  EXPECT_GT(runs, 0) << "no call of the chosen kinds was made";
}

// ---------------------------------------------------------------------------
// The operations

constexpr const char* kManifest = "{\"app\":\"velmor\",\"exportedAt\":\"2024-05-01T10:00:00.000Z\"}";

void refuse(const fs::path&) { throw CommandError("Trashing on system internal mounts is not supported"); }


Operation save() {
  return {[](const fs::path& root) { put(root / "vault" / "note.md", "old note"); },
          [](const fs::path& root, const base::FileOps& ops) {
            vault::write_text_file((root / "vault" / "note.md").string(), "the whole new note", std::nullopt,
                                   std::nullopt, std::nullopt, std::nullopt, ops);
          },
          {becomes("vault/note.md", "the whole new note")}};
}

// A note with a second hard link: the note gets the new text, the other
// name keeps the old one.
Operation save_hard_linked_note() {
  return {[](const fs::path& root) {
            put(root / "vault" / "note.md", "old note");
            fs::create_hard_link(root / "vault" / "note.md", root / "vault" / "alias.md");
          },
          [](const fs::path& root, const base::FileOps& ops) {
            vault::write_text_file((root / "vault" / "note.md").string(), "the whole new note", std::nullopt,
                                   std::nullopt, std::nullopt, std::nullopt, ops);
          },
          {becomes("vault/note.md", "the whole new note")}};
}

// A tab's save of a note nobody else changed: the look and the write share
// the gate, and the write is as whole as any other.
Operation save_unless_changed() {
  return {[](const fs::path& root) { put(root / "vault" / "note.md", "old note"); },
          [](const fs::path& root, const base::FileOps& ops) {
            vault::write_text_file((root / "vault" / "note.md").string(), "the whole new note", std::nullopt,
                                   std::string("old note"), std::nullopt, true, ops);
          },
          {becomes("vault/note.md", "the whole new note")}};
}

Operation save_into_new_folders() {
  return {[](const fs::path& root) { put(root / "vault" / "other.md", "other"); },
          [](const fs::path& root, const base::FileOps& ops) {
            vault::write_text_file((root / "vault" / "new" / "deep" / "n.md").string(), "fresh", std::nullopt,
                                   std::nullopt, std::nullopt, std::nullopt, ops);
          },
          {becomes("vault/new/deep/n.md", "fresh")}};
}

// Someone else changed the note since the editor read it: their version must
// survive as a copy before the new text replaces it.
Operation guarded_save() {
  Operation op{[](const fs::path& root) { put(root / "vault" / "note.md", "theirs"); },
               [](const fs::path& root, const base::FileOps& ops) {
                 vault::write_text_file((root / "vault" / "note.md").string(), "mine", std::nullopt,
                                        std::string("what the editor saw"), std::string("Laptop"), std::nullopt, ops);
               },
               {becomes("vault/note.md", "mine"), becomes("vault/note (conflict Laptop *).md", "theirs")}};
  op.also = [](const fs::path& root, bool ok, const std::optional<FailedCall>&) {
    const Tree now = snapshot(root);
    const bool kept = std::any_of(now.begin(), now.end(), [](const auto& f) { return f.second == "theirs"; });
    EXPECT_TRUE(kept) << "the other version is lost";
  };
  return op;
}

// The same with a second hard link on the note: their version stays under
// the other name too.
Operation guarded_save_hard_linked() {
  Operation op = guarded_save();
  op.setup = [](const fs::path& root) {
    put(root / "vault" / "note.md", "theirs");
    fs::create_hard_link(root / "vault" / "note.md", root / "vault" / "alias.md");
  };
  return op;
}

Operation kb_create() {
  return {[](const fs::path& root) { put(root / "kb" / "note.md", "existing"); },
          [](const fs::path& root, const base::FileOps& ops) {
            kb::kb_create((root / "kb").string(), "note.md", "fresh", ops);
          },
          {becomes("kb/note-2.md", "fresh")}};
}

// A new note beside an existing one.
Operation file_create() {
  return {[](const fs::path& root) { put(root / "vault" / "other.md", "other"); },
          [](const fs::path& root, const base::FileOps& ops) {
            vault::file_create((root / "vault" / "new.md").string(), "the whole new note", ops);
          },
          {becomes("vault/new.md", "the whole new note")}};
}

// A file copied in, in several pieces, under the first free name.
Operation copy_file_into() {
  const std::string big(600 * 1024, 'p');
  return {[big](const fs::path& root) {
            put(root / "outside" / "pic.png", big);
            put(root / "vault" / "pics" / "pic.png", "taken");
          },
          [](const fs::path& root, const base::FileOps& ops) {
            vault::copy_file_into((root / "outside" / "pic.png").string(), (root / "vault" / "pics").string(), ops);
          },
          {becomes("vault/pics/pic-1.png", big)}};
}

// File calls on a file system that does not know the rename that never
// replaces: names are claimed by a second hard link instead.
base::FileOps without_no_replace() {
  base::FileOps ops = base::FileOps::real();
  ops.renameat2 = [](int, const char*, int, const char*, unsigned) {
    errno = EINVAL;
    return -1;
  };
  return ops;
}

// The system trash refuses; the file moves into the program's own trash,
// where an earlier file of that name already lies.
Operation trash_fallback() {
  Operation op{[](const fs::path& root) {
                 put(root / "kb" / "n.md", "doomed");
                 put(root / "own" / "n.md", "trashed earlier");
               },
               [](const fs::path& root, const base::FileOps& ops) {
                 sync::sync_remover(root / "own", refuse, ops)(root / "kb" / "n.md");
               },
               {gone("kb/n.md"), becomes("own/n-2.md", "doomed")}};
  op.also = [](const fs::path& root, bool, const std::optional<FailedCall>&) {
    const Tree now = snapshot(root);
    EXPECT_TRUE(now.count("kb/n.md") || now.count("own/n-2.md")) << "the file is lost";
  };
  return op;
}

// A knowledge-base archive restored over a folder that holds one of its
// files already and one of its own.
Operation kb_restore() {
  return {[](const fs::path& root) {
            backup::ZipWriter zip(root / "kb-backup.zip", backup::dos_time_utc(1714557600), 0666, real_ops());
            for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
                     {"a.md", "new a"}, {"sub/", ""}, {"sub/b.md", "new b"}, {"c.md", std::string(20000, 'c')}}) {
              zip.begin_entry(name);
              zip.write(text);
            }
            zip.finish(true);
            put(root / "kb" / "a.md", "old a");
            put(root / "kb" / "keep.md", "mine alone");
          },
          [](const fs::path& root, const base::FileOps& ops) {
            backup::kb_restore_zip((root / "kb-backup.zip").string(), (root / "kb").string(), ops);
          },
          {becomes("kb/a.md", "new a"), becomes("kb/sub/b.md", "new b"), becomes("kb/c.md", std::string(20000, 'c'))}};
}

// A full backup's knowledge base restored into a folder that is not there yet.
Operation full_restore(bool sealed) {
  Operation op{[sealed](const fs::path& root) {
                 put(root / "src" / "a.md", "note a");
                 put(root / "src" / "sub" / "b.md", std::string(20000, 'b'));
                 fs::create_directory(root / "backups");
                 backup::write_backup((root / "backups" / "velmor-backup-1.zip").string(), kManifest,
                                      (root / "src").string(),
                                      sealed ? std::optional<std::string>("pw") : std::nullopt, std::nullopt, 1000,
                                      1024, root / "cache", real_ops());
               },
               [sealed](const fs::path& root, const base::FileOps& ops) {
                 backup::restore_kb((root / "backups" / "velmor-backup-1.zip").string(),
                                    sealed ? std::optional<std::string>("pw") : std::nullopt,
                                    (root / "restored").string(), root / "cache", ops);
               },
               {becomes("restored/a.md", "note a"), becomes("restored/sub/b.md", std::string(20000, 'b'))}};
  op.also = [](const fs::path& root, bool ok, const std::optional<FailedCall>& failed) {
    // A restored note gets its own time back; only a time the file system
    // refused to set may be missing.
    if (!ok || (failed && failed->call == Call::futimens)) return;
    EXPECT_EQ(mtime_ms(root / "restored" / "a.md"), mtime_ms(root / "src" / "a.md")) << "the note's time is lost";
  };
  op.uses_tmp = sealed;
  return op;
}

// An automatic backup written beside older ones and a part file a crash left;
// two are kept.
Operation auto_backup_rotation() {
  return {[](const fs::path& root) {
            put(root / "b" / "velmor-autobackup-1.json", "one");
            put(root / "b" / "velmor-autobackup-2.json", "two");
            put(root / "b" / "velmor-autobackup-3.json", "three");
            put(root / "b" / "velmor-autobackup-0.json.part", "stale");
          },
          [](const fs::path& root, const base::FileOps& ops) {
            backup::write_rotating_backup((root / "b").string(), "velmor-autobackup-4.json", "four", 2, ops);
          },
          {becomes("b/velmor-autobackup-4.json", "four"), maybe_gone("b/velmor-autobackup-1.json"),
           maybe_gone("b/velmor-autobackup-2.json"), maybe_gone("b/velmor-autobackup-0.json.part")}};
}

// A full backup replacing one of the same name, sweeping a stale part file
// and keeping the newest one.
Operation full_backup_write(bool sealed) {
  Operation op{[](const fs::path& root) {
                 put(root / "kb" / "a.md", std::string(20000, 'a'));
                 put(root / "kb" / "b.md", "b");
                 put(root / "out" / "velmor-backup-0.zip", "oldest backup");
                 put(root / "out" / "velmor-backup-1.zip", "previous backup");
                 put(root / "out" / "velmor-backup-9.zip.part", "stale");
               },
               [sealed](const fs::path& root, const base::FileOps& ops) {
                 backup::write_backup((root / "out" / "velmor-backup-1.zip").string(), kManifest,
                                      (root / "kb").string(),
                                      sealed ? std::optional<std::string>("pw") : std::nullopt, 1, 1000, 1024,
                                      root / "cache", ops);
               },
               {{"out/velmor-backup-1.zip", std::nullopt,
                 [](const std::string& bytes) {
                   return bytes.starts_with("PK\x03\x04") || bytes.starts_with("VELMORBK");
                 },
                 false},
                maybe_gone("out/velmor-backup-0.zip"), maybe_gone("out/velmor-backup-9.zip.part")}};
  op.also = [](const fs::path& root, bool ok, const std::optional<FailedCall>& failed) {
    const fs::path target = root / "out" / "velmor-backup-1.zip";
    if (slurp(target) == "previous backup") return;
    // Whatever replaced the earlier backup reads whole; only a note that
    // could not be opened may be missing from it.
    auto read = backup::read_backup(target.string(), "pw", root / "cache", real_ops());
    EXPECT_EQ(read.manifest, kManifest);
    const bool note_refused = failed && failed->call == Call::open && failed->name.find("/kb/") != std::string::npos;
    EXPECT_EQ(read.kb_files, note_refused ? 1u : 2u);
  };
  op.uses_tmp = sealed;
  return op;
}

// A knowledge-base archive replacing one of the same name, sweeping a stale
// part file and keeping the newest one.
Operation kb_backup_write() {
  Operation op{[](const fs::path& root) {
                 put(root / "kb" / "a.md", std::string(20000, 'a'));
                 put(root / "kb" / "b.md", "b");
                 put(root / "out" / "velmor-kb-backup-0.zip", "oldest archive");
                 put(root / "out" / "velmor-kb-backup-1.zip", "previous archive");
                 put(root / "out" / "velmor-kb-backup-9.zip.part", "stale");
               },
               [](const fs::path& root, const base::FileOps& ops) {
                 backup::kb_backup_zip((root / "kb").string(), (root / "out").string(), "velmor-kb-backup-1.zip", 1,
                                       ops);
               },
               {{"out/velmor-kb-backup-1.zip", std::nullopt,
                 [](const std::string& bytes) { return bytes.starts_with("PK\x03\x04"); }, false},
                maybe_gone("out/velmor-kb-backup-0.zip"), maybe_gone("out/velmor-kb-backup-9.zip.part")}};
  op.also = [](const fs::path& root, bool, const std::optional<FailedCall>& failed) {
    const fs::path target = root / "out" / "velmor-kb-backup-1.zip";
    if (slurp(target) == "previous archive") return;
    // Only a note that could not be opened may be missing.
    backup::ZipReader zip(target, real_ops());
    std::vector<std::string> names;
    backup::ZipEntry entry;
    while (zip.next(entry)) {
      zip.open_entry();
      names.push_back(entry.name + "=" + std::to_string(zip.read_all(1u << 20).value().size()));
    }
    const bool note_refused = failed && failed->call == Call::open && failed->name.find("/kb/") != std::string::npos;
    EXPECT_EQ(names.size(), note_refused ? 1u : 2u) << ::testing::PrintToString(names);
  };
  return op;
}

// A sync writing a file it brought from the other side over the local one.
Operation sync_folder_write() {
  return {[](const fs::path& root) { put(root / "kb" / "sub" / "n.md", "local"); },
          [](const fs::path& root, const base::FileOps& ops) {
            const std::string text = "from the other side";
            sync::LocalFolderProvider(root / "kb", ops)
                .write("sub/n.md", std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
          },
          {becomes("kb/sub/n.md", "from the other side")}};
}

const Row kRows[] = {
    {"save", save},
    {"save_into_new_folders", save_into_new_folders},
    {"save_unless_changed", save_unless_changed},
    {"guarded_save", guarded_save},
    {"file_create", file_create},
    {"copy_file_into", copy_file_into},
    {"kb_create", kb_create},
    {"kb_create_name_claim", kb_create, {}, {}, nullptr, without_no_replace},
    {"trash_fallback", trash_fallback},
    {"trash_fallback_across_file_systems", trash_fallback, {}, {}, nullptr, across_file_systems},
    {"kb_restore", kb_restore},
    {"full_backup_restore", [] { return full_restore(false); }},
    {"full_backup_restore_sealed", [] { return full_restore(true); }},
    {"auto_backup_rotation", auto_backup_rotation},
    {"full_backup_write", [] { return full_backup_write(false); }},
    {"full_backup_write_sealed", [] { return full_backup_write(true); }},
    {"kb_backup_write", kb_backup_write},
    {"sync_folder_write", sync_folder_write},
    {"save_hard_linked_note", save_hard_linked_note},
    {"guarded_save_hard_linked_note", guarded_save_hard_linked},
};

INSTANTIATE_TEST_SUITE_P(Operations, FaultTable, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Links planted at part-file names
//
// Someone who can write the folder (a shared or synced one) plants a
// symbolic link at the name a part file is about to take, aimed at a file of
// the user's elsewhere. Planted before the writer starts, the link is a stale
// entry: it is removed and the operation goes on as ever. Planted in the
// instant between that removal and the creation, the creation fails. Either
// way nothing is written through the link and no result is a link.

// The operations whose part files the core's own writers make.
const std::set<std::string> kOwnPartFiles = {
    "save",           "save_hard_linked_note", "save_into_new_folders", "guarded_save",
    "guarded_save_hard_linked_note", "file_create", "copy_file_into", "kb_create",
    "kb_create_name_claim", "sync_folder_write", "auto_backup_rotation",
};

std::vector<Row> own_part_file_rows() {
  std::vector<Row> out;
  for (const Row& row : kRows) {
    if (kOwnPartFiles.count(row.name)) out.push_back(row);
  }
  return out;
}

bool part_name(const char* name) { return std::string_view(name).ends_with(".part"); }

class PlantedLinks : public ::testing::TestWithParam<Row> {};

TEST_P(PlantedLinks, APartFileIsNeverWrittenThroughALinkAtItsName) {
  const Row& row = GetParam();
  const Operation op = row.make();
  for (bool stale : {true, false}) {
    SCOPED_TRACE(stale ? "planted before the write" : "planted between removal and creation");
    TempDir dir, elsewhere;
    const fs::path victim = elsewhere / "victim.md";
    put(victim, "the user's other file");
    op.setup(dir.path());
    const Tree before = snapshot(dir.path());

    int planted = 0;
    auto plant = [&](int at, const char* name) {
      ASSERT_EQ(::symlinkat(victim.c_str(), at, name), 0) << name;
      ++planted;
    };
    base::FileOps ops = row.below();
    const base::FileOps below = ops;
    if (stale) {
      ops.unlinkat = [&](int at, const char* name, int flags) {
        if (part_name(name)) plant(at, name);
        return below.unlinkat(at, name, flags);
      };
    } else {
      ops.openat = [&](int at, const char* name, int flags, unsigned mode) {
        if ((flags & O_CREAT) && part_name(name)) plant(at, name);
        return below.openat(at, name, flags, mode);
      };
    }
    const std::string error = error_of([&] { op.run(dir.path(), ops); });

    EXPECT_GT(planted, 0) << "no part file was made";
    EXPECT_EQ(slurp(victim), "the user's other file");
    if (stale) {
      EXPECT_EQ(error, "<no error>");
      check(op, dir.path(), before, true, error, std::nullopt);
    } else {
      EXPECT_EQ(error, os_error_message(EEXIST));
      for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
        if (e.is_symlink()) EXPECT_TRUE(part_name(e.path().c_str())) << e.path() << " became a link";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, PlantedLinks, ::testing::ValuesIn(own_part_file_rows()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
