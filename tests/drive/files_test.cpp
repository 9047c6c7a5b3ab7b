// Reading, writing and removing files, and the re-check before a change.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "drive_rig.hpp"
#include "support/file_helpers.hpp"
#include "sync/hash.hpp"

using namespace velmor;
using namespace velmor::testing;
using fake::FileSeed;
using fake::Step;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

std::string text(const sync::Bytes& b) { return std::string(b.begin(), b.end()); }

// The multipart body the request carried, rebuilt from its boundary.
std::string expected_multipart(const fake::Logged& sent, const std::string& metadata, const std::string& content) {
  // The boundary is whatever the provider picked for this request, so it is read back from the
  // header. The 9 skipped characters are "boundary=" itself, and everything after them is taken,
  // so the boundary has to be the header's last parameter.
  const std::string type = sent.header("Content-Type");
  const std::string boundary = type.substr(type.find("boundary=") + 9);
  // The CRLF before each delimiter belongs to the delimiter and not to the part. Empty content
  // therefore gives the blank line that ends the headers, then at once CRLF and the closing
  // delimiter.
  return "--" + boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" + metadata + "\r\n--" +
         boundary + "\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--" + boundary + "--\r\n";
}

// Matches by prefix and keeps the latest hit, or null when there is none. The result points into
// the log passed in, so the caller must hold that vector in a variable for as long as it uses the
// pointer.
const fake::Logged* last_of(const std::vector<fake::Logged>& log, std::string_view method_and_path) {
  const fake::Logged* found = nullptr;
  for (const auto& r : log) {
    if ((r.method + " " + r.target).starts_with(method_and_path)) found = &r;
  }
  return found;
}

TEST(DriveWrite, AFileTheCacheDoesNotKnowIsFilledInPlace) {
  DriveRig rig;
  const std::string x = rig.google.add_file(rig.kb, "x.md", "old");
  // This provider has listed nothing, so it can learn of x.md only by asking Drive. Drive allows
  // two files of one name in a folder, so a plain create would succeed and leave a twin; the
  // unchanged id rules that out.
  rig.provider()->write("x.md", as_span("new"));
  const auto named = rig.google.named(rig.kb, "x.md");
  ASSERT_EQ(named.size(), 1u);
  EXPECT_EQ(named[0].id, x);
  EXPECT_EQ(named[0].content, "new");
}

TEST(DriveWrite, MissingFoldersAreMadeAndCached) {
  DriveRig rig;
  auto drive = rig.provider();
  drive->write("a/b/c.md", as_span("C"));
  EXPECT_EQ(rig.google.files_below(rig.kb), (std::map<std::string, std::string>{{"a/b/c.md", "C"}}));
  const std::string a = rig.google.named(rig.kb, "a")[0].id;
  const std::string b = rig.google.named(a, "b")[0].id;
  // The last field is the modification time in milliseconds. A node remembered from a write
  // carries 0, while a listing fills in the real time for files.
  EXPECT_EQ(drive->cached("a"), (drive::Node{a, true, 0}));
  EXPECT_EQ(drive->cached("a/b"), (drive::Node{b, true, 0}));
  EXPECT_EQ(drive->cached("a/b/c.md"), (drive::Node{rig.google.named(b, "c.md")[0].id, false, 0}));
}

TEST(DriveWrite, MultipartBytesWhole) {
  struct Case {
    const char* what;
    std::string name;
    std::string content;
  } cases[] = {
      {"ordinary", "n.md", "hello\n"},
      {"empty content", "empty.md", ""},
      {"bytes that look like a boundary", "O'Brien \"q\" \xC3\xA9.md", std::string("\r\n--velmor-\r\n\0\xFF", 15)},
  };
  // The third content gives its length, 15, because it holds a NUL: built from the bare literal it
  // would stop after 13 bytes and lose the NUL and the 0xFF. Its name brings quotes and a
  // non-ASCII letter into the metadata.
  for (const auto& c : cases) {
    DriveRig rig;
    rig.provider()->write(c.name, as_span(c.content));
    const auto log = rig.google.requests();
    const fake::Logged* sent = last_of(log, "POST /upload/drive/v3/files?uploadType=multipart&fields=id");
    ASSERT_TRUE(sent) << c.what;
    EXPECT_THAT(sent->header("Content-Type"), ::testing::StartsWith("multipart/related; boundary=velmor-"));
    // The expected metadata comes from the provider's own helper, so the body comparison checks
    // the framing only. That the name survives its JSON encoding is shown by finding the file
    // under it below.
    const std::string metadata = drive::creation_body(c.name, rig.kb, false);
    EXPECT_EQ(sent->body, expected_multipart(*sent, metadata, c.content)) << c.what;
    const auto named = rig.google.named(rig.kb, c.name);
    ASSERT_EQ(named.size(), 1u) << c.what;
    EXPECT_EQ(named[0].content, c.content) << c.what;
  }
}

TEST(DriveWrite, AFailedOrLostMultipartCreateLeavesOneFileWithTheContent) {
  struct Case {
    const char* what;
    Step step;
  } cases[] = {
      {"500, not made", Step::reply(500, "{}")},
      {"reply lost after it was made", Step::cut(true)},
      {"reply lost before it was made", Step::cut(false)},
      {"2xx without an id", Step::reply(200, R"({"kind":"drive#file"})")},
  };
  for (const auto& c : cases) {
    DriveRig rig;
    // Only the first create meets the scripted step. Creating again blindly would leave two files
    // where only the reply was lost, and giving up would leave none where nothing was made, so the
    // count of one covers both mistakes.
    rig.google.script(fake::route::kMultipart, {c.step});
    rig.provider()->write("n.md", as_span("content"));
    const auto named = rig.google.named(rig.kb, "n.md");
    ASSERT_EQ(named.size(), 1u) << c.what;
    EXPECT_EQ(named[0].content, "content") << c.what;
  }
}

TEST(DriveWrite, WhereAFolderHoldsTheName) {
  DriveRig rig;
  const std::string folder = rig.google.add_folder(rig.kb, "n.md");
  auto drive = rig.provider();
  drive->write("n.md", as_span("beside"));
  auto named = rig.google.named(rig.kb, "n.md");
  ASSERT_EQ(named.size(), 2u);
  // The fake returns items of one name in the order they were made, so the folder is at 0 and the
  // new file at 1.
  EXPECT_EQ(named[0].id, folder);
  EXPECT_EQ(named[1].content, "beside");
  // With the file there as well, a fresh provider fills that file.
  rig.provider()->write("n.md", as_span("again"));
  named = rig.google.named(rig.kb, "n.md");
  ASSERT_EQ(named.size(), 2u);
  EXPECT_EQ(named[1].content, "again");
}

TEST(DriveRead, MissingAndRefused) {
  DriveRig rig;
  rig.google.add_file(rig.kb, "a.md", "A");
  auto drive = rig.provider();
  EXPECT_EQ(text(drive->read("a.md")), "A");
  try {
    (void)drive->read("dir/missing.md");
    FAIL() << "read";
  } catch (const CommandError& e) {
    EXPECT_EQ(std::string(e.what()), "not found on Drive: dir/missing.md");
  }
  EXPECT_EQ(drive->read_opt("dir/missing.md"), std::nullopt);
  // One 404 for each of the two calls below. The path is already known from the first read, so the
  // refusal comes from the download itself: read_opt turns it into nullopt, read into an error
  // with the status and body.
  rig.google.script(fake::route::kMedia, {Step::reply(404, "gone"), Step::reply(404, "gone")});
  EXPECT_EQ(drive->read_opt("a.md"), std::nullopt);
  try {
    (void)drive->read("a.md");
    FAIL() << "read";
  } catch (const CommandError& e) {
    EXPECT_EQ(std::string(e.what()), "Drive download failed (404 Not Found): gone");
  }
}

TEST(DriveRemove, FilesOfTheNameGoAFolderOfTheNameStays) {
  DriveRig rig;
  const std::string one = rig.google.add_file(rig.kb, "n.md", "1");
  const std::string two = rig.google.add_file(rig.kb, "n.md", "2");
  const std::string folder = rig.google.add_folder(rig.kb, "n.md");
  const std::string inside = rig.google.add_file(folder, "keep.md", "k");
  // Drive queries put names in single quotes, so an apostrophe that is not escaped would end the
  // name early and the file would not be found.
  const std::string quoted = rig.google.put(rig.kb, "sub/it's.md", "q");
  auto drive = rig.provider();
  drive->remove("n.md");
  drive->remove("sub/it's.md");
  EXPECT_TRUE(rig.google.item(one)->trashed);
  EXPECT_TRUE(rig.google.item(two)->trashed);
  EXPECT_TRUE(rig.google.item(quoted)->trashed);
  EXPECT_FALSE(rig.google.item(folder)->trashed);
  EXPECT_FALSE(rig.google.item(inside)->trashed);
  // A path that names only a folder removes nothing, by either road.
  rig.google.script(fake::route::kList, {Step::reply(500, "x"), Step::reply(500, "x"), Step::reply(500, "x"),
                                         Step::reply(500, "x")},
                    "name='n.md'");
  // Both files are in the trash by now, so only the folder still answers to n.md. Four failures
  // are as many as it takes to fail a listing in the listing tests; the removal must still return
  // without an error.
  drive->remove("n.md");
  EXPECT_FALSE(rig.google.item(folder)->trashed);
}

TEST(DriveRemove, NothingThereIsRemoved) {
  DriveRig rig;
  auto drive = rig.provider();
  drive->remove("missing.md");
  drive->remove("no/such/folder.md");
  // A removal must not make the missing parent folders on its way, as a write to the same path
  // would.
  for (const auto& s : rig.sent()) EXPECT_TRUE(s.starts_with("GET ")) << s;
}

TEST(DriveFiles, OnlyPlainRelativePathsAreTaken) {
  DriveRig rig;
  auto drive = rig.provider();
  for (const char* bad : {"", "/a.md", "../a.md", "a/../b.md", "a//b.md", "./a.md", "a\\b.md", "a/"}) {
    for (const auto& op : std::vector<std::function<void()>>{
             [&] { (void)drive->read(bad); }, [&] { (void)drive->read_opt(bad); },
             [&] { drive->write(bad, as_span("x")); }, [&] { drive->remove(bad); },
             [&] { (void)drive->hash_now(bad); }}) {
      // read_opt and hash_now must throw here too: a nullopt would pass a malformed path off as a
      // missing file.
      EXPECT_EQ(error_of(op), std::string("Refused a path outside the synced folder: ") + bad);
    }
  }
  // All 40 calls, 8 paths by 5 operations, are refused before anything is sent.
  EXPECT_EQ(rig.google.request_count(), 0u);
}

TEST(DriveFiles, EngineFilesAreFoundByQuery) {
  DriveRig rig;
  auto drive = rig.provider();
  drive->write(".velmor-tombstones.json", as_span("{}"));
  // Names starting with a dot are left out of the listing, so an empty result here does not mean
  // the file is absent. The second write has to fill the same file, not add a twin.
  EXPECT_TRUE(drive->list().empty());
  EXPECT_EQ(text(drive->read(".velmor-tombstones.json")), "{}");
  drive->write(".velmor-tombstones.json", as_span("{\"a\":1}"));
  EXPECT_EQ(rig.google.named(rig.kb, ".velmor-tombstones.json").size(), 1u);
}

// The re-check reads metadata: a trashed file, still served by its id,
// counts as gone.
TEST(DriveRecheck, DigestFromMetadataAndTrashedIsGone) {
  DriveRig rig;
  const std::string a = rig.google.add_file(rig.kb, "a.md", "A");
  rig.google.add_file(rig.kb, "doc", "", google_document());
  rig.google.add_folder(rig.kb, "f.md");
  const std::string beside = rig.google.add_file(rig.kb, "f.md", "F");
  auto drive = rig.provider();
  (void)drive->list();
  EXPECT_EQ(drive->hash_now("a.md"), sync::content_hash("A"));
  // Three answers are kept apart: a digest, an empty string for a file that is there with unknown
  // content, and nullopt for no file at all.
  EXPECT_EQ(drive->hash_now("doc"), "");
  EXPECT_EQ(drive->hash_now("missing.md"), std::nullopt);
  // The listing left a.md's id with this provider, and Drive still answers for that id, so only
  // the trashed flag in the metadata tells that the file is gone.
  rig.google.set_trashed(a, true);
  EXPECT_EQ(drive->hash_now("a.md"), std::nullopt);
  EXPECT_EQ(text(drive->read("a.md")), "A");  // what makes the download-and-hash check unfit here
  // A folder answers the name first; the file beside it is the one a write fills.
  EXPECT_EQ(rig.provider()->hash_now("f.md"), sync::content_hash("F"));
  // With the file erased only the folder has the name, and a folder must count as no file.
  rig.google.erase(beside);
  EXPECT_EQ(rig.provider()->hash_now("f.md"), std::nullopt);
}

}  // namespace
