/*
 * Pins down the files a sync keeps between runs: the base index, journal and hub identity of a
 * pair on the device, and the tombstones and history on the remote. The base path is derived from
 * the pair's two texts, and the journal and hub paths from it. The tests compare exact bytes, then
 * feed damaged input to the readers, where one bad record empties the whole result. Reads through
 * a remote provider also fill a RemoteStateRead, which unchanged_since later compares with the
 * file. The last test ties the base to the folder check that stops a sync whose folder is gone.
 */
#include "sync/state.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/error.hpp"
#include "support/test_app.hpp"
#include "sync/hash.hpp"
#include "sync/local_provider.hpp"
#include "sync/sync_test_util.hpp"

using namespace velmor;
using namespace velmor::testing;
namespace fs = std::filesystem;
using ::testing::IsEmpty;

namespace {

// Names the two folders without making them, so a test can put something else in their place
// first.
TestApp app_in(const TempDir& dir) {
  AppPaths p;
  p.config_dir = dir / "config";
  p.data_dir = dir / "data";
  return TestApp(p);
}

// ---------------------------------------------------------------------------
// The pair's files

TEST(BaseIndexPath, OneFilePerPairInTheSyncFolder) {
  TempDir dir;
  TestApp app = app_in(dir);
  auto a = sync::base_index_path(app, "/home/u/kb", "/mnt/hub", real_ops());
  // The length is given because a plain literal would end at the NUL. It is 10 bytes for the first
  // text, 1 for the NUL and 8 for the second.
  const std::string digest = sync::content_hash(std::string_view("/home/u/kb\0/mnt/hub", 19));
  // Only the first 16 characters of the digest go into the name; the three files of a pair differ
  // in their extension alone.
  EXPECT_EQ(a, dir / "config" / "sync" / ("base-" + digest.substr(0, 16) + ".json"));
  EXPECT_TRUE(fs::is_directory(dir / "config" / "sync"));
  EXPECT_EQ(sync::journal_path(a), dir / "config" / "sync" / ("base-" + digest.substr(0, 16) + ".journal"));
  EXPECT_EQ(sync::hub_path(a), dir / "config" / "sync" / ("base-" + digest.substr(0, 16) + ".hub"));

  // Any byte of either text makes another pair; the NUL keeps the two apart.
  EXPECT_NE(sync::base_index_path(app, "/home/u/kb", "drive:/kb", real_ops()), a);
  // The texts are not normalized: a slash at the end is enough for a different base.
  EXPECT_NE(sync::base_index_path(app, "/home/u/kb/", "/mnt/hub", real_ops()), a);
  // Joined without the NUL, both pairs would read /home/u/kb/mnt/hub and share one file.
  EXPECT_NE(sync::base_index_path(app, "/home/u/k", "b/mnt/hub", real_ops()), a);
}

TEST(BaseIndexPath, FailsWithAMessageWhenThereIsNoConfigurationFolder) {
  TempDir dir;
  // An app without any paths has no configuration folder to put the file in, which must be an
  // error and not a path relative to the working directory.
  TestApp unknown;
  EXPECT_THROW(sync::base_index_path(unknown, "a", "b", real_ops()), CommandError);
  // With a plain file named config, the sync folder cannot be made below it, and the system's own
  // error text must reach the user.
  put(dir / "config", "a file where the folder should be");
  TestApp app = app_in(dir);
  try {
    sync::base_index_path(app, "a", "b", real_ops());
    // Reached only when nothing was thrown. It returns from the test, so the handler below cannot
    // hide it.
    FAIL();
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), "Not a directory (os error 20)");
  }
}

TEST(BaseIndex, WritesCompactJsonInByteOrderAndReadsItBack) {
  TempDir dir;
  // Listed out of order on purpose. By bytes, B (0x42) comes before a (0x61), then z (0x7a), then
  // the accented name, which starts with 0xc3. The last time is the largest 64-bit value, which a
  // detour through a double would round.
  sync::BaseMap base{{"a.md", {"5d41402abc4b2a76b9719d911017c592", 1714557600123}},
                     {"B.md", {"", 0}},
                     {"\xc3\xa9t\xc3\xa9.md", {"d41d8cd98f00b204e9800998ecf8427e", 7}},
                     {"z/y.md", {"x", 18446744073709551615ull}}};
  sync::save_base(dir / "base.json", base, real_ops());
  // Names outside ASCII stand in the file as raw UTF-8, not as escapes.
  EXPECT_EQ(slurp(dir / "base.json"),
            R"({"B.md":{"hash":"","mtimeMs":0},"a.md":{"hash":"5d41402abc4b2a76b9719d911017c592","mtimeMs":1714557600123},)"
            R"("z/y.md":{"hash":"x","mtimeMs":18446744073709551615},)"
            "\"\xc3\xa9t\xc3\xa9.md\":{\"hash\":\"d41d8cd98f00b204e9800998ecf8427e\",\"mtimeMs\":7}}");
  EXPECT_EQ(sync::load_base(dir / "base.json", real_ops()), base);
  // No part file may be left beside the finished one.
  EXPECT_THAT(part_files(dir.path()), IsEmpty());
}

// Files written by earlier versions must read the same and be written with
// the same bytes, so two versions on one hub agree on what a file holds.
// The expected bytes are what the earlier writer produced for each case.
TEST(StateFiles, WrittenWithTheBytesEarlierVersionsWrote) {
  // Every control character, the two that JSON escapes by name, a delete,
  // two- three- and four-byte characters.
  std::string esc;
  // Starts at 1; the NUL has its own case below, built with an explicit length so that it is not
  // cut there.
  for (char c = 1; c < 0x20; ++c) esc.push_back(c);
  // The space before end matters: without it the e would be read as one more digit of the last hex
  // escape.
  esc += "\"\\/\x7f\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 end";
  // Control characters with a short escape use it, such as \b and \t, and the others take four hex
  // digits in lower case. The slash, the delete and the multi-byte characters stay as they are.
  const std::string esc_json =
      R"("\u0001\u0002\u0003\u0004\u0005\u0006\u0007\b\t\n\u000b\f\r\u000e\u000f\u0010\u0011\u0012\u0013\u0014)"
      R"(\u0015\u0016\u0017\u0018\u0019\u001a\u001b\u001c\u001d\u001e\u001f\"\\/)"
      "\x7f\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 end\"";
  // The key order inside a record is part of the format and not alphabetical: up comes before hash
  // in an intent, and path, hash, ts, device in a tombstone. Entries are ordered by name, so the
  // empty name comes first and the one starting with byte 1 next.
  struct Case {
    const char* label;
    std::string written;
    std::string expected;
  } cases[] = {
      {"empty base", sync::encode_base({}), "{}"},
      {"one entry", sync::encode_base({{"a.md", {"h", 1}}}), R"({"a.md":{"hash":"h","mtimeMs":1}})"},
      {"escapes, a NUL, an empty name and the largest time",
       sync::encode_base({{esc, {"h\"\\", 18446744073709551615ull}},
                          {std::string("nul\0in", 6), {"", 0}},
                          {"", {"e", 2}}}),
       R"({"":{"hash":"e","mtimeMs":2},)" + esc_json +
           R"(:{"hash":"h\"\\","mtimeMs":18446744073709551615},"nul\u0000in":{"hash":"","mtimeMs":0}})"},
      {"empty journal", sync::encode_journal({}), "{}"},
      {"journal with escapes and an empty list",
       sync::encode_journal({{esc, {{true, "a"}, {false, "b\n"}}}, {"z", {}}}),
       "{" + esc_json + R"(:[{"up":true,"hash":"a"},{"up":false,"hash":"b\n"}],"z":[]})"},
      {"empty history", sync::encode_history({}), "{}"},
      {"history with escapes and no hashes", sync::encode_history({{esc, {{"x", "y\t"}, 5}}, {"a", {{}, 0}}}),
       "{" + esc_json + R"(:{"h":["x","y\t"],"t":5},"a":{"h":[],"t":0}})"},
      {"empty tombstones", sync::encode_tombstones({}), "[]"},
      {"tombstone with escapes", sync::encode_tombstones({{esc, {esc, "h", 3, "dev\x01"}}}),
       R"([{"path":)" + esc_json + R"(,"hash":"h","ts":3,"device":"dev\u0001"}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.written, c.expected);
  }
  // And they read back as they were.
  const sync::BaseMap base{{esc, {"h", 9}}, {"", {"", 0}}};
  // An empty path and an empty hash are ordinary values and must survive the round trip.
  EXPECT_EQ(sync::parse_base(sync::encode_base(base)), base);
  const sync::JournalMap journal{{esc, {{true, "a"}}}};
  EXPECT_EQ(sync::parse_journal(sync::encode_journal(journal)), journal);
  // Text that is not UTF-8 is refused, whichever field holds it.
  EXPECT_THROW(sync::encode_base({{"a", {"bad\xff", 1}}}), nlohmann::json::exception);
  // Here the bad byte is in the key, above in a hash; the next line ends a device name in the
  // middle of a two-byte character.
  EXPECT_THROW(sync::encode_history({{"bad\xff", {{}, 1}}}), nlohmann::json::exception);
  EXPECT_THROW(sync::encode_tombstones({{"a", {"a", "h", 1, "bad\xc3"}}}), nlohmann::json::exception);
}

// A base the file already holds is not written again; anything else is,
// a damaged or missing file included.
TEST(BaseIndex, WrittenOnlyWhenItsBytesChange) {
  // The cases turn on the text that load_base hands out through its last argument and save_base
  // takes back: the write is skipped when the new encoding equals that text.
  const sync::BaseMap kept{{"a.md", {"h", 1}}};
  struct Case {
    const char* label;
    std::optional<std::string> on_disk;  // nullopt: no file
    sync::BaseMap saved;
    bool written;
  } cases[] = {
      {"the same base", R"({"a.md":{"hash":"h","mtimeMs":1}})", kept, false},
      {"another time", R"({"a.md":{"hash":"h","mtimeMs":1}})", {{"a.md", {"h", 2}}}, true},
      {"an entry less", R"({"a.md":{"hash":"h","mtimeMs":1}})", {}, true},
      {"the same entries, other spacing", R"({"a.md": {"hash":"h","mtimeMs":1}})", kept, true},
      {"a damaged file", "{\"a.md\":", kept, true},
      {"no file, empty base", std::nullopt, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const fs::path file = dir / "base.json";
    if (c.on_disk) put(file, *c.on_disk);
    std::optional<std::string> known;
    sync::load_base(file, real_ops(), &known);
    // The raw text comes back even when it does not parse, so a damaged file differs from any
    // encoding and is replaced. A missing file gives nullopt, which differs even from an empty
    // base, so that one is written as {}.
    EXPECT_EQ(known, c.on_disk);
    // A stand-in the writer would replace, so a skipped write shows.
    if (c.on_disk) put(file, "stand-in");
    sync::save_base(file, c.saved, real_ops(), &known);
    EXPECT_EQ(slurp(file), c.written ? sync::encode_base(c.saved) : "stand-in");
    // After either outcome known holds the new encoding, ready for the next save in the same run.
    EXPECT_EQ(known, sync::encode_base(c.saved));
  }
}

TEST(BaseIndex, SaveFailuresAreErrorsWithTheirText) {
  TempDir dir;
  try {
    // Saving does not make the parent folder; base_index_path does that when it gives out the
    // path.
    sync::save_base(dir / "missing" / "base.json", {{"a.md", {"h", 1}}}, real_ops());
    FAIL();
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), "No such file or directory (os error 2)");
  }
  // The encoder's JSON exception must arrive as a CommandError here, and before any file is made.
  EXPECT_THROW(sync::save_base(dir / "base.json", {{"bad\xff.md", {"h", 1}}}, real_ops()), CommandError);
  EXPECT_FALSE(fs::exists(dir / "base.json"));
}

// One bad record, anywhere, and the whole file counts as empty.
TEST(BaseIndex, StrictReading) {
  // Being strict has two limits that the cases mark: unknown keys are skipped, even with a
  // repeated key inside them, and a path given twice is no error. A known key given twice in one
  // record is one, and so is 1.0 for a time or 18446744073709551616, one past the largest value.
  struct Case {
    const char* label;
    std::string json;
    std::size_t entries;
  } cases[] = {
      {"empty object", "{}", 0},
      {"two good entries", R"({"a":{"hash":"h","mtimeMs":1},"b":{"hash":"","mtimeMs":0}})", 2},
      {"unknown keys are ignored", R"({"a":{"hash":"h","mtimeMs":1,"extra":[1,{"x":2,"x":3}]}})", 1},
      {"a repeated path: the later counts", R"({"a":{"hash":"old","mtimeMs":1},"a":{"hash":"new","mtimeMs":2}})", 1},
      {"one entry lacks mtimeMs", R"({"a":{"hash":"h","mtimeMs":1},"b":{"hash":"h"}})", 0},
      {"a key twice in one record", R"({"a":{"hash":"h","hash":"h","mtimeMs":1}})", 0},
      {"negative time", R"({"a":{"hash":"h","mtimeMs":-1}})", 0},
      {"time as a fraction", R"({"a":{"hash":"h","mtimeMs":1.0}})", 0},
      {"time too large for 64 bits", R"({"a":{"hash":"h","mtimeMs":18446744073709551616}})", 0},
      {"time as text", R"({"a":{"hash":"h","mtimeMs":"1"}})", 0},
      {"hash as a number", R"({"a":{"hash":5,"mtimeMs":1}})", 0},
      {"hash null", R"({"a":{"hash":null,"mtimeMs":1}})", 0},
      {"an entry that is no object", R"({"a":[],"b":{"hash":"h","mtimeMs":1}})", 0},
      {"an array", "[]", 0},
      {"not JSON", "{\"a\":", 0},
      {"trailing text", R"({} x)", 0},
      {"empty file", "", 0},
      {"not UTF-8", "{\"a\xff\":{\"hash\":\"h\",\"mtimeMs\":1}}", 0},
  };
  // The reader does not throw for any of these; a good entry beside a bad one is dropped with it,
  // so the count is 0 and not 1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(sync::parse_base(c.json).size(), c.entries);
  }
  // Takes the repeated path by its position in the table, so a case added above it must move this
  // index.
  EXPECT_EQ(sync::parse_base(cases[3].json).at("a"), (sync::BaseEntry{"new", 2}));
  TempDir dir;
  EXPECT_THAT(sync::load_base(dir / "never-written.json", real_ops()), IsEmpty());
  // A folder in the file's place cannot be read, yet counts as an empty base. The hub file is
  // stricter about the same situation.
  fs::create_directory(dir / "a-folder.json");
  EXPECT_THAT(sync::load_base(dir / "a-folder.json", real_ops()), IsEmpty());
}

TEST(Journal, KeepsDistinctIntentsAndIsDeletedWhenEmpty) {
  TempDir dir;
  sync::FileJournal journal(dir / "base-x.journal", real_ops());
  EXPECT_THAT(journal.load(), IsEmpty());

  sync::JournalMap j;
  // The third call repeats the first and adds nothing; a different direction or hash is kept as a
  // second intent, in the order added.
  sync::add_intent(j, "b.md", {true, "h1"});
  sync::add_intent(j, "b.md", {false, "h2"});
  sync::add_intent(j, "b.md", {true, "h1"});
  sync::add_intent(j, "A.md", {false, ""});
  EXPECT_EQ(j.at("b.md"), (std::vector<sync::Intent>{{true, "h1"}, {false, "h2"}}));

  journal.save(j);
  EXPECT_EQ(slurp(dir / "base-x.journal"),
            R"({"A.md":[{"up":false,"hash":""}],"b.md":[{"up":true,"hash":"h1"},{"up":false,"hash":"h2"}]})");
  EXPECT_EQ(journal.load(), j);

  // An empty journal is stored as no file at all, although encode_journal would give {} for it.
  journal.save({});
  EXPECT_FALSE(fs::exists(dir / "base-x.journal"));
  journal.save({});  // nothing to delete: still fine
  sync::FileJournal(dir / "missing" / "j.journal", real_ops()).save(j);  // a failed write is swallowed
}

TEST(Journal, StrictReading) {
  // A path with an empty list is valid and counts, hence two.
  EXPECT_EQ(sync::parse_journal(R"({"a":[{"up":true,"hash":"h","note":1}],"b":[]})").size(), 2u);
  // In turn: a direction as text, no hash, a direction given twice, an intent outside a list, an
  // array at the top, and text that is not JSON. Each empties the whole journal.
  for (const char* bad : {R"({"a":[{"up":"yes","hash":"h"}]})", R"({"a":[{"up":true}]})",
                          R"({"a":[{"up":true,"hash":"h","up":false}]})", R"({"a":{"up":true,"hash":"h"}})",
                          R"([])", "nonsense"}) {
    EXPECT_THAT(sync::parse_journal(bad), IsEmpty()) << bad;
  }
}

TEST(HubFile, ComparedTrimmedAndWrittenOnlyWhenItDiffers) {
  TempDir dir;
  auto hub = dir / "base-x.hub";
  EXPECT_FALSE(sync::hub_changed(hub, "folder-1", real_ops())) << "a missing file is no change";
  // A store without an identity leaves no record, so a later store that has one finds no file and
  // sees no change.
  sync::record_hub(hub, std::nullopt, real_ops());
  EXPECT_FALSE(fs::exists(hub));
  sync::record_hub(hub, "folder-1", real_ops());
  EXPECT_EQ(slurp(hub), "folder-1");

  // A newline at the end, as an editor may leave, is trimmed before comparing, so it neither reads
  // as another store nor causes a write.
  put(hub, "folder-1\n");
  EXPECT_FALSE(sync::hub_changed(hub, "folder-1", real_ops()));
  sync::record_hub(hub, "folder-1", real_ops());
  EXPECT_EQ(slurp(hub), "folder-1\n") << "not rewritten";

  EXPECT_TRUE(sync::hub_changed(hub, "folder-2", real_ops()));
  EXPECT_FALSE(sync::hub_changed(hub, std::nullopt, real_ops()));
  sync::record_hub(hub, "folder-2", real_ops());
  EXPECT_EQ(slurp(hub), "folder-2");

  // Text that is not UTF-8 names no store, so it is treated like a missing file instead of
  // stopping the sync.
  put(hub, "folder-\xff");
  EXPECT_FALSE(sync::hub_changed(hub, "folder-2", real_ops())) << "unreadable text is no change";

  // A file that is there but cannot be read cannot say which store the base
  // belongs to.
  fs::remove(hub);
  // A folder of that name exists but cannot be read as a file, which gives the failing read this
  // part needs.
  fs::create_directories(hub);
  EXPECT_THROW(sync::hub_changed(hub, "folder-2", real_ops()), CommandError);
  EXPECT_FALSE(sync::hub_changed(hub, std::nullopt, real_ops())) << "a store without an identity never asks";
}

// ---------------------------------------------------------------------------
// The remote's files

class FailingRemote : public sync::LocalFolderProvider {
 public:
  using LocalFolderProvider::LocalFolderProvider;
  // Stands for a remote that cannot be reached, which the readers must tell apart from one that
  // has no state file yet.
  std::optional<sync::Bytes> read_opt(const std::string&) override { throw CommandError("The network is down"); }
};

TEST(Tombstones, KeyedByPathWithTheLaterElementWinning) {
  // The list turns into a map by path, so b.md keeps only its second record and the encoding comes
  // out in path order. The unknown key more is accepted and not written back.
  auto t = sync::parse_tombstones(
      R"([{"path":"b.md","hash":"h1","ts":5,"device":"Studio 1"},)"
      R"({"path":"a.md","hash":"h2","ts":6,"device":"Mac 2","more":true},)"
      R"({"path":"b.md","hash":"h3","ts":7,"device":"Studio 3"}])");
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t.at("b.md"), (sync::Tombstone{"b.md", "h3", 7, "Studio 3"}));
  EXPECT_EQ(sync::encode_tombstones(t),
            R"([{"path":"a.md","hash":"h2","ts":6,"device":"Mac 2"},{"path":"b.md","hash":"h3","ts":7,"device":"Studio 3"}])");
  EXPECT_EQ(sync::parse_tombstones(sync::encode_tombstones(t)), t);
  // In turn: no device, a negative time, an object where the list belongs, and path given twice.
  for (const char* bad : {R"([{"path":"a","hash":"h","ts":1}])", R"([{"path":"a","hash":"h","ts":-1,"device":"d"}])",
                          R"({"a":{"path":"a","hash":"h","ts":1,"device":"d"}})",
                          R"([{"path":"a","path":"b","hash":"h","ts":1,"device":"d"}])"}) {
    EXPECT_THAT(sync::parse_tombstones(bad), IsEmpty()) << bad;
  }
}

TEST(History, RoundTripAndStrictReading) {
  // The order of the hashes within a record carries over unchanged, while the paths are sorted:
  // A.md is written before n.md.
  sync::HistoryMap h{{"n.md", {{"h3", "h2", "h1"}, 1714557600000}}, {"A.md", {{}, 0}}};
  EXPECT_EQ(sync::encode_history(h), R"({"A.md":{"h":[],"t":0},"n.md":{"h":["h3","h2","h1"],"t":1714557600000}})");
  EXPECT_EQ(sync::parse_history(sync::encode_history(h)), h);
  // In turn: a number among the hashes, text instead of a list, no time, and the time given twice.
  for (const char* bad : {R"({"a":{"h":["x",1],"t":0}})", R"({"a":{"h":"x","t":0}})", R"({"a":{"h":[]}})",
                          R"({"a":{"h":[],"t":0,"t":1}})"}) {
    EXPECT_THAT(sync::parse_history(bad), IsEmpty()) << bad;
  }
}

TEST(RemoteState, ReadThroughTheRemoteProvider) {
  TempDir dir;
  sync::LocalFolderProvider remote(dir.path(), real_ops());
  // Before the first sync neither file exists, and that reads as no records, not as an error.
  EXPECT_THAT(sync::read_tombstones(remote), IsEmpty());
  EXPECT_THAT(sync::read_history(remote), IsEmpty());

  remote.write(std::string(sync::kTombstonesFile),
               bytes(R"([{"path":"a.md","hash":"h","ts":1,"device":"Studio 1"}])"));
  remote.write(std::string(sync::kHistoryFile), bytes(R"({"a.md":{"h":["h"],"t":1}})"));
  EXPECT_EQ(sync::read_tombstones(remote).size(), 1u);
  EXPECT_EQ(sync::read_history(remote).size(), 1u);
  EXPECT_THAT(remote.list(), IsEmpty()) << "the state files are never synced";

  // Damaged text is read as empty, while the provider's own failure below passes through with its
  // message. Taking an unreachable remote for an empty one would hide the records it holds.
  remote.write(std::string(sync::kTombstonesFile), bytes("not json"));
  EXPECT_THAT(sync::read_tombstones(remote), IsEmpty());

  FailingRemote failing(dir.path(), real_ops());
  try {
    sync::read_history(failing);
    FAIL();
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), "The network is down");
  }
  EXPECT_THROW(sync::read_tombstones(failing), CommandError);
}

// Any device or a stray copy can make the shared files large or deep: such a
// file is set aside with a warning and read as empty, a
// larger one without being read at all; a cut one is plain invalid.
TEST(RemoteState, CutOversizedAndOverDeepFilesPerStateFile) {
  // The bound is 16 MiB, or 16777216 bytes, and a file of exactly that size is still read.
  const std::uint64_t max = sync::kMaxRemoteStateBytes;
  const std::string tomb = R"([{"path":"a.md","hash":"h","ts":1,"device":"Studio 1"}])";
  const std::string hist = R"({"a.md":{"h":["h"],"t":1}})";
  // nest(2) gives [[]], so n is the number of lists open at once.
  auto nest = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  // A record carrying a key of some later version, nested `n` lists deep.
  auto tomb_with = [](std::string extra) {
    // The extra key sits between path and hash, so the reader has to get past it to complete the
    // record. The list and the record around it are two levels: 62 more make 64, the bound, and 63
    // make 65. The history text has two levels around its key as well.
    return R"([{"path":"a.md","later":)" + extra + R"(,"hash":"h","ts":1,"device":"Studio 1"}])";
  };
  auto hist_with = [](std::string extra) { return R"({"a.md":{"h":["h"],"later":)" + extra + R"(,"t":1}})"; };
  const std::string too_large = "(larger than 16 MiB, taken as empty)";
  const std::string too_deep = "(nested deeper than 64, taken as empty)";
  struct Case {
    const char* what;
    std::string_view file;
    std::function<void(const fs::path&)> make;
    std::size_t records;
    std::string warning;  // its end; "" for none
  } cases[] = {
      {"tombstones", sync::kTombstonesFile, [&](auto& p) { put(p, tomb); }, 1, ""},
      {"tombstones cut", sync::kTombstonesFile, [&](auto& p) { put(p, tomb.substr(0, tomb.size() - 3)); }, 0, ""},
      {"tombstones at the size bound", sync::kTombstonesFile,
       [&](auto& p) { put(p, tomb + std::string(max - tomb.size(), ' ')); }, 1, ""},
      {"tombstones one byte over it", sync::kTombstonesFile,
       [&](auto& p) { put(p, tomb + std::string(max + 1 - tomb.size(), ' ')); }, 0, too_large},
      {"tombstones of 200 MB", sync::kTombstonesFile, [](auto& p) {
         // Growing the file by resizing fills it with zeros without building 200 MB in memory. The
         // content does not matter, as the size alone must decide.
         put(p, "[");
         fs::resize_file(p, 200'000'000);
       }, 0, too_large},
      // Lists where records belong end the reading at the second one.
      {"tombstones of lists nested a million deep", sync::kTombstonesFile, [&](auto& p) { put(p, nest(1'000'000)); },
       0, ""},
      {"tombstones with a later key nested a million deep", sync::kTombstonesFile,
       [&](auto& p) { put(p, tomb_with(nest(1'000'000))); }, 0, too_deep},
      {"tombstones with a later key at the depth bound", sync::kTombstonesFile,
       [&](auto& p) { put(p, tomb_with(nest(62))); }, 1, ""},
      {"tombstones with a later key one deeper", sync::kTombstonesFile, [&](auto& p) { put(p, tomb_with(nest(63))); },
       0, too_deep},
      {"history", sync::kHistoryFile, [&](auto& p) { put(p, hist); }, 1, ""},
      {"history cut", sync::kHistoryFile, [&](auto& p) { put(p, hist.substr(0, hist.size() - 1)); }, 0, ""},
      {"history at the size bound", sync::kHistoryFile,
       [&](auto& p) { put(p, hist + std::string(max - hist.size(), '\n')); }, 1, ""},
      {"history one byte over it", sync::kHistoryFile,
       [&](auto& p) { put(p, hist + std::string(max + 1 - hist.size(), '\n')); }, 0, too_large},
      {"history of 200 MB", sync::kHistoryFile, [](auto& p) {
         put(p, "{");
         fs::resize_file(p, 200'000'000);
       }, 0, too_large},
      {"history of lists nested a million deep", sync::kHistoryFile,
       [&](auto& p) { put(p, R"({"a.md":)" + nest(1'000'000) + "}"); }, 0, ""},
      {"history with a later key nested a million deep", sync::kHistoryFile,
       [&](auto& p) { put(p, hist_with(nest(1'000'000))); }, 0, too_deep},
      {"history with a later key at the depth bound", sync::kHistoryFile, [&](auto& p) { put(p, hist_with(nest(62))); },
       1, ""},
      {"history with a later key one deeper", sync::kHistoryFile, [&](auto& p) { put(p, hist_with(nest(63))); }, 0,
       too_deep},
  };
  for (const auto& c : cases) {
    TempDir dir;
    c.make(dir / std::string(c.file));
    WatchedFolder remote(dir.path(), real_ops());
    int reads = 0;
    // Counts only whole reads of the file under test, so a look at its size does not show up here.
    remote.hook = [&](std::string_view op, const std::string& rel) { reads += op == "read_opt" && rel == c.file; };
    sync::RemoteStateRead how;
    // Both readers fill the same kind of RemoteStateRead, which lets one table serve the two
    // files.
    const std::size_t got = c.file == sync::kTombstonesFile ? sync::read_tombstones(remote, &how).size()
                                                            : sync::read_history(remote, &how).size();
    EXPECT_EQ(got, c.records) << c.what;
    if (c.warning.empty()) {
      // Cut or malformed text is dropped without a warning; only the two bounds give one.
      EXPECT_EQ(how.warning, std::nullopt) << c.what;
    } else {
      EXPECT_EQ(how.warning, "damaged state file on remote: " + std::string(c.file) + " " + c.warning) << c.what;
    }
    // A file over the size bound is never taken in.
    const bool oversized = c.warning == too_large;
    EXPECT_EQ(reads, oversized ? 0 : 1) << c.what;
    // known tells whether the bytes were read, not whether they were accepted: a file nested too
    // deep was read whole and is known, one over the size bound is not.
    EXPECT_EQ(how.known, !oversized) << c.what;
  }
}

// While a state file is the one read, it is rewritten without being read
// again; any change, or a file never read whole, sends the run back to it.
TEST(RemoteState, UnchangedSinceItWasRead) {
  TempDir dir;
  sync::LocalFolderProvider remote(dir.path(), real_ops());
  const std::string file(sync::kHistoryFile);
  sync::RemoteStateRead how;
  // Absence is remembered too: a file that was missing counts as unchanged for as long as it stays
  // missing.
  sync::read_history(remote, &how);
  EXPECT_TRUE(sync::unchanged_since(remote, file, how)) << "still absent";

  remote.write(file, bytes(R"({"a.md":{"h":["h"],"t":1}})"));
  EXPECT_FALSE(sync::unchanged_since(remote, file, how)) << "made meanwhile";
  sync::read_history(remote, &how);
  // The hash is taken over the raw bytes of the file, not over the parsed records.
  EXPECT_EQ(how.hash, sync::content_hash(std::string_view(R"({"a.md":{"h":["h"],"t":1}})")));
  EXPECT_TRUE(sync::unchanged_since(remote, file, how));
  // One letter differs and the length is the same, so a comparison by size would miss this change.
  remote.write(file, bytes(R"({"a.md":{"h":["g"],"t":1}})"));
  EXPECT_FALSE(sync::unchanged_since(remote, file, how)) << "rewritten meanwhile";

  // Nothing touches the file after this read, yet the answer must be no: without its content there
  // is nothing to compare with.
  fs::resize_file(dir / file, sync::kMaxRemoteStateBytes + 1);
  sync::read_history(remote, &how);
  EXPECT_FALSE(sync::unchanged_since(remote, file, how)) << "never read whole";
}

// ---------------------------------------------------------------------------

TEST(CheckSyncedFolder, RefusesOnlyAFolderThatVanishedAfterASync) {
  TempDir dir;
  TestApp app = app_in(dir);
  const std::string kb = (dir / "kb").string();
  const std::string message = "The folder to sync was not found: " + kb + ". Sync did not run, so nothing was removed.";
  // The first two texts choose the pair and so the base; the next two are the folder looked for
  // and its name in the message. Every call looks at the disk again, so the steps below change the
  // answer.
  auto check = [&] { return sync::check_synced_folder(app, kb, "/mnt/hub", kb, "The folder to sync", real_ops()); };

  EXPECT_EQ(check(), std::nullopt) << "first sync of the pair";
  auto base = sync::base_index_path(app, kb, "/mnt/hub", real_ops());
  sync::save_base(base, {}, real_ops());
  EXPECT_EQ(check(), std::nullopt) << "an empty base is like none";

  // One entry shows that files were synced here before. From now on a missing folder would look
  // like the deletion of all of them, so the check must stop the run.
  sync::save_base(base, {{"a.md", {"h", 1}}}, real_ops());
  EXPECT_EQ(check(), message);
  EXPECT_EQ(sync::check_synced_folder(app, kb, "drive:/kb", kb, "The folder to sync", real_ops()), std::nullopt)
      << "another pair has its own base";

  fs::create_directory(kb);
  EXPECT_EQ(check(), std::nullopt) << "an existing empty folder goes ahead";
  // The folder itself is gone and only a link stands at its path; the check has to follow it to
  // the real folder.
  fs::remove(kb);
  fs::create_directory(dir / "real");
  fs::create_symlink(dir / "real", kb);
  EXPECT_EQ(check(), std::nullopt) << "a link to a folder is a folder";

  TestApp unknown;
  // Without a configuration folder no base can be looked up, so there is no sign of an earlier
  // sync. The check then lets the run go on and does not throw, although base_index_path does for
  // such an app.
  EXPECT_EQ(sync::check_synced_folder(unknown, kb, "/mnt/hub", (dir / "gone").string(), "The sync folder", real_ops()),
            std::nullopt);
}

}  // namespace
