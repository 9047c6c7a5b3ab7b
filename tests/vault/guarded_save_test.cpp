/*
 * Tests the saves that must not lose a text somebody else wrote. guarded_save compares the disk
 * with the text the editor expected, keeps a differing version beside the note as a conflict copy,
 * and then writes; save_unless_changed writes no copy and refuses instead. The write_text_file
 * command offers both behaviours, chosen by ifUnchanged. Most tests call save(), whose fixed clock
 * makes the copy's name predictable, and then list the folder to catch stray files. The last test
 * takes the naming functions alone, without a disk.
 */
#include "sync/guarded_save.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <future>
#include <thread>

#include "base/error.hpp"
#include "platform/host.hpp"
#include "sync/conflict_name.hpp"
#include "sync/local_gate.hpp"
#include "vault/vault_fixture.hpp"

using namespace velmor;
using namespace velmor::testing;

namespace {

// The time in whole seconds that ends the tag of a copy's name, as in "note (conflict Laptop
// 1714000000).md".
constexpr std::uint64_t kSecond = 1714000000;

// The real clock with only now_ms replaced. It stands 999 ms past the second, so 1714000000999
// must be cut down to 1714000000; rounding would give 1714000001 and fail the name checks.
sync::Clock fixed_clock() {
  sync::Clock c = sync::Clock::real();
  c.now_ms = [] { return kSecond * 1000 + 999; };
  return c;
}

// Answers the file name of the conflict copy, or nullopt when none was needed.
std::optional<std::string> save(const fs::path& p, std::string_view content, std::string_view expect,
                                 std::string_view device = "Laptop") {
  return sync::guarded_save(p, content, expect, device, fixed_clock(), real_ops());
}

// Each row: what the disk holds before (none: missing), what the editor
// expected, and whether the disk version is kept as a copy.
struct Row {
  const char* label;
  // nullopt means there is no file at all, which is a different row from an empty file.
  std::optional<std::string> disk;
  std::string expect;
  bool copy;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Row's namespace.
// Failures then show the label in place of the struct's bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.label; }

class GuardedSave : public ::testing::TestWithParam<Row> {};

// The new text is on disk in every row; the rows differ only in whether the old version survives
// under another name.
TEST_P(GuardedSave, KeepsADiskVersionOnlyWhenSomeoneElseChangedIt) {
  const Row& row = GetParam();
  TempDir dir;
  const fs::path note = dir / "note.md";
  if (row.disk) put(note, *row.disk);
  auto copy = save(note, "mine", row.expect);
  EXPECT_EQ(slurp(note), "mine");
  if (!row.copy) {
    EXPECT_EQ(copy, std::nullopt);
    // The full list of names also proves that no temporary file is left behind.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"note.md"});
    return;
  }
  const std::string name = "note (conflict Laptop " + std::to_string(kSecond) + ").md";
  EXPECT_EQ(copy, name);
  EXPECT_EQ(slurp(dir / name), *row.disk);  // the bytes as they were, CR LF and all
}

// No copy is made when the disk is missing or empty, already holds the new text, or matches the
// expected text once CR LF counts as LF on either side: "a\r\nb\r\n" matches "a\nb\n". An empty
// expectation against a filled file is a real difference, so that version is kept.
INSTANTIATE_TEST_SUITE_P(
    Matrix, GuardedSave,
    ::testing::Values(Row{"missing", std::nullopt, "anything", false}, Row{"empty", "", "something else", false},
                      Row{"equal after crlf", "a\r\nb\r\n", "a\nb\n", false},
                      Row{"equal to the new text", "mine", "older", false},
                      Row{"crlf on the expect side", "a\nb", "a\r\nb", false},
                      Row{"changed elsewhere", "theirs\r\n", "older", true},
                      Row{"expect empty", "theirs", "", true}),
    [](const auto& info) {
      // GoogleTest takes only letters, digits and underscores in a test name, so "equal after
      // crlf" becomes equal_after_crlf. Labels must stay distinct after this change. The cast is
      // needed because isalnum is undefined for negative char values.
      std::string s = info.param.label;
      for (char& c : s) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return s;
    });

// The clock stands still here, so a free name can only come from counting up the tag. Files hold
// the seconds ending in 0, 1 and 2 and a link holds 3, which leaves 1714000004 for the copy.
TEST(GuardedSaveNames, TakenNamesBumpTheSecondsOfTheFirstTag) {
  TempDir dir;
  put(dir / "note.md", "theirs");
  for (int k = 0; k < 3; ++k) {
    put(dir / ("note (conflict Laptop " + std::to_string(kSecond + k) + ").md"), "older copy");
  }
  // A dangling link holds its name too: the copy is never written through it.
  fs::create_symlink(dir / "elsewhere.md", dir / ("note (conflict Laptop " + std::to_string(kSecond + 3) + ").md"));
  EXPECT_EQ(save(dir / "note.md", "mine", "base"), "note (conflict Laptop " + std::to_string(kSecond + 4) + ").md");
  EXPECT_FALSE(fs::exists(dir / "elsewhere.md"));
}

TEST(GuardedSaveNames, CopyNameFollowsTheFileName) {
  struct Case {
    const char* file;
    const char* copy;
  };
  // The tag goes before the last extension only, and a leading dot does not start an extension:
  // .env is all name.
  for (const Case& c : {Case{"README", "README (conflict Laptop 1714000000)"},
                        Case{".env", ".env (conflict Laptop 1714000000)"},
                        Case{"a.tar.gz", "a.tar (conflict Laptop 1714000000).gz"}}) {
    TempDir dir;
    put(dir / c.file, "theirs");
    EXPECT_EQ(save(dir / c.file, "mine", "base"), c.copy) << c.file;
  }
}

TEST(GuardedSaveNames, TheDeviceLabelCannotMisplaceTheCopyOrBlockTheSave) {
  struct Case {
    const char* label;
    std::string device;
    std::string tag_label;
  };
  // Slashes, backslashes and control characters are dropped, so "../../etc/evil\x" shrinks to
  // "....etcevilx" and can no longer lead out of the folder. \xC2\x85 is a control character of
  // two bytes in UTF-8. A label with nothing but spaces, or nothing left after the dropping,
  // becomes "device"; otherwise outer spaces stay.
  for (const Case& c : {Case{"spaces only", "   ", "device"}, Case{"empty", "", "device"},
                        Case{"kept spaces", " Mac mini ", " Mac mini "},
                        Case{"slashes", "../../etc/evil\\x", "....etcevilx"},
                        Case{"controls", "Lap\ttop\n\x7F\xC2\x85!", "Laptop!"}, Case{"only a slash", "/", "device"}}) {
    TempDir dir;
    put(dir / "note.md", "theirs");
    auto copy = save(dir / "note.md", "mine", "base", c.device);
    EXPECT_EQ(copy, "note (conflict " + c.tag_label + " " + std::to_string(kSecond) + ").md") << c.label;
    // The note and its copy, both in the note's own folder.
    EXPECT_EQ(names_in(dir.path()).size(), 2u) << c.label;
  }
}

TEST(GuardedSaveNames, AVeryLongLabelOrNameStillGivesAWritableCopy) {
  struct Case {
    const char* label;
    std::string file;
    std::string device;
  };
  // The labels are 400 and 450 bytes long. The last row's file name already takes 253 bytes, so
  // there the name has to give way to the tag, not the label alone.
  for (const Case& c : {Case{"long label", "note.md", std::string(400, 'x')},
                        // 3 bytes a character, so a cut must respect them
                        Case{"long multibyte label", "note.md", [] {
                               std::string s;
                               for (int i = 0; i < 150; ++i) s += "\xE0\xB8\x81";
                               return s;
                             }()},
                        Case{"long name", std::string(250, 'n') + ".md", "Laptop"}}) {
    TempDir dir;
    put(dir / c.file, "theirs");
    auto copy = save(dir / c.file, "mine", "base", c.device);
    // Must stop the test on failure, since the copy's name is dereferenced below.
    ASSERT_TRUE(copy) << c.label;
    EXPECT_LE(copy->size(), sync::kMaxFileNameBytes) << c.label;
    // Whatever is shortened, the seconds, the closing bracket and the extension stay whole.
    EXPECT_TRUE(copy->ends_with(" " + std::to_string(kSecond) + ").md")) << *copy;
    EXPECT_EQ(slurp(dir / *copy), "theirs") << c.label;
    EXPECT_EQ(slurp(dir / c.file), "mine") << c.label;
  }
}

TEST(GuardedSaveNames, TheCopyIsAsPrivateAsTheNote) {
  TempDir dir;
  put(dir / "note.md", "theirs");
  // Readable by the owner alone. A copy made with default permissions could show the same text to
  // other users.
  fs::permissions(dir / "note.md", fs::perms::owner_read | fs::perms::owner_write);
  auto copy = save(dir / "note.md", "mine", "base");
  ASSERT_TRUE(copy);
  EXPECT_EQ(fs::status(dir / *copy).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// The copy is written before the note, so a failure there has to end the save while the other
// writer's text is still in place.
TEST(GuardedSaveFailure, ACopyThatCannotBeWrittenLeavesTheNoteUnchanged) {
  TempDir dir;
  const std::string theirs(64 * 1024, 't');
  put(dir / "note.md", theirs);
  // In a child whose file-size limit lets the short new text through but
  // not the long disk version: only the copy can fail.
  int code = in_child([&] {
    // Going over the limit raises SIGXFSZ, which ends the process by default. Once it is ignored,
    // the write fails with EFBIG instead.
    std::signal(SIGXFSZ, SIG_IGN);
    // 4096 bytes are enough for "mine" but not for the 65536 bytes of the copy. The hard limit
    // drops too, and an ordinary process cannot raise it again, hence the child.
    rlimit lim{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    try {
      save(dir / "note.md", "mine", "base");
      // The child reports by its exit code: 0 for the expected error, 1 for a save that went
      // through, 2 for another I/O error.
      return 1;
    } catch (const IoError& e) {
      return e.code() == EFBIG ? 0 : 2;
    }
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(slurp(dir / "note.md"), theirs);
  // The half-written copy has to be gone as well.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"note.md"});
}

// The opposite case: the six bytes of the copy fit under the limit and the 65536 bytes of the new
// text do not.
TEST(GuardedSaveFailure, ANoteThatCannotBeWrittenIsAnErrorAndTheCopyStays) {
  TempDir dir;
  put(dir / "note.md", "theirs");
  int code = in_child([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    try {
      save(dir / "note.md", std::string(64 * 1024, 'm'), "base");
      return 1;
    } catch (const IoError& e) {
      return e.code() == EFBIG ? 0 : 2;
    }
  });
  EXPECT_EQ(code, 0);
  // The failed write must not have cut the note short; the old text is whole both here and in the
  // copy.
  EXPECT_EQ(slurp(dir / "note.md"), "theirs");
  EXPECT_EQ(slurp(dir / ("note (conflict Laptop " + std::to_string(kSecond) + ").md")), "theirs");
}

// The save stops at a held gate before it reads or writes anything, and
// goes ahead once the gate is free.
TEST(GuardedSaveGate, WaitsForTheLocalWriteGate) {
  TempDir dir;
  put(dir / "note.md", "base");
  std::unique_lock held(sync::LOCAL_GATE);
  std::promise<void> at_gate;
  // The last argument is a hook that guarded_save calls at the gate, which tells this thread that
  // the save has got that far. The check below is an EXPECT because leaving the test early would
  // destroy a thread not yet joined, and that ends the process.
  std::thread saver([&] {
    sync::guarded_save(dir / "note.md", "mine", "base", "Laptop", fixed_clock(), real_ops(),
                       [&] { at_gate.set_value(); });
  });
  // A bound only for a save that never comes to the gate, so the test ends
  // with a message instead of hanging.
  EXPECT_TRUE(at_gate.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready)
      << "the save never stopped at the held gate";
  EXPECT_EQ(slurp(dir / "note.md"), "base");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"note.md"}) << "nothing is written while it waits";
  // Has to come before the join, which would otherwise wait for a save that is itself waiting for
  // this lock.
  held.unlock();
  saver.join();
  EXPECT_EQ(slurp(dir / "note.md"), "mine");
}

class GuardedSaveCommand : public VaultCommands {};

// A blank device given to guarded_save itself becomes "device"; the command puts the host name in
// first.
TEST_F(GuardedSaveCommand, AnswersTheCopyNameAndUsesTheHostNameForABlankDevice) {
  // The host name is passed through conflict_label because the name in the tag is the cleaned one.
  const std::string host = sync::conflict_label(platform::host_name());
  for (Json device : {Json("   "), Json(nullptr), Json("")}) {
    TempDir d;
    put(d / "note.md", "theirs");
    const Json copy = ok("write_text_file", {{"path", (d / "note.md").string()},
                                             {"content", "mine"},
                                             {"expect", "base"},
                                             {"device", device}});
    ASSERT_TRUE(copy.is_string()) << device.dump();
    // Only the beginning is compared, since the command is not given the fixed clock and the
    // seconds are unknown.
    EXPECT_TRUE(copy.get<std::string>().starts_with("note (conflict " + host + " ")) << copy;
  }
  // An expect equal to the disk text after CR LF is no conflict.
  TempDir d;
  put(d / "note.md", "a\r\nb");
  EXPECT_EQ(ok("write_text_file",
               {{"path", (d / "note.md").string()}, {"content", "new"}, {"expect", "a\nb"}, {"device", "Laptop"}}),
            Json());
  EXPECT_EQ(slurp(d / "note.md"), "new");
}

// A note's save from a tab: written only over the text the tab last saw, so
// another program's write is never lost; refused without a copy otherwise.
TEST_F(GuardedSaveCommand, ASaveUnlessChangedWritesOnlyOverTheTextItSaw) {
  struct Case {
    const char* label;
    std::optional<std::string> disk;
    std::string expect;
    bool written;
  };
  // The last row is where this mode is stricter than guarded_save: an emptied file is overwritten
  // there without a copy, but counts as a change here.
  const Case cases[] = {
      {"missing: written anew", std::nullopt, "old", true},
      {"unchanged", "old", "old", true},
      {"unchanged but for CR LF", "o\r\nld\r\n", "o\nld\n", true},
      {"already holds the new text", "mine", "old", true},
      {"changed by another program", "theirs", "old", false},
      {"emptied by another program", "", "old", false},
  };
  for (const Case& c : cases) {
    TempDir d;
    if (c.disk) put(d / "note.md", *c.disk);
    const Json args = {{"path", (d / "note.md").string()}, {"content", "mine"}, {"expect", c.expect}, {"ifUnchanged", true}};
    if (c.written) {
      EXPECT_EQ(ok("write_text_file", args), Json()) << c.label;
      EXPECT_EQ(slurp(d / "note.md"), "mine") << c.label;
    } else {
      EXPECT_EQ(fails("write_text_file", args), "CHANGED_ON_DISK") << c.label;
      // Reading disk is valid here because the one row without a file expects to be written.
      EXPECT_EQ(slurp(d / "note.md"), *c.disk) << c.label;
    }
    EXPECT_EQ(names_in(d.path()), std::vector<std::string>{"note.md"}) << c.label << ": no copy, no leftover";
  }
}

// If the comparison cannot be made, the save has to fail rather than take the file as unchanged.
TEST(SaveUnlessChanged, AFileThatCannotBeReadToCompareIsNotWritten) {
  TempDir d;
  put(d / "note.md", "theirs");
  base::FileOps ops = real_ops();
  const auto real_open = ops.open;
  // Only opens of the note for reading fail; others reach the real call, so a save that ignored
  // the error could still write and be noticed. O_RDONLY is zero on Linux and cannot be tested as
  // a bit, so the access mode is masked out first.
  ops.open = [real_open](const char* path, int flags, unsigned mode) {
    if (std::string_view(path).ends_with("note.md") && (flags & O_ACCMODE) == O_RDONLY) {
      errno = EACCES;
      return -1;
    }
    return real_open(path, flags, mode);
  };
  try {
    sync::save_unless_changed(d / "note.md", "mine", "old", ops);
    // Reached only if nothing was thrown.
    ADD_FAILURE() << "saved over a file it could not read";
  } catch (const IoError& e) {
    EXPECT_EQ(std::string(e.what()), "Permission denied (os error 13)");
  }
  EXPECT_EQ(slurp(d / "note.md"), "theirs");
  EXPECT_EQ(names_in(d.path()), std::vector<std::string>{"note.md"});
}

TEST(ConflictNames, CopyNamesAndBumpedTags) {
  struct Name {
    const char* path;
    const char* copy;
  };
  // Only the last path component is searched for an extension, so the dot in "old.notes/list" does
  // not count. An empty last component, as in "dir/", just gets the tag added.
  for (const Name& c : {Name{"notes/plan.md", "notes/plan (conflict Studio 1714000000).md"},
                        Name{"README", "README (conflict Studio 1714000000)"},
                        Name{".env", ".env (conflict Studio 1714000000)"},
                        Name{"a.tar.gz", "a.tar (conflict Studio 1714000000).gz"},
                        Name{"old.notes/list", "old.notes/list (conflict Studio 1714000000)"},
                        Name{"dir/", "dir/ (conflict Studio 1714000000)"}}) {
    EXPECT_EQ(sync::conflict_copy_name(c.path, "Studio 1714000000"), c.copy);
  }
  struct Bump {
    const char* tag;
    std::uint64_t k;
    const char* out;
  };
  // If the last word is a number that fits 64 bits, k is added to it: "x 007" gives "x 8", and a
  // plus sign is accepted. Otherwise k is appended as a new word, as for "Studio", for "-5" and
  // for the empty word after "ends ". The same happens when the sum would overflow:
  // 18446744073709551615 is the largest 64-bit value, so it stays and " 1" follows.
  for (const Bump& b : {Bump{"Studio 1714000000", 1, "Studio 1714000001"}, Bump{"Studio 1714000000", 3, "Studio 1714000003"},
                        Bump{"Studio", 2, "Studio 2"}, Bump{"Mac mini", 1, "Mac mini 1"}, Bump{"x 007", 1, "x 8"},
                        Bump{"a +5", 1, "a 6"}, Bump{"a -5", 1, "a -5 1"}, Bump{"ends ", 1, "ends  1"},
                        Bump{"big 18446744073709551615", 1, "big 18446744073709551615 1"},
                        Bump{"huge 99999999999999999999", 1, "huge 99999999999999999999 1"}}) {
    EXPECT_EQ(sync::bump_tag(b.tag, b.k), b.out) << b.tag;
  }
}

}  // namespace
