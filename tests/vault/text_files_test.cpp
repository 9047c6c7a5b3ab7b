/*
 * Checks reading, saving and file_stat for text notes, by command name through the fixture and
 * against real files in a temporary folder. Reads must return the stored bytes unchanged or refuse
 * with a fixed message, and saves must respect links, permissions and special files. Where the
 * exact JSON matters, the raw answer text is compared instead of the parsed value. The last test
 * calls vault::file_stat directly with a replaced stat, since a lost network share cannot be made
 * on demand.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "vault/vault_fixture.hpp"

using namespace velmor;
using namespace velmor::testing;

namespace {

class TextFiles : public VaultCommands {};

TEST_F(TextFiles, ReadsTheTextExactlyAsStored) {
  struct Case {
    const char* label;
    std::string bytes;
  };
  // The zero byte sits at offset 8192, just past the 8192 bytes probed for binary content, so this
  // file still counts as text. ReadRefusals holds the other side of the limit, offset 8191.
  const std::string nul_late = std::string(8192, 'a') + '\0' + "tail";
  for (const Case& c : {Case{"empty", ""}, Case{"bom and crlf", "\xEF\xBB\xBFline one\r\nline two\r\n"},
                        Case{"zero byte at 8192", nul_late}, Case{"thai", "\xE0\xB8\x81\xE0\xB8\xB2"}}) {
    put(dir / "n.md", c.bytes);
    EXPECT_EQ(ok("read_text_file", {{"path", (dir / "n.md").string()}}), Json(c.bytes)) << c.label;
  }
}

TEST_F(TextFiles, TheAnswerIsByteForByteTheTextAsAJsonString) {
  std::string controls;
  // Zero is left out because one this early in the file would make the read refuse it as binary.
  for (int c = 1; c < 0x20; ++c) controls += static_cast<char>(c);
  std::string prose;
  while (prose.size() < (3u << 20)) prose += "A \"quoted\" line\twith a tab, C:\\path and \xE2\x80\x94 a dash.\n";
  const std::string dense = std::string(300000, '\x01') + "end";
  struct Case {
    const char* label;
    std::string bytes;
  };
  for (const Case& c : {Case{"empty", ""}, Case{"quote, backslash, slash, delete", "\"\\/\x7f"},
                        Case{"every control character but zero", controls},
                        Case{"zero bytes after the binary probe", std::string(8192, 'a') + std::string("\0b\0", 3)},
                        Case{"non-ASCII and astral", "\xC3\xA9\xE0\xB8\x81\xE2\x80\xA8\xF0\x9F\x98\x80"},
                        Case{"large prose", prose}, Case{"large, all escapes", dense}}) {
    put(dir / "n.md", c.bytes);
    // Uses run, not ok: parsing the answer would hide a different but equal spelling, such as an
    // escaped slash.
    const Answer a = run("read_text_file", {{"path", (dir / "n.md").string()}});
    ASSERT_TRUE(a.ok) << c.label << ": " << a.text;
    EXPECT_TRUE(a.text == Json(c.bytes).dump()) << c.label;
  }
}

TEST_F(TextFiles, ReadRefusals) {
  const std::string binary = "This looks like a binary file and can't be edited as text.";
  const std::string not_utf8 = "This file isn't valid UTF-8 text and can't be edited.";
  struct Case {
    const char* label;
    std::string bytes;
    std::string message;
  };
  std::string nul_at_8191(8192, 'a');
  // Index 8191 is the last byte inside the probe, so a single zero there is enough for a refusal.
  nul_at_8191[8191] = '\0';
  // The last two fail as UTF-8 in different ways: E9 starts a sequence that never follows, and E0
  // B8 are two bytes of a three-byte character.
  for (const Case& c : {Case{"zero byte at 8191", nul_at_8191, binary}, Case{"short with zero", std::string("ab\0c", 4), binary},
                        Case{"latin-1", "caf\xE9", not_utf8}, Case{"cut sequence", "ok \xE0\xB8", not_utf8}}) {
    put(dir / "n.md", c.bytes);
    EXPECT_EQ(fails("read_text_file", {{"path", (dir / "n.md").string()}}), c.message) << c.label;
  }
  const std::string missing = (dir / "none.md").string();
  EXPECT_EQ(fails("read_text_file", {{"path", missing}}), "File does not exist: " + missing);
  EXPECT_EQ(fails("read_text_file", {{"path", dir.path().string()}}), "Not a file: " + dir.path().string());
}

TEST_F(TextFiles, SavesCreateMissingFoldersAndLeaveNoTemporaryFile) {
  const fs::path note = dir / "a" / "b" / "note.md";
  EXPECT_EQ(ok("write_text_file", {{"path", note.string()}, {"content", "first"}}), Json());
  EXPECT_EQ(slurp(note), "first");
  EXPECT_EQ(ok("write_text_file", {{"path", note.string()}, {"content", "second"}, {"atomic", true}}), Json());
  // A null atomic has to be accepted just like a missing one.
  EXPECT_EQ(ok("write_text_file", {{"path", note.string()}, {"content", "third"}, {"atomic", nullptr}}), Json());
  EXPECT_EQ(slurp(note), "third");
  // The listing includes hidden names, so a leftover temporary file would show whatever it is
  // called.
  EXPECT_EQ(names_in(note.parent_path()), std::vector<std::string>{"note.md"});
}

TEST_F(TextFiles, EverySaveKeepsLinksAndPermissionsAndOtherHardLinksKeepTheOldText) {
  // The flag must make no difference to links, permissions or hard links, so both values run the
  // same checks in a fresh folder.
  for (bool atomic : {false, true}) {
    TempDir d;
    put(d / "real" / "a.md", "old");
    fs::create_symlink("real/a.md", d / "link.md");
    put(d / "private.md", "old");
    fs::permissions(d / "private.md", fs::perms::owner_read | fs::perms::owner_write);
    put(d / "one.md", "old");
    // Both names share one file at first. The save puts a new file under one.md, so two.md keeps
    // the old one; writing in place would change both.
    fs::create_hard_link(d / "one.md", d / "two.md");

    for (const char* name : {"link.md", "private.md", "one.md"}) {
      ok("write_text_file", {{"path", (d / name).string()}, {"content", "new"}, {"atomic", atomic}});
    }
    EXPECT_TRUE(fs::is_symlink(d / "link.md"));
    EXPECT_EQ(slurp(d / "real" / "a.md"), "new");
    EXPECT_EQ(fs::status(d / "private.md").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(slurp(d / "one.md"), "new");
    EXPECT_EQ(slurp(d / "two.md"), "old");
    // Looks in the folder of the link's target, where a temporary file for that save could have
    // been left.
    EXPECT_EQ(names_in(d / "real"), std::vector<std::string>{"a.md"});
  }
}

// A pipe or a device node at a note's name is no note: every way of saving
// refuses it and leaves it as it was, instead of replacing it with a regular
// file. A link to one is refused the same way.
TEST_F(TextFiles, ASaveOntoAPipeOrADeviceIsRefusedAndLeavesItInPlace) {
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  // A device of the test's own where the system allows it, else a link to
  // the machine's empty device.
  if (::mknod((dir / "device").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) != 0) {
    fs::create_symlink("/dev/null", dir / "device");
  }
  fs::create_symlink("pipe", dir / "link-to-pipe");
  const std::string data = "bmV3";  // "new"
  for (const char* name : {"pipe", "device", "link-to-pipe"}) {
    const std::string target = (dir / name).string();
    struct Call {
      const char* command;
      Json args;
    };
    // The call with expect asks for a comparison with the old text. An ordinary open for reading
    // blocks on a pipe without a writer, so the refusal has to come before that.
    for (const Call& c : {Call{"write_text_file", {{"path", target}, {"content", "new"}}},
                          Call{"write_text_file", {{"path", target}, {"content", "new"}, {"expect", "old"}}},
                          Call{"write_binary_file", {{"path", target}, {"dataBase64", data}}},
                          Call{"save_downloaded_file", {{"path", target}, {"dataBase64", data}}}}) {
      // The message names the path as it was given, even when that is a link.
      EXPECT_EQ(fails(c.command, c.args), "Not a file: " + target) << c.command << " " << c.args.dump();
    }
  }
  EXPECT_TRUE(fs::is_fifo(dir / "pipe"));
  // This check follows links, so it holds for a real device node and for the link to one alike.
  EXPECT_TRUE(fs::is_character_file(dir / "device"));
  EXPECT_TRUE(fs::is_symlink(dir / "link-to-pipe"));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"device", "link-to-pipe", "pipe"}));
}

TEST_F(TextFiles, ASaveFailsWithTheSystemTextWhenTheParentIsAFile) {
  put(dir / "plain", "x");
  EXPECT_EQ(fails("write_text_file", {{"path", (dir / "plain" / "n.md").string()}, {"content", "x"}}),
            "Not a directory (os error 20)");
}

TEST_F(TextFiles, StatAnswersTimeAndSizeInOrder) {
  put(dir / "n.md", "12345");
  // The first entry is the access time, the second the modification time. 987654321 nanoseconds
  // are 987.65 milliseconds, and the answer cuts that to 987.
  struct timespec times[2] = {{1700000000, 0}, {1700000000, 987654321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "n.md").c_str(), times, 0), 0);
  // The raw text is compared because the order of the keys and the trailing .0 would be lost in a
  // parsed value.
  EXPECT_EQ(run("file_stat", {{"path", (dir / "n.md").string()}}).text, R"({"mtime_ms":1700000000987.0,"size":5.0})");
}

TEST_F(TextFiles, StatTellsAMissingFileFromAnUnreachablePlace) {
  // A folder gets the same null answer as a missing note.
  EXPECT_EQ(ok("file_stat", {{"path", dir.path().string()}}), Json());
  EXPECT_EQ(ok("file_stat", {{"path", (dir / "missing.md").string()}}), Json());
  // A folder the user deleted takes its notes with it: they are missing, not unreachable.
  EXPECT_EQ(ok("file_stat", {{"path", (dir / "gone" / "missing.md").string()}}), Json());
  EXPECT_EQ(ok("file_stat", {{"path", (dir / "deep" / "x" / "y" / "z.md").string()}}), Json());
  put(dir / "plain", "x");
  // A regular file in the place of a parent folder is an error, but one without the UNREACHABLE
  // prefix.
  EXPECT_EQ(fails("file_stat", {{"path", (dir / "plain" / "n.md").string()}}), "Not a directory (os error 20)");
}

TEST_F(TextFiles, StatCallsAPlaceUnreachableOnlyWhenItsLookUpSaysSo) {
  const fs::path share = dir / "share";
  const std::string note = (share / "n.md").string();
  struct Case {
    int share_error;  // what a look-up of the folder answers; 0 = it is there
    std::optional<std::string> failure;
  };
  for (const Case& c : {Case{ENOTCONN, "UNREACHABLE: Transport endpoint is not connected (os error 107)"},
                        Case{ESTALE, "UNREACHABLE: Stale file handle (os error 116)"},
                        Case{EHOSTDOWN, "UNREACHABLE: Host is down (os error 112)"},
                        Case{ENOENT, std::nullopt}, Case{0, std::nullopt}}) {
    base::FileOps ops = base::FileOps::real();
    ops.stat = [&](const char* p, struct stat* st) {
      // The note itself always looks missing, so only the look-up of its folder can tell the cases
      // apart.
      if (p == note) {
        errno = ENOENT;
        return -1;
      }
      if (p == share.string() && c.share_error != 0) {
        errno = c.share_error;
        return -1;
      }
      return ::stat(p, st);
    };
    if (c.failure) {
      try {
        vault::file_stat(note, ops);
        // Reached only if nothing was thrown, so a quiet return fails the case.
        ADD_FAILURE() << c.share_error;
      } catch (const CommandError& e) {
        EXPECT_EQ(std::string(e.what()), *c.failure);
      }
    } else {
      // A folder that is merely missing leaves the note missing as well: no value and no
      // exception.
      EXPECT_EQ(vault::file_stat(note, ops), std::nullopt) << c.share_error;
    }
  }
}

}  // namespace
