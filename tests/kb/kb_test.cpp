/*
 * Builds small folders of notes on disk and checks what listing, searching and creating notes make
 * of them, first by direct calls and at the end through the command table. Listing and searching
 * both read a folder into item records, sorted by time or by score and then time, so tests that
 * check the order set the modification times themselves. The search tests pin scores and snippets
 * to literal values. The cache tests then take the uncached search as their reference and require
 * the same answers from a search that is handed a cache. Folders are temporary and belong to the
 * test or case that made them, so no notes carry over from one to another.
 */
#include "kb/kb.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "base/error.hpp"
#include "support/file_helpers.hpp"
#include "support/test_app.hpp"
#include "support/unprivileged.hpp"

using namespace velmor;
using namespace velmor::testing;
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Two different valid ids, so that when a file name holds one and the front matter the other, the
// record shows which of them was taken.
constexpr const char* kUlid = "01HX5Z8K3M9Q2W4E6R8T0Y1V3B";
constexpr const char* kOtherUlid = "01J0000000000000000000000Z";

void set_mtime(const fs::path& p, std::int64_t seconds) {
  // UTIME_OMIT leaves the access time as it is, and AT_SYMLINK_NOFOLLOW would stamp a link itself
  // and not its target. Call this after the content is written, since a later write moves the time
  // again.
  struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// The closing fence follows the front matter directly, so a front part that is not empty has to
// end with a line break; without one the fence would be glued to the last field.
std::string note(const std::string& front, const std::string& body = "") {
  return "---\n" + front + "---\n" + body;
}

std::vector<std::string> names(const std::vector<kb::KbItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.filename);
  return out;
}

// The file's creation time as the system gives it, or its modification time.
std::uint64_t created_ms(const fs::path& p) {
  // With flags of 0 a link would be followed.
  struct statx sx;
  EXPECT_EQ(::statx(AT_FDCWD, p.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx), 0);
  // The kernel sets a mask bit for the fields it filled in. A file system that keeps no creation
  // time leaves STATX_BTIME out, and stx_btime then holds nothing to compare with.
  const auto& t = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
  return static_cast<std::uint64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The result points into the list passed in, so that list must outlive it; the tests keep it in a
// local variable. A name that is not there throws, which fails the test with the name in the
// message.
const kb::KbItem& by_name(const std::vector<kb::KbItem>& items, const std::string& name) {
  for (const auto& i : items) {
    if (i.filename == name) return i;
  }
  throw std::runtime_error("not listed: " + name);
}

// ---------------------------------------------------------------------------
// Listing

TEST(KbList, AMissingFolderOrAFileIsNotFound) {
  TempDir dir;
  put(dir / "file.md", "x");
  // The message repeats the root just as it was given: the trailing slash stays, and an empty root
  // leaves nothing after the colon.
  for (std::string root : {(dir / "missing").string(), (dir / "file.md").string(), std::string(""),
                           (dir / "missing").string() + "/"}) {
    EXPECT_EQ(error_of([&] { kb::kb_list(root, real_ops()); }), "KB folder not found: " + root);
    EXPECT_EQ(error_of([&] { kb::kb_search(root, "x", real_ops()); }), "KB folder not found: " + root);
  }
}

TEST(KbList, AnEmptyFolderListsNothing) {
  TempDir dir;
  EXPECT_THAT(kb::kb_list(dir.path(), real_ops()), IsEmpty());
}

TEST(KbList, WalksEverythingButDotAndUnderscoreFoldersAndLinks) {
  TempDir dir;
  // The extension is matched in either case, so x.MD counts, while .markdown and .md.bak do not. A
  // leading dot rules out a folder but not a file, which is why .dotfile.md is listed and
  // .trash/gone.md is not.
  for (const char* p : {"top.md", "assets/pic-note.md", "deep/er/x.MD", ".trash/gone.md", ".git/x.md", "_drafts/d.md",
                        "_drafts/sub/d2.md", "a/.hidden/h.md", "a/_t/t.md", "note.markdown", "note.md.bak",
                        ".dotfile.md", "outside/o.md"}) {
    put(dir / "kb" / p, "x");
  }
  put(dir / "elsewhere" / "e.md", "x");
  // Both links would add a name to the list if they were followed: link.md for a note that is
  // listed already, and e.md from a folder outside the root.
  fs::create_symlink(dir / "kb" / "top.md", dir / "kb" / "link.md");
  fs::create_symlink(dir / "elsewhere", dir / "kb" / "linked-folder");
  auto items = kb::kb_list(dir / "kb", real_ops());
  auto listed = names(items);
  // The files are written moments apart and the list goes by time, so the names are sorted before
  // they are compared. Capitals sort by byte value, but "x.MD" still comes last, as x follows t.
  std::sort(listed.begin(), listed.end());
  EXPECT_THAT(listed, ElementsAre(".dotfile.md", "o.md", "pic-note.md", "top.md", "x.MD"));
  EXPECT_EQ(by_name(items, "x.MD").path, (dir / "kb" / "deep/er/x.MD").string());
  EXPECT_EQ(by_name(items, "x.MD").title, "x");
  EXPECT_EQ(by_name(items, ".dotfile.md").title, ".dotfile");
}

TEST(KbList, ARootThatIsALinkIsFollowed) {
  TempDir dir;
  put(dir / "real" / "n.md", "x");
  fs::create_symlink(dir / "real", dir / "kb");
  auto items = kb::kb_list((dir / "kb").string(), real_ops());
  ASSERT_EQ(items.size(), 1u);
  // The path starts with the link as the caller spelled it, not with the folder it leads to.
  EXPECT_EQ(items[0].path, (dir / "kb" / "n.md").string());
}

TEST(KbList, FilesThatAreNotUtf8OrUnreadableAreLeftOut) {
  TempDir dir;
  open_to_all(dir.path());
  put(dir / "good.md", "fine");
  put(dir / "latin1.md", "caf\xe9");
  put(dir / "locked.md", "secret");
  // The content is plain ASCII here and only the name is malformed, so the file is listed, unlike
  // latin1.md, whose content is malformed.
  put(dir / "caf\xe9-name.md", "named in Latin-1");
  fs::permissions(dir / "locked.md", fs::perms::none);
  // Root may read a file whatever its mode bits say, so locked.md is left out only if the listing
  // runs without that right.
  Unprivileged nobody;
  auto items = kb::kb_list(dir.path(), real_ops());
  auto listed = names(items);
  std::sort(listed.begin(), listed.end());
  // The lone byte e9 in the name comes back as the replacement character, the three bytes ef bf
  // bd.
  EXPECT_THAT(listed, ElementsAre("caf\xef\xbf\xbd-name.md", "good.md"));
  // For a name that is not UTF-8 the title is the whole converted file name with its extension,
  // where plain.md would give "plain".
  EXPECT_EQ(by_name(items, "caf\xef\xbf\xbd-name.md").title, "caf\xef\xbf\xbd-name.md");
}

TEST(KbList, AnUnreadableSubfolderFailsTheWholeListing) {
  TempDir dir;
  open_to_all(dir.path());
  put(dir / "good.md", "fine");
  fs::create_directory(dir / "closed");
  fs::permissions(dir / "closed", fs::perms::none);
  Unprivileged nobody;
  // A file that can't be read is skipped, but a folder that can't be opened ends the call with the
  // system's error, so no partial list passes for a full one.
  EXPECT_EQ(error_of([&] { kb::kb_list(dir.path(), real_ops()); }), "Permission denied (os error 13)");
  EXPECT_EQ(error_of([&] { kb::kb_search(dir.path(), "fine", real_ops()); }), "Permission denied (os error 13)");
}

TEST(KbList, NewestFirstAndTiesKeepTheScanOrder) {
  TempDir dir;
  for (int i = 0; i < 60; ++i) {
    auto p = dir / ("n" + std::to_string(i) + ".md");
    put(p, "x");
    // Sixty notes share one second, so nothing but the scan order can decide among them.
    set_mtime(p, 1700000000);
  }
  put(dir / "newer.md", "x");
  set_mtime(dir / "newer.md", 1700000100);
  // The file itself was written just now, yet it must come last: its front matter says 2020, which
  // is before the 1700000000 of the tied notes. In the same way 2030 puts front-newest.md ahead of
  // newer.md.
  put(dir / "older.md", note("updated: \"2020-01-01T00:00:00Z\"\n"));
  put(dir / "front-newest.md", note("updated: \"2030-01-01T00:00:00Z\"\n"));

  std::vector<std::string> scan_order;
  // The expected order is read from the folder itself, because readdir promises no order of its
  // own. Nothing may be added or removed between this scan and the listing, or the two could
  // differ.
  DIR* d = ::opendir(dir.path().c_str());
  while (auto* e = ::readdir(d)) {
    // The prefix keeps n0.md to n59.md and drops ".", "..", older.md and front-newest.md; newer.md
    // also starts with n and is dropped by name.
    std::string n = e->d_name;
    if (n.starts_with('n') && n != "newer.md") scan_order.push_back(n);
  }
  ::closedir(d);

  auto listed = names(kb::kb_list(dir.path(), real_ops()));
  ASSERT_EQ(listed.size(), 63u);
  EXPECT_EQ(listed.front(), "front-newest.md");
  EXPECT_EQ(listed[1], "newer.md");
  EXPECT_EQ(listed.back(), "older.md");
  // Of the 63 entries the first two and the last one are cut off, which leaves the 60 tied ones. A
  // sort that did not keep equal entries in place would fail here.
  EXPECT_EQ(std::vector<std::string>(listed.begin() + 2, listed.end() - 1), scan_order);
}

TEST(KbList, RecordFieldsFromFrontMatterAndFileName) {
  TempDir dir;
  const std::string u = kUlid;
  // The files vary two things apart from each other: whether the name is an id and whether the
  // front matter gives one. Of the records checked for it below, only the one with an id in both
  // places needs no conversion.
  put(dir / "plain.md", "no front matter\n");
  put(dir / (u + ".md"), "no front matter either\n");
  put(dir / (u + "-2.md"), note("id: " + u + "\n"));
  put(dir / "old-name.md", note("id: " + u + "\ntitle: Named\ntags: [a, b]\ntype: work\nstatus: Inbox\n"));
  put(dir / "named.md", note("id: " + std::string(kOtherUlid) + "\n"));
  put(dir / (u + "x.md"), note("id: " + std::string(kOtherUlid) + "\n"));
  put(dir / (std::string(kOtherUlid) + ".md"), note("id: " + u + "\n"));  // ids need not agree
  put(dir / (std::string(kOtherUlid) + "-s1.md"), "x");
  fs::rename(dir / (std::string(kOtherUlid) + "-s1.md"), dir / (std::string(kOtherUlid) + ".MD"));
  put(dir / "schema1.md", note("schema: 1\n"));
  auto items = kb::kb_list(dir.path(), real_ops());

  const auto& plain = by_name(items, "plain.md");
  EXPECT_EQ(plain.title, "plain");
  // With no front matter the type falls back to "case" and the status to "curated", and the title
  // to the file name without its extension.
  EXPECT_EQ(plain.type, "case");
  EXPECT_EQ(plain.status, "curated");
  EXPECT_EQ(plain.id, "");
  EXPECT_TRUE(plain.needs_conversion);
  EXPECT_FALSE(plain.conflict_of);

  const auto& bare_ulid = by_name(items, u + ".md");
  // The id comes from the file name here, since the note has no front matter. That is not enough
  // to spare it the conversion.
  EXPECT_EQ(bare_ulid.id, u);
  EXPECT_EQ(bare_ulid.title, u);
  EXPECT_TRUE(bare_ulid.needs_conversion);

  EXPECT_TRUE(by_name(items, u + "-2.md").needs_conversion) << "a numbered name is no ULID";
  EXPECT_EQ(by_name(items, u + "-2.md").id, u);

  const auto& named = by_name(items, "old-name.md");
  EXPECT_EQ(named.title, "Named");
  EXPECT_THAT(named.tags, ElementsAre("a", "b"));
  EXPECT_EQ(named.type, "work");
  // The front matter says "Inbox": the status is lowered on reading.
  EXPECT_EQ(named.status, "inbox");
  EXPECT_TRUE(named.needs_conversion);

  EXPECT_EQ(by_name(items, "named.md").id, kOtherUlid);
  EXPECT_FALSE(by_name(items, std::string(kOtherUlid) + ".md").needs_conversion);
  // Name and front matter hold different ids, and the one in the front matter wins.
  EXPECT_EQ(by_name(items, std::string(kOtherUlid) + ".md").id, u);
  EXPECT_EQ(by_name(items, std::string(kOtherUlid) + ".MD").id, kOtherUlid);
  EXPECT_TRUE(by_name(items, std::string(kOtherUlid) + ".MD").needs_conversion);
  EXPECT_TRUE(by_name(items, "schema1.md").needs_conversion);
}

TEST(KbList, ConflictCopiesNameTheirBaseFile) {
  TempDir dir;
  const std::string u = kUlid;
  // The first copy has no front matter, so its id can come only from the stem in front of the
  // marker.
  put(dir / (u + " (conflict Studio 1714000000).md"), "copy without front matter");
  put(dir / (u + " (conflict Studio 1714000000) (conflict Mac 1714000009).md"), note("id: " + u + "\n"));
  put(dir / "plan (conflict iPhone 1794200000).md", note("id: " + std::string(kOtherUlid) + "\n"));
  put(dir / "plan (conflict iPhone 1794200000) draft.md", "x");
  auto items = kb::kb_list(dir.path(), real_ops());

  const auto& copy = by_name(items, u + " (conflict Studio 1714000000).md");
  EXPECT_EQ(copy.conflict_of, u + ".md");
  EXPECT_EQ(copy.conflict_tag, "Studio 1714000000");
  EXPECT_EQ(copy.id, u);
  EXPECT_TRUE(copy.needs_conversion);

  const auto& twice = by_name(items, u + " (conflict Studio 1714000000) (conflict Mac 1714000009).md");
  // A copy of a copy names the copy it came from, not the first note: only the last marker is
  // taken off, and the extension is put back on what is left.
  EXPECT_EQ(twice.conflict_of, u + " (conflict Studio 1714000000).md");
  EXPECT_EQ(twice.conflict_tag, "Mac 1714000009");
  EXPECT_EQ(twice.id, u);
  EXPECT_TRUE(twice.needs_conversion) << "its base stem is no ULID";

  const auto& plan = by_name(items, "plan (conflict iPhone 1794200000).md");
  EXPECT_EQ(plan.conflict_of, "plan.md");
  EXPECT_EQ(plan.id, kOtherUlid);
  EXPECT_TRUE(plan.needs_conversion);

  // The marker counts only at the end of the stem. Here " draft" follows it, so this is an
  // ordinary note.
  EXPECT_FALSE(by_name(items, "plan (conflict iPhone 1794200000) draft.md").conflict_of);
}

TEST(KbList, TimesComeFromTheFileUnlessTheFrontMatterGivesOne) {
  TempDir dir;
  put(dir / "file-times.md", "x");
  set_mtime(dir / "file-times.md", 1700000000);
  // Neither value gives a time: one is a date without a clock time, the other a plain word. Both
  // fields fall back to the times of the file.
  put(dir / "date-only.md", note("created: 2024-05-01\nupdated: soon\n"));
  set_mtime(dir / "date-only.md", 1700000000);
  // Read as UTC, 10:00 on 1 May 2024 is 1714557600000. Applying +07:00 would make it 03:00, which
  // is 25200000 less.
  put(dir / "full.md", note("created: \"2024-05-01T10:00:00+07:00\"\nupdated: \"2024-05-02T10:00:00Z\"\n"));
  auto items = kb::kb_list(dir.path(), real_ops());

  EXPECT_EQ(by_name(items, "file-times.md").updated_ms, 1700000000000u);
  EXPECT_EQ(by_name(items, "file-times.md").created_ms, created_ms(dir / "file-times.md"));
  // The creation time can't be set from here as the modification time can, so the expected value
  // is read back from the file.
  EXPECT_EQ(by_name(items, "date-only.md").created_ms, created_ms(dir / "date-only.md"));
  EXPECT_EQ(by_name(items, "date-only.md").updated_ms, 1700000000000u);
  // The offset is not applied: the clock time is read as UTC.
  EXPECT_EQ(by_name(items, "full.md").created_ms, 1714557600000u);
  EXPECT_EQ(by_name(items, "full.md").updated_ms, 1714644000000u);
}

// ---------------------------------------------------------------------------
// Search

TEST(KbSearch, ScoresTitleTagsAndBodyLines) {
  TempDir dir;
  put(dir / "title.md", note("title: Garden Plans\n", "nothing here\n"));
  // Each way to score is hit in this note. The title gives 100, the tag "gardening" 50, and the
  // two body lines with the word 10 apiece, 170 in all.
  put(dir / "all.md", note("title: garden\ntags: [Outdoor, gardening]\n",
                           "intro\n   Garden beds in spring  \r\nsoil\nmore GARDEN\n"));
  put(dir / "tag.md", note("title: Other\ntags: [home, Gardening]\n", "body\n"));
  // The query stands only in the source field, which is not searched, so this note must stay out
  // of the result.
  put(dir / "source.md", note("title: Elsewhere\nsource: \"https://garden.example\"\n", "body\n"));
  put(dir / "none.md", "unrelated\n");

  // The blanks around the query are dropped and its case is ignored; with the blanks kept, no text
  // here would match.
  auto items = kb::kb_search(dir.path(), "  GARDEN ", real_ops());
  ASSERT_THAT(names(items), ElementsAre("all.md", "title.md", "tag.md"));
  EXPECT_EQ(items[0].score, 100 + 50 + 20);
  // The first matching body line gives the snippet, without its indent, trailing blanks and
  // carriage return. When no body line matches, the title is used, and failing that the tag with a
  // "#" before it.
  EXPECT_EQ(items[0].snippet, "Garden beds in spring");
  EXPECT_EQ(items[1].score, 100);
  EXPECT_EQ(items[1].snippet, "Garden Plans");
  EXPECT_EQ(items[2].score, 50);
  EXPECT_EQ(items[2].snippet, "#Gardening");
}

TEST(KbSearch, MatchesOneUnbrokenPieceWithUnicodeCase) {
  TempDir dir;
  put(dir / "both.md", "the green house\n");
  // Both words occur, but not side by side. The query is one piece of text and not a list of
  // words, so this note is no match.
  put(dir / "apart.md", "green and a house\n");
  put(dir / "accent.md", "\xc3\x89T\xc3\x89 \xc3\xa0 PARIS\n");  // ÉTÉ à PARIS
  EXPECT_THAT(names(kb::kb_search(dir.path(), "Green House", real_ops())), ElementsAre("both.md"));
  auto accent = kb::kb_search(dir.path(), "\xc3\xa9t\xc3\xa9", real_ops());
  ASSERT_THAT(names(accent), ElementsAre("accent.md"));
  // One line matched, by way of the lowered accents. The score is the same as for an ASCII match.
  EXPECT_EQ(accent[0].score, 10);
}

// Two characters lower into ASCII: the Kelvin sign to "k", and capital I with
// a dot to "i" followed by a combining dot.
TEST(KbSearch, CharactersThatLowerIntoAscii) {
  TempDir dir;
  put(dir / "kelvin.md", "at 300 \xe2\x84\xaa today\n");
  put(dir / "trip.md", "\xc4\xb0STANBUL trip\n");
  EXPECT_THAT(names(kb::kb_search(dir.path(), "300 K", real_ops())), ElementsAre("kelvin.md"));
  // The lowered text has the combining dot between "i" and "s", so plain "istanbul" is not a piece
  // of it. The next query spells the dot out, and the last starts after it.
  EXPECT_THAT(names(kb::kb_search(dir.path(), "istanbul", real_ops())), IsEmpty());
  EXPECT_THAT(names(kb::kb_search(dir.path(), "i\xcc\x87stanbul", real_ops())), ElementsAre("trip.md"));
  EXPECT_THAT(names(kb::kb_search(dir.path(), "STANBUL TRIP", real_ops())), ElementsAre("trip.md"));
}

// Long lines are searched many bytes at a time: the query is found wherever
// it stands in them, in either case, and bytes that differ from a letter only
// by its case bit ("@" and "`", "[" and "{") are never taken for one.
TEST(KbSearch, FindsTheQueryAtEveryPlaceInALongLine) {
  // The padding is split around the word, so the line keeps its 50 bytes while the word starts at
  // every offset from 0 to 40.
  const std::string pad(40, '.');
  for (std::size_t at = 0; at <= 40; ++at) {
    SCOPED_TRACE(at);
    TempDir dir;
    const std::string line = pad.substr(0, at) + "LightHouse" + pad.substr(at);
    // The last line stops one letter short of the query. A search that accepted it would score 20
    // and not 10.
    put(dir / "n.md", pad + "\n" + line + "\n" + pad + "lighthous\n");
    auto found = kb::kb_search(dir.path(), "lighthouse", real_ops());
    ASSERT_THAT(names(found), ElementsAre("n.md"));
    EXPECT_EQ(found[0].score, 10);
    // The snippet keeps the capitals of the note, though the match was made on lowered text.
    EXPECT_EQ(found[0].snippet, line);
  }
  // Setting the case bit turns "@" (0x40) into "`" (0x60) and "[" (0x5b) into "{" (0x7b), so a
  // comparison that does so for every byte would match the first three texts. Other cases have the
  // text end inside the query or right after it, and put two matching lines in one text, which
  // makes 20.
  const struct {
    std::string text;
    std::string query;
    std::optional<std::int64_t> score;  // nullopt: not found
  } cases[] = {
      {pad + "@A" + pad, "`a", std::nullopt},
      {pad + "[X" + pad + "\n", "{x", std::nullopt},
      {pad + "Z@" + pad, "z`", std::nullopt},
      {pad + "`a" + pad + "\n" + pad + "`A\n", "`a", 20},
      {pad + "caf\xc3\xa9 AU LAIT" + pad + "\n" + pad + "caf\xc3\x89 au lait\n", "caf\xc3\xa9 au lait", 20},
      {pad + "end with the qu", "the query", std::nullopt},
      {pad + "ends with the query", "the query", 10},
      {"x1\n" + pad + "abc12" + pad + "\nabc1\n", "abc1", 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    TempDir dir;
    put(dir / "n.md", c.text);
    auto found = kb::kb_search(dir.path(), c.query, real_ops());
    if (!c.score) {
      EXPECT_THAT(found, IsEmpty());
    } else {
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(found[0].score, *c.score);
    }
  }
}

TEST(KbSearch, ABlankQueryListsWithoutScores) {
  TempDir dir;
  put(dir / "a.md", "x");
  auto items = kb::kb_search(dir.path(), "  \t ", real_ops());
  ASSERT_EQ(items.size(), 1u);
  // A blank query matches nothing in particular, so score and snippet stay unset, which is
  // different from a score of 0.
  EXPECT_FALSE(items[0].score);
  EXPECT_FALSE(items[0].snippet);
}

TEST(KbSearch, TheSnippetIsTheFirst120Characters) {
  TempDir dir;
  std::string line;
  // A hundred pairs of a one-byte and a two-byte character. The limit of 120 characters falls
  // after 180 bytes; a limit counted in bytes would cut the line much sooner.
  for (int i = 0; i < 200; ++i) line += (i % 2 ? "\xc3\xa9" : "k");  // é and k: 300 bytes
  // The query stands behind the 200 characters, so the snippet does not show it: it is taken from
  // the start of the line, not from around the match.
  put(dir / "long.md", "  " + line + " needle\n");
  auto items = kb::kb_search(dir.path(), "needle", real_ops());
  ASSERT_EQ(items.size(), 1u);
  std::string want;
  for (int i = 0; i < 120; ++i) want += (i % 2 ? "\xc3\xa9" : "k");
  EXPECT_EQ(items[0].snippet, want);
}

TEST(KbSearch, TiesGoToTheNewerEntry) {
  TempDir dir;
  put(dir / "old.md", "needle");
  set_mtime(dir / "old.md", 1600000000);
  put(dir / "new.md", "needle");
  set_mtime(dir / "new.md", 1700000000);
  // Two matching lines make 20 against 10 for the others, so this note comes first although it is
  // the oldest. The time is looked at only when scores are equal.
  put(dir / "better.md", "needle\nneedle");
  set_mtime(dir / "better.md", 1500000000);
  EXPECT_THAT(names(kb::kb_search(dir.path(), "needle", real_ops())), ElementsAre("better.md", "new.md", "old.md"));
}

// ---------------------------------------------------------------------------
// Creation

// The kept copy answers exactly as reading every note would, through a
// typed query growing and shrinking while notes are edited, added, removed
// and spoiled, and also when no text fits its bound (read from disk then).
TEST(KbCache, AnswersAsAFullReadWouldWhileNotesChange) {
  // The default has room for all of these notes, 0 for no text at all, and 60 bytes for a part of
  // them, so that kept and unkept notes meet in one search.
  for (std::size_t bound : {kb::KbCache::kDefaultTextBytes, std::size_t{0}, std::size_t{60}}) {
    SCOPED_TRACE(bound);
    TempDir dir;
    put(dir / "a.md", note("title: Lighthouse keeper\n", "the lamp\n"));
    put(dir / "b.md", note("title: Harbour\ntags: [boats]\n", "a light in the fog\n"));
    put(dir / "c.md", "no match in here\n");
    fs::create_directories(dir / "sub");
    put(dir / "sub" / "d.md", note("title: Night\n", "LIGHTS out\nlighthouse again\n"));
    // Files whose text is not the body as read: a byte order mark, Windows
    // line ends, and a note where most lines match, whose lines are not kept.
    put(dir / "bom.md", "\xEF\xBB\xBF" + note("title: Marked\n", "a lighthouse\nlight\n"));
    put(dir / "crlf.md", "---\r\ntitle: Windows\r\n---\r\nthe light\r\nthe lighthouse keeper\r\n");
    put(dir / "many.md", "light one\nlight two\nlighthouse three\nlight four\n");
    // One cache serves all the steps, since what it kept from one query is what the next one may
    // draw on. Reordering the steps or leaving one out changes what the later ones test.
    kb::KbCache cache(bound);
    struct Step {
      const char* what;
      // Runs before the query of its step, so the change falls between two searches that use the
      // same cache.
      std::function<void()> act;
      std::string query;  // "" lists
    } steps[] = {
        {"first query", [] {}, "l"},
        {"grown", [] {}, "li"},
        {"grown more", [] {}, "light"},
        {"a note that did not match now does, same query grown",
         [&] { put(dir / "c.md", "the lighthouse at last, longer now\n"); }, "lighth"},
        {"a note that matched is removed", [&] { fs::remove(dir / "a.md"); }, "lighthou"},
        {"shrunk", [] {}, "ligh"},
        {"a note stops being UTF-8", [&] { put(dir / "b.md", "light \xff\n"); }, "light"},
        {"a note listed after the last search", [&] { put(dir / "e.md", "lighthouse\n"); }, ""},
        {"grown after the listing", [] {}, "lighthouse"},
        {"the same size, new content",
         [&] {
           // "nothing!!!" and "lighthouse" are both ten letters, so the size does not give the
           // change away. Once its blank is dropped, the query is the last one again, and an
           // answer kept from then would still show e.md. The .tmp name is no note and would not
           // be listed.
           put(dir / "e.md.tmp", "nothing!!!\n");
           fs::rename(dir / "e.md.tmp", dir / "e.md");
         },
         "lighthouse "},
        {"the mark and the line ends change under a grown query",
         [&] {
           // The note is written again without its byte order mark, and crlf.md loses its front
           // matter, so where the body starts in the file moves along with the text.
           put(dir / "bom.md", note("title: Marked\n", "a lighthouse no more\n"));
           put(dir / "crlf.md", "the lighthouse\r\nlighthouse \r\n");
         },
         "lighthouse "},
        {"a piece before the last query", [] {}, "a lighthouse "},
        {"another query", [] {}, "boats"},
        {"a folder gone", [&] { fs::remove_all(dir / "sub"); }, "boats lighthouse"},
        {"a note gains front matter under a new query",
         [&] { put(dir / "many.md", note("title: Boats ahoy\n", "light boat\nand more words than it had before\n")); }, "boat"},
    };
    for (const auto& step : steps) {
      SCOPED_TRACE(step.what);
      step.act();
      // Both searches run after the change and nothing touches the folder between them, so a
      // difference can only come from the cache.
      auto kept = kb::kb_search(dir.path(), step.query, real_ops(), &cache);
      auto read = kb::kb_search(dir.path(), step.query, real_ops());
      // This stops the test when the lists differ, which the loop below relies on: it indexes both
      // with the length of one.
      ASSERT_EQ(names(kept), names(read));
      for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i].score, read[i].score);
        EXPECT_EQ(kept[i].snippet, read[i].snippet);
        EXPECT_EQ(kept[i].title, read[i].title);
        EXPECT_EQ(kept[i].updated_ms, read[i].updated_ms);
      }
    }
  }
}

// A query typed one key at a time is answered from the last answer's
// matches; whatever case or script the keys are in, and whatever changes on
// disk between two keys, each answer is the one a fresh search gives.
TEST(KbCache, TypedQueriesAnswerAsAFreshSearchInEveryScript) {
  struct Key {
    std::string query;
    // Runs before the searches for its key and does nothing unless a case sets it.
    std::function<void(const fs::path&)> before = [](const fs::path&) {};
  };
  const auto rewrite = [](const char* name, const char* text) {
    // The copy holds the two pointers and not the text behind them, so the arguments must outlive
    // the returned function. The cases pass string literals, which do.
    return [=](const fs::path& dir) {
      put(dir / (std::string(name) + ".tmp"), text);
      // The rename puts a finished file in place of the old one, so the note is a new file under a
      // known name rather than the old one written over.
      fs::rename(dir / (std::string(name) + ".tmp"), dir / name);
    };
  };
  // The keys of a case form a sequence, and each is answered by caches that have seen the ones
  // before it. Most cases grow the query at its end; one grows it at the front and then at both
  // ends, where "ris" becomes "aris" and later "a paris,".
  const struct {
    const char* what;
    std::vector<Key> keys;
  } cases[] = {
      {"capitals typed, accents lowered", {{"\xc3\x89"}, {"\xc3\x89T"}, {"\xc3\xa9t\xc3\xa9"}, {"\xc3\xa9t\xc3\xa9 \xc3\x80"}}},
      {"the Kelvin sign meets an ASCII k", {{"3"}, {"300"}, {"300 "}, {"300 K"}, {"300 kg"}}},
      {"capital I with a dot", {{"i"}, {"i\xcc\x87"}, {"i\xcc\x87S"}, {"i\xcc\x87stanbul"}}},
      {"Greek capitals and the final sigma", {{"\xce\xbf"}, {"\xce\x9f\xce\x94"}, {"\xce\xbf\xce\xb4\xce\xbf\xcf\x82"}}},
      {"a note starts to match between two keys, in capitals",
       {{"gr"}, {"gre", rewrite("plain.md", "GREEN fields\n")}, {"green"}, {"green f"}}},
      {"a note stops matching between two keys",
       {{"\xc3\xa9t"}, {"\xc3\xa9t\xc3\xa9", rewrite("summer.md", "autumn now\n")}, {"\xc3\xa9t\xc3\xa9 "}}},
      {"a title and a tag in other scripts", {{"\xc3\xb6"}, {"\xc3\x96L"}, {"\xc3\xb6lberg"}}},
      {"a note gains the Kelvin sign between two keys",
       {{"30"}, {"300", rewrite("ascii.md", "ete a paris, 300 \xe2\x84\xaa of green\n")}, {"300 k"}}},
      {"a note loses capital I with a dot between two keys",
       {{"i"}, {"is", rewrite("trip.md", "ISTANBUL trip\n")}, {"istanbul"}}},
      {"grown at the front and at both ends", {{"ris"}, {"aris"}, {"paris"}, {"a paris,"}, {"e a paris, 3"}}},
      {"a line break typed into the query", {{"green"}, {"green\nf"}, {"green\nfields"}}},
      {"a kept line is rewritten between two keys",
       {{"gre"}, {"gree", rewrite("ascii.md", "ete a paris, 300 kg of greed\nand green\n")}, {"green"}}},
      {"a matching note is deleted between two keys",
       {{"gr"}, {"gre", [](const fs::path& dir) { fs::remove(dir / "ascii.md"); }}, {"green"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    put(dir / "summer.md", "\xc3\x89T\xc3\x89 \xc3\xa0 PARIS\n");      // ÉTÉ à PARIS
    put(dir / "ascii.md", "ete a paris, 300 kg of green\n");
    put(dir / "kelvin.md", "at 300 \xe2\x84\xaa today\n");                 // the Kelvin sign
    put(dir / "trip.md", "\xc4\xb0STANBUL trip\n");                       // capital I with a dot
    // A capital sigma lowers to one letter at the end of a word and to another inside it. The
    // first word ends in it and the second goes on, so the two lower differently after the same
    // three letters.
    put(dir / "greek.md", "\xce\x9f\xce\x94\xce\x9f\xce\xa3 and \xce\x9f\xce\x94\xce\x9f\xce\xa3\xce\x91\n");  // ΟΔΟΣ and ΟΔΟΣΑ
    put(dir / "plain.md", "grey fields\n");
    put(dir / "titled.md", note("title: \xc3\x96lberg\ntags: [\xc3\x96L]\n", "nothing here\n"));  // Ölberg
    put(dir / "crlf.md", "GREEN\r\nfields \xc3\x89T\xc3\x89\r\n");
    // With room for every note's text, with none (each read at every key),
    // and with room for some.
    kb::KbCache roomy, bare(0), some(80);
    for (const auto& key : c.keys) {
      SCOPED_TRACE(key.query);
      // The change must come before the fresh search as well, or the reference would describe the
      // folder as it was at the last key.
      key.before(dir.path());
      auto fresh = kb::kb_search(dir.path(), key.query, real_ops());
      for (kb::KbCache* cache : {&roomy, &bare, &some}) {
        // Each cache gets every key of the case in order, so an answer that leaves it in a wrong
        // state shows at a later key even if it was right itself.
        auto kept = kb::kb_search(dir.path(), key.query, real_ops(), cache);
        ASSERT_EQ(names(kept), names(fresh));
        for (std::size_t i = 0; i < kept.size(); ++i) {
          EXPECT_EQ(kept[i].score, fresh[i].score);
          EXPECT_EQ(kept[i].snippet, fresh[i].snippet);
        }
      }
    }
  }
}

// Keys typed faster than the searches end: each key's search starts while
// the ones before it are under way, and each still answers as a fresh search.
TEST(KbCache, SearchesUnderWayAtOnceEachAnswerAsAFreshSearch) {
  TempDir dir;
  std::string many;
  // Every note matches "light" on 40 lines, so the short queries have many lines to score while
  // the others run.
  for (int i = 0; i < 40; ++i) many += "light line " + std::to_string(i) + "\n";
  for (int n = 0; n < 60; ++n) {
    fs::create_directories(dir / ("f" + std::to_string(n % 6)));
    // Of the 60 notes, 20 get the first extra line and 12 the second, 4 of them both, so
    // "lighthouse" finds 28. "lighthouse k" finds the 12 with the keeper, and the answers differ
    // enough to show a mix-up between threads.
    put(dir / ("f" + std::to_string(n % 6)) / ("n" + std::to_string(n) + ".md"),
        note("title: Note " + std::to_string(n) + "\n",
             many + (n % 3 == 0 ? "the Lighthouse\n" : "") + (n % 5 == 0 ? "a LIGHTHOUSE keeper\n" : "")));
  }
  const std::vector<std::string> keys = {"l", "li", "lig", "ligh", "light", "lighth", "lighthouse", "lighthouse k",
                                         "house", "ho", "a lighthouse"};
  std::map<std::string, std::vector<kb::KbItem>> fresh;
  // The reference answers are taken before any thread starts, and the notes stay unchanged from
  // here on.
  for (const auto& k : keys) fresh[k] = kb::kb_search(dir.path(), k, real_ops());
  // The repeated lines alone are 550 bytes a note, over 33000 for all 60, so a bound of 20000 is
  // too small for the whole set but not for a part of it.
  for (std::size_t bound : {kb::KbCache::kDefaultTextBytes, std::size_t{0}, std::size_t{20000}}) {
    SCOPED_TRACE(bound);
    kb::KbCache cache(bound);
    // The first round thus meets a cache that has served a listing but no query yet.
    kb::kb_list(dir.path(), real_ops(), &cache);
    // The later rounds start from whatever the searches of the round before left in the cache, in
    // whichever order they ended.
    for (int round = 0; round < 3; ++round) {
      // Sized before the threads start, so each writes to a slot of its own and the vector never
      // moves under them.
      std::vector<std::vector<kb::KbItem>> answers(keys.size());
      std::vector<std::thread> typing;
      for (std::size_t i = 0; i < keys.size(); ++i) {
        // The index is copied because the loop goes on changing its own while the thread runs; the
        // rest is shared by reference and lives until the join.
        typing.emplace_back([&, i] { answers[i] = kb::kb_search(dir.path(), keys[i], real_ops(), &cache); });
      }
      // The answers may be read only after every thread has ended. The checks also stay out of the
      // threads, where a failed ASSERT would leave just the lambda.
      for (auto& t : typing) t.join();
      for (std::size_t i = 0; i < keys.size(); ++i) {
        SCOPED_TRACE(keys[i]);
        const auto& want = fresh[keys[i]];
        ASSERT_EQ(names(answers[i]), names(want));
        for (std::size_t k = 0; k < want.size(); ++k) {
          EXPECT_EQ(answers[i][k].score, want[k].score);
          EXPECT_EQ(answers[i][k].snippet, want[k].snippet);
        }
      }
    }
  }
}

TEST(KbCreate, PicksAFreeNameAndWritesTheContent) {
  TempDir dir;
  const std::string root = (dir / "kb").string();
  put(dir / "kb" / "A1.md", "first");
  put(dir / "kb" / "A1-2.md", "second");
  // Numbering starts at 2 and takes the first free name, so with A1.md and A1-2.md there the
  // result is A1-3.md, and the next call gets A1-4.md.
  EXPECT_EQ(kb::kb_create(root, "A1.md", "third", real_ops()), root + "/A1-3.md");
  EXPECT_EQ(kb::kb_create(root, "A1.md", "fourth", real_ops()), root + "/A1-4.md");
  EXPECT_EQ(slurp(dir / "kb" / "A1-3.md"), "third");
  EXPECT_EQ(slurp(dir / "kb" / "A1.md"), "first");
}

TEST(KbCreate, NamesAreTakenFromTheLastComponentOnly) {
  // The folders in the name are dropped, and a name with nothing usable left, such as "", "." or
  // "x/..", becomes note.md. The number goes before the last dot, so a.tar.gz gives a.tar-2.gz. A
  // name without an extension keeps its form the first time and gains .md with the number; the
  // leading dot of .hidden starts no extension. A backslash is an ordinary character.
  struct Case {
    const char* filename;
    std::vector<std::string> written;  // first and second creation
  } cases[] = {
      {"sub/dir/n.md", {"n.md", "n-2.md"}},
      {"../../escape.md", {"escape.md", "escape-2.md"}},
      {"/etc/passwd", {"passwd", "passwd-2.md"}},
      {"", {"note.md", "note-2.md"}},
      {"x/..", {"note.md", "note-2.md"}},
      {".", {"note.md", "note-2.md"}},
      {"a/./", {"a", "a-2.md"}},
      {"README", {"README", "README-2.md"}},
      {".hidden", {".hidden", ".hidden-2.md"}},
      {"trail.", {"trail.", "trail-2."}},
      {"a.tar.gz", {"a.tar.gz", "a.tar-2.gz"}},
      {"back\\slash.md", {"back\\slash.md", "back\\slash-2.md"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filename);
    TempDir dir;
    const std::string root = dir.path().string();
    // The same name is asked for twice, and the second call must find the first file in its way.
    for (const auto& want : c.written) EXPECT_EQ(kb::kb_create(root, c.filename, "x", real_ops()), root + "/" + want);
    // Two files and nothing else: no folder was made from the dropped part of the name, and no
    // working file was left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
  }
}

// Many creates of one name at once, as the page may send them: each gets a
// name of its own and keeps its own text.
TEST(KbCreate, ConcurrentCreatesOfOneNameEachKeepTheirEntry) {
  TempDir dir;
  const std::string root = (dir / "kb").string();
  constexpr int kCreates = 100;
  std::vector<std::string> written(kCreates);
  // Each thread puts its error text here, because an exception that left a thread would end the
  // whole test program.
  std::vector<std::string> errors(kCreates);
  {
    // The threads are joined when this vector goes out of scope, so the block around it has to
    // close before the results are read.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kCreates; ++i) {
      threads.emplace_back([&, i] {
        errors[i] =
            error_of([&] { written[i] = kb::kb_create(root, "note.md", "entry " + std::to_string(i), real_ops()); });
      });
    }
  }
  std::set<std::string> names;
  for (int i = 0; i < kCreates; ++i) {
    ASSERT_EQ(errors[i], "<no error>");
    names.insert(written[i]);
    EXPECT_EQ(slurp(written[i]), "entry " + std::to_string(i));
  }
  // A name handed out twice would make the set smaller than the number of creates.
  EXPECT_EQ(names.size(), std::size_t{kCreates});
  // The folder is counted as well, so a stray working file shows even when all the returned names
  // differ.
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), kCreates);
}

TEST(KbCreate, MakesAMissingRootWithItsParents) {
  TempDir dir;
  // None of the three folders exists yet; the call makes them all before it writes the note.
  auto root = (dir / "a" / "b" / "kb").string();
  EXPECT_EQ(kb::kb_create(root, "n.md", "x", real_ops()), root + "/n.md");
  EXPECT_TRUE(fs::is_regular_file(root + "/n.md"));
}

TEST(KbCreate, NeverWritesThroughALinkOutOfTheFolder) {
  TempDir dir;
  fs::create_directory(dir / "kb");
  // The link leads nowhere, so a check that follows links would call the name free, though the
  // folder has an entry for it. The link has to count as taken, which moves the new note to
  // n-2.md.
  fs::create_symlink(dir / "outside" / "target.md", dir / "kb" / "n.md");  // dangling
  EXPECT_EQ(kb::kb_create((dir / "kb").string(), "n.md", "x", real_ops()), (dir / "kb" / "n-2.md").string());
  // Making the missing folder behind the link would be a way out of the root too.
  EXPECT_FALSE(fs::exists(dir / "outside"));
}

TEST(KbCreate, FailuresAreTheSystemsText) {
  TempDir dir;
  put(dir / "file", "x");
  // The parent of the root is a regular file, so the root can't be made, and the error of that
  // step reaches the caller.
  EXPECT_EQ(error_of([&] { kb::kb_create((dir / "file" / "kb").string(), "n.md", "x", real_ops()); }),
            "Not a directory (os error 20)");
  // The length of 5 keeps the NUL inside the string. Passed to the system as it is, such a name
  // would end after "n" and a file of that name would appear, so it has to be refused.
  EXPECT_EQ(error_of([&] { kb::kb_create(dir.path().string(), std::string("n\0.md", 5), "x", real_ops()); }),
            "Invalid argument (os error 22)");
}

// ---------------------------------------------------------------------------
// Shared file functions

TEST(KbCollectFiles, CollectsEveryRegularFileWithItsRelativePath) {
  TempDir dir;
  // Unlike the listing, this walk takes hidden and underscore folders and files of every kind.
  // Links are still left out, as the next line and the expected names show.
  for (const char* p : {"a/b.md", ".trash/t.md", "_x/y.png", ".dot", "w\\v.md"}) put(dir / p, "x");
  fs::create_symlink(dir / "a/b.md", dir / "link.md");
  std::vector<std::pair<fs::path, std::string>> out;
  kb::kb_collect_files(dir.path(), dir.path(), out, real_ops());
  std::vector<std::string> rels;
  for (auto& [abs, rel] : out) {
    rels.push_back(rel);
    // A backslash in a name becomes a slash in the relative path, while the absolute path keeps
    // the real name, since that is the one that opens the file.
    EXPECT_EQ(abs, dir.path() / fs::path(rel == "w/v.md" ? "w\\v.md" : rel));
  }
  std::sort(rels.begin(), rels.end());
  EXPECT_THAT(rels, ElementsAre(".dot", ".trash/t.md", "_x/y.png", "a/b.md", "w/v.md"));

  out.clear();
  // The first folder is what the paths are relative to, and the second is where the walk starts.
  // The result is therefore "a/b.md" and not "b.md".
  kb::kb_collect_files(dir.path(), dir / "a", out, real_ops());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].second, "a/b.md");
}

TEST(KbMtime, WholeMillisecondsAndZeroBeforeTheEpoch) {
  struct stat st {};
  // The nanoseconds are cut and not rounded: 999999999 makes 999 milliseconds, where rounding
  // would carry into the next second.
  st.st_mtim = {1714557600, 999999999};
  EXPECT_EQ(kb::kb_mtime_ms(st), 1714557600999u);
  // The result is unsigned, so a time before 1970 would wrap to a huge number and sort as the
  // newest note if it were not held at 0.
  st.st_mtim = {-1, 0};
  EXPECT_EQ(kb::kb_mtime_ms(st), 0u);
}

// ---------------------------------------------------------------------------
// Commands

// The answer written straight out is the one the item records give as JSON,
// byte for byte, whatever the fields hold.
TEST(KbCommands, TheWrittenAnswerIsTheRecordsAsJson) {
  // Leaves the optional fields unset, so the plain entries show which keys are left out of the
  // answer.
  const auto entry = [](std::string name) {
    kb::KbItem item;
    item.path = "/kb/" + name;
    item.filename = name;
    return item;
  };
  kb::KbItem full = entry("e (conflict A 1).md");
  // Holds characters that JSON must escape, a control character without a short form, text of two
  // and four bytes a character, and a slash, which needs no escape.
  full.title = "Quotes \" and \\ back, a tab\there, \x01 and caf\xc3\xa9 \xf0\x9f\x93\x9d </b>";
  full.tags = {"one", "tw\"o", ""};
  full.type = "work";
  full.status = "inbox";
  full.created_ms = 0;
  // The largest unsigned 64-bit value, which a signed conversion on the way out would turn into
  // -1.
  full.updated_ms = 18446744073709551615ull;
  full.snippet = "a line\r\nwith its end";
  // This is 2 to the power of 53 plus 1, the first whole number a double can't hold; written by
  // way of one it would end in 2.
  full.score = 9007199254740993;
  full.id = kUlid;
  full.needs_conversion = false;
  full.conflict_of = "e.md";
  full.conflict_tag = "A 1";
  kb::KbItem negative = entry("n.md");
  negative.score = -5;
  // Set but empty, which is not the same as unset: the key has to appear with an empty string.
  negative.snippet = "";
  // No entry, one, and several, so the brackets and the commas between entries are checked along
  // with the fields.
  const std::vector<std::vector<kb::KbItem>> answers = {{}, {entry("a.md")}, {full}, {entry("a.md"), full, negative}};
  for (const auto& items : answers) {
    SCOPED_TRACE(items.size());
    EXPECT_EQ(kb::kb_items_json(items).bytes, Json(items).dump());
  }
}

TEST(KbCommands, AnswerKbItemsWithTheirKeysInOrder) {
  TempDir dir;
  CommandTable table;
  kb::register_commands(table);
  TestApp app;
  TestExecutor exec;
  const std::string root = dir.path().string();

  // Arguments go in and answers come out as JSON text here, so this also covers how the keys are
  // read and named, which the direct calls above pass by.
  auto created = call(table, app, exec, "kb_create",
                      Json{{"root", root}, {"filename", std::string(kUlid) + ".md"},
                           {"content", note("id: " + std::string(kUlid) + "\ntitle: Found it\n", "a needle\n")}});
  ASSERT_TRUE(created.ok) << created.text;
  EXPECT_EQ(Json::parse(created.text), root + "/" + kUlid + ".md");
  put(dir / "x (conflict A 1).md", "needle");

  auto listed = call(table, app, exec, "kb_list", Json{{"root", root}});
  ASSERT_TRUE(listed.ok) << listed.text;
  for (const auto& item : Json::parse(listed.text)) {
    std::vector<std::string> keys;
    // Json hands the keys out in the order they were written, so this compares the order as well
    // as the names.
    for (auto& [k, v] : item.items()) keys.push_back(k);
    // The two conflict keys come last and appear for a conflict copy alone; an ordinary note
    // leaves them out rather than giving null.
    if (item["filename"] == "x (conflict A 1).md") {
      EXPECT_THAT(keys, ElementsAre("path", "filename", "title", "tags", "type", "status", "createdMs", "updatedMs",
                                    "id", "needsConversion", "conflictOf", "conflictTag"));
    } else {
      EXPECT_THAT(keys, ElementsAre("path", "filename", "title", "tags", "type", "status", "createdMs", "updatedMs",
                                    "id", "needsConversion"));
    }
  }

  auto found = call(table, app, exec, "kb_search", Json{{"root", root}, {"query", "NEEDLE"}});
  ASSERT_TRUE(found.ok) << found.text;
  Json items = Json::parse(found.text);
  ASSERT_EQ(items.size(), 2u);
  // Both notes score 10 for one body line, so their order rests on the file times. The entry is
  // picked by name so as not to depend on it.
  const Json& entry = items[0]["filename"] == "x (conflict A 1).md" ? items[1] : items[0];
  std::vector<std::string> keys;
  for (auto& [k, v] : entry.items()) keys.push_back(k);
  // Snippet and score stand between the times and the id, and appear in a search answer but not in
  // the listing above.
  EXPECT_THAT(keys, ElementsAre("path", "filename", "title", "tags", "type", "status", "createdMs", "updatedMs",
                                "snippet", "score", "id", "needsConversion"));
  EXPECT_EQ(entry["snippet"], "a needle");
  EXPECT_EQ(entry["score"], 10);

  auto missing = call(table, app, exec, "kb_list", Json{{"root", root + "/nope"}});
  // The thrown message becomes the text of the failed answer as it is, not wrapped in JSON.
  EXPECT_EQ(missing, Answer::failure("KB folder not found: " + root + "/nope"));
  auto bad = call(table, app, exec, "kb_search", Json{{"root", root}});
  EXPECT_FALSE(bad.ok);
  // A missing argument comes back as a failed answer that names the key, and does not throw out of
  // the call.
  EXPECT_THAT(bad.text, ::testing::HasSubstr("query"));
}

}  // namespace
