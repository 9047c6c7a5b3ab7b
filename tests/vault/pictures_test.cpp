/*
 * Runs the commands that copy a file or save decoded bytes, then checks both the answer and what
 * lies on disk. Most tests go by command name through the fixture's ok and fails, which send JSON
 * arguments and check success or failure on the way. Two call the vault functions directly, one to
 * pass its own file operations and one to run two saves on threads. The commands that take a raw
 * body instead of JSON go through call with a Payload. Files live in a temporary folder, so names
 * and folder listings can be compared exactly.
 */
#include <sys/stat.h>
#include <sys/xattr.h>

#include <latch>
#include <optional>

#include "base/base64.hpp"
#include "vault/vault_fixture.hpp"

using namespace velmor;
using namespace velmor::testing;

namespace {

class Pictures : public VaultCommands {};

std::string b64(std::string_view bytes) { return base::base64_encode(bytes); }

TEST_F(Pictures, CopiedFilesGetTheNextFreeName) {
  put(dir / "src" / "My Photo 1.png", "png bytes");
  put(dir / "src" / "README", "readme");
  const fs::path assets = dir / "note" / "assets";  // made on the way
  // Order matters here: each copy leaves a file that takes its name, so the same source gets the
  // plain name, then -1, then -2. Spaces in the source name become dashes.
  for (const char* expected : {"My-Photo-1.png", "My-Photo-1-1.png", "My-Photo-1-2.png"}) {
    EXPECT_EQ(ok("copy_file_into", {{"src", (dir / "src" / "My Photo 1.png").string()}, {"destDir", assets.string()}}),
              Json(expected));
    EXPECT_EQ(slurp(assets / expected), "png bytes");
  }
  // Into its own folder: the name is taken by the source itself.
  EXPECT_EQ(ok("copy_file_into", {{"src", (dir / "src" / "README").string()}, {"destDir", (dir / "src").string()}}),
            Json("README-1"));
  EXPECT_EQ(slurp(dir / "src" / "README"), "readme");
}

TEST_F(Pictures, CopyKeepsPermissionBitsAndRefusesFolders) {
  put(dir / "run.sh", "#!/bin/sh\n");
  // This is mode 0740. A newly created file with default bits has no execute bit, so the mode can
  // only come from the source.
  fs::permissions(dir / "run.sh", fs::perms::owner_all | fs::perms::group_read);
  EXPECT_EQ(ok("copy_file_into", {{"src", (dir / "run.sh").string()}, {"destDir", (dir / "out").string()}}),
            Json("run.sh"));
  EXPECT_EQ(fs::status(dir / "out" / "run.sh").permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read);
  // The source is now the folder made by the copy above. The missing x afterwards shows that the
  // source is checked before the destination folder is created.
  EXPECT_EQ(fails("copy_file_into", {{"src", (dir / "out").string()}, {"destDir", (dir / "x").string()}}),
            "Not a file: " + (dir / "out").string());
  EXPECT_FALSE(fs::exists(dir / "x"));
}

// A copy goes through in bounded pieces, however large the file: no read
// asks for the whole file at once.
TEST_F(Pictures, ACopyIsStreamedInBoundedPieces) {
  std::string big(5 << 20, '\0');
  // The pattern repeats every 251 bytes, which does not divide a power of two, so a piece of such
  // a size that is lost, doubled or swapped changes the content.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
  put(dir / "film.mp4", big);
  base::FileOps ops = base::FileOps::real();
  std::size_t largest = 0;
  // Notes the size asked for, not the count returned, because a read may come back short and hide
  // a request for the whole file.
  ops.read = [&](int fd, void* buf, std::size_t n) {
    largest = std::max(largest, n);
    return base::FileOps::real().read(fd, buf, n);
  };
  EXPECT_EQ(vault::copy_file_into((dir / "film.mp4").string(), (dir / "out").string(), ops), "film.mp4");
  // Compared inside EXPECT_TRUE so that a mismatch does not print five megabytes twice.
  EXPECT_TRUE(slurp(dir / "out" / "film.mp4") == big);
  EXPECT_LE(largest, std::size_t{1} << 20);
  EXPECT_EQ(names_in(dir / "out"), std::vector<std::string>{"film.mp4"});
}

TEST_F(Pictures, SavedPictureNamesAreCleaned) {
  struct Case {
    const char* stem;
    const char* ext;
    const char* name;
  };
  const fs::path assets = dir / "assets";
  // The cases share one folder and their order counts: the Thai stem has nothing usable left and
  // becomes pasted.png, so the stem of dashes after it gets pasted-1.png. An empty extension turns
  // into png. Dots in a stem become dashes, while in an extension empty parts vanish, so tar..gz
  // gives tar.gz. Dashes and dots at the ends are trimmed: "-.p-n g." gives p-n-g.
  for (const Case& c : {Case{"Screenshot 2024-01-01 at 10.00.00", "PNG", "Screenshot-2024-01-01-at-10-00-00.png"},
                        Case{"a  b", "png", "a--b.png"}, Case{"\xE0\xB8\x81\xE0\xB8\xB2", "", "pasted.png"},
                        Case{"---", "", "pasted-1.png"}, Case{"photo", ".JPG", "photo.jpg"},
                        Case{"archive", "tar..gz", "archive.tar.gz"}, Case{"-x_y-", "-.p-n g.", "x_y.p-n-g"},
                        Case{"../../evil", "../sh", "evil.sh"}}) {
    EXPECT_EQ(ok("save_image_bytes", {{"destDir", assets.string()}, {"stem", c.stem}, {"ext", c.ext},
                                      {"dataBase64", b64("img")}}),
              Json(c.name))
        << c.stem;
  }
  EXPECT_EQ(slurp(assets / "evil.sh"), "img");
  // A stem with ../ in it must not put a file beside assets.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"assets"});
}

TEST_F(Pictures, BadBase64CreatesNothing) {
  struct Case {
    const char* command;
    const char* data;
    const char* prefix;
  };
  // "aGk" lacks its padding, "a$==" has a character outside the alphabet and "aG k" has a space
  // inside; the decoder accepts none of them.
  for (const Case& c : {Case{"save_image_bytes", "aGk", "Bad image data: "}, Case{"save_image_bytes", "a$==", "Bad image data: "},
                        Case{"write_binary_file", "aGk", "Bad data: "}, Case{"save_downloaded_file", "aG k", "Bad data: "}}) {
    const fs::path target = dir / "new-folder" / "x.bin";
    Json args = {{"dataBase64", c.data}};
    if (std::string(c.command) == "save_image_bytes") {
      args.update({{"destDir", target.parent_path().string()}, {"stem", "x"}, {"ext", "png"}});
    } else {
      args["path"] = target.string();
    }
    const std::string message = fails(c.command, args);
    EXPECT_TRUE(message.starts_with(c.prefix)) << message;
    // The prefix alone is not enough; the reason must follow it.
    EXPECT_GT(message.size(), std::string(c.prefix).size()) << message;
    // The target folder never existed, so the data error rather than a path error, and no new
    // folder, show that decoding comes before any work on disk.
    EXPECT_FALSE(fs::exists(dir / "new-folder")) << c.command;
  }
}

TEST_F(Pictures, TwoPicturesSavedAtOnceUnderOneStemBothSurvive) {
  for (int round = 0; round < 20; ++round) {
    TempDir d;
    // Holds each thread until both have arrived, so the two saves overlap as closely as possible.
    // One round could still miss a clash over the name, hence twenty.
    std::latch go(2);
    std::string names[2];
    std::thread threads[2];
    for (int i = 0; i < 2; ++i) {
      threads[i] = std::thread([&, i] {
        go.arrive_and_wait();
        // Each thread writes its own array element, so no lock is needed, and the joins below come
        // before the names are read.
        names[i] =
            vault::save_image_bytes(d.path().string(), "shot", "png", b64(std::string(1, char('A' + i))), real_ops());
      });
    }
    for (auto& t : threads) t.join();
    ASSERT_NE(names[0], names[1]);
    EXPECT_EQ(slurp(d / names[0]), "A");
    EXPECT_EQ(slurp(d / names[1]), "B");
  }
}

TEST_F(Pictures, BinaryFilesAreWrittenWholeIntoAnExistingFolder) {
  // The length is given because the first byte is zero; without it the string would be empty.
  const std::string bytes("\x00\x01\xFF\xFE", 4);
  EXPECT_EQ(ok("write_binary_file", {{"path", (dir / "out.docx").string()}, {"dataBase64", b64(bytes)}}), Json());
  EXPECT_EQ(slurp(dir / "out.docx"), bytes);
  EXPECT_EQ(ok("write_binary_file", {{"path", (dir / "out.docx").string()}, {"dataBase64", b64("v2")}}), Json());
  EXPECT_EQ(slurp(dir / "out.docx"), "v2");
  // Unlike copy_file_into, this command does not create a missing parent folder.
  EXPECT_EQ(fails("write_binary_file", {{"path", (dir / "missing" / "out.docx").string()}, {"dataBase64", b64("x")}}),
            "No such file or directory (os error 2)");
}

TEST_F(Pictures, SavedAttachmentsAreMarkedAsDownloaded) {
  const fs::path file = dir / "invoice.pdf";
  EXPECT_EQ(ok("save_downloaded_file", {{"path", file.string()}, {"dataBase64", b64("%PDF")}}), Json());
  EXPECT_EQ(slurp(file), "%PDF");
  char value[256];
  // The attribute value has no closing NUL, so the string below is built from the returned length.
  // A value longer than the buffer makes the call fail, and the assertion with it.
  ssize_t n = ::getxattr(file.c_str(), vault::kOriginAttribute, value, sizeof value);
  if (n < 0 && errno == ENOTSUP) GTEST_SKIP() << "no user attributes on this file system";
  ASSERT_GE(n, 0);
  EXPECT_EQ(std::string(value, static_cast<std::size_t>(n)), vault::kOriginValue);
}

TEST_F(Pictures, SavedDownloadsNeverCarryExecuteOrSetIdBits) {
  // The mask can only be read by setting it, so the second call puts the old one back. A mask of
  // 022 makes the expected mode of a new file 0644.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  struct Case {
    const char* what;
    std::optional<mode_t> before;  // nothing: the file is new
    mode_t after;
  };
  // Replacing a file keeps its read and write bits and drops execute and set-id bits: 02775
  // becomes 0664, and 0600 stays 0600.
  for (const Case& c : {Case{"new file", std::nullopt, 0666 & ~mask},
                        Case{"over an executable", 0755, 0644},
                        Case{"over a set-user-id program", 04755, 0644},
                        Case{"over a set-group-id, group-writable program", 02775, 0664},
                        Case{"over a private file", 0600, 0600}}) {
    const fs::path file = dir / "setup.sh";
    // Clears the file of the case before, so neither its mode nor its content carries over.
    fs::remove(file);
    if (c.before) {
      put(file, "#!/bin/sh\necho old\n");
      // chmod ignores the process mask, so the group write bit of 02775 is really set.
      ASSERT_EQ(::chmod(file.c_str(), *c.before), 0) << c.what;
    }
    EXPECT_EQ(ok("save_downloaded_file", {{"path", file.string()}, {"dataBase64", b64("#!/bin/sh\necho new\n")}}), Json());
    EXPECT_EQ(slurp(file), "#!/bin/sh\necho new\n") << c.what;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask 07777 takes in the set-id bits, which 0777 would hide.
    EXPECT_EQ(st.st_mode & 07777, c.after) << c.what;
  }

  // Through a link the file it points at is written, and loses its execute bits too.
  put(dir / "tool", "old");
  ASSERT_EQ(::chmod((dir / "tool").c_str(), 0755), 0);
  fs::create_symlink(dir / "tool", dir / "tool-link");
  EXPECT_EQ(ok("save_downloaded_file", {{"path", (dir / "tool-link").string()}, {"dataBase64", b64("new")}}), Json());
  EXPECT_TRUE(fs::is_symlink(dir / "tool-link"));
  EXPECT_EQ(fs::status(dir / "tool").permissions() & fs::perms::all, fs::perms(0644));

  // Other binary writes still keep the permissions of what they replace.
  EXPECT_EQ(ok("write_binary_file", {{"path", (dir / "tool").string()}, {"dataBase64", b64("x")}}), Json());
  // The save through the link left 0644, so the execute bits are set again before the write that
  // has to keep them.
  ASSERT_EQ(::chmod((dir / "tool").c_str(), 0755), 0);
  EXPECT_EQ(ok("write_binary_file", {{"path", (dir / "tool").string()}, {"dataBase64", b64("y")}}), Json());
  EXPECT_EQ(fs::status(dir / "tool").permissions() & fs::perms::all, fs::perms(0755));
}

// The path, a NUL, then the bytes, as the whole request body.
Payload download(const std::string& path, std::string_view bytes) {
  // For the path "/a" and the bytes "hi" the body is 2F 61 00 68 69. The path itself must hold no
  // NUL, or it would end early.
  Bytes body(path.begin(), path.end());
  body.push_back(0);
  body.insert(body.end(), bytes.begin(), bytes.end());
  return Payload::bytes(std::move(body));
}

TEST_F(Pictures, AttachmentBytesAreSavedAsTheyAreAndNeverRunnable) {
  // NULs and high bytes in the file itself: only the first NUL ends the path.
  const std::string data("MZ\0\x90\xff\0\0tail", 11);
  const fs::path file = dir / "Größe ไฟล์" / "setup.exe";
  fs::create_directories(file.parent_path());
  put(file, "old");
  ASSERT_EQ(::chmod(file.c_str(), 04755), 0);
  EXPECT_EQ(call(table, app, exec, "save_downloaded_bytes", download(file.string(), data)), Answer::success(nullptr));
  EXPECT_TRUE(slurp(file) == data);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0644));
  // Nothing after the NUL is a valid empty file, which replaces the old content.
  EXPECT_EQ(call(table, app, exec, "save_downloaded_bytes", download(file.string(), "")), Answer::success(nullptr));
  EXPECT_EQ(slurp(file), "");
}

TEST_F(Pictures, AttachmentBytesWithoutAPathAreRefusedAndNothingIsWritten) {
  struct Case {
    const char* what;
    Payload body;
    const char* message;
  };
  const std::string path = (dir / "x.bin").string();
  // The byte FF occurs nowhere in valid UTF-8, so the last path must be refused although it has
  // its NUL and data.
  for (const Case& c : {Case{"JSON instead of bytes", Payload::json({{"path", path}}), "Expected the file's path and bytes"},
                        Case{"no NUL after the path", Payload::bytes(Bytes(path.begin(), path.end())),
                             "Expected the file's path, a NUL and its bytes"},
                        Case{"an empty path", download("", "data"), "Bad path for the file"},
                        Case{"a path that is not UTF-8", download(path + "\xff", "data"), "Bad path for the file"}}) {
    EXPECT_EQ(call(table, app, exec, "save_downloaded_bytes", c.body), Answer::failure(c.message)) << c.what;
  }
  // Matching by prefix also catches a file named with the stray byte after x.bin.
  for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_FALSE(e.path().filename().string().starts_with("x.bin")) << e.path();
}

}  // namespace
