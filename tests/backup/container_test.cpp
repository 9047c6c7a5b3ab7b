/*
 * Checks the sealed backup container from both sides: what encrypt_file writes, and what
 * decrypt_file and parse_lock_header accept or refuse. Craft builds the same format independently,
 * byte by byte, so the tests can compare the writer with it and feed the reader files that
 * encrypt_file would not produce. Most reading goes through open_bytes, which decrypts into a
 * temporary file, turns a CommandError into a message and checks that nothing is left behind. The
 * messages matter as much as the failures: a damaged header, a newer version and a failed
 * authentication must stay distinguishable. Iteration counts are mostly tiny because key
 * derivation would otherwise dominate the run.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "backup/container.hpp"
#include "backup/temp_file.hpp"
#include "craft.hpp"
#include "crypto/helpers.hpp"
#include "crypto/pinned_random.hpp"
#include "base/error.hpp"
#include "support/file_helpers.hpp"
#include "support/test_app.hpp"

using namespace velmor;
using namespace velmor::backup;
using velmor::testing::Craft;
using velmor::testing::get_file;
using velmor::testing::real_ops;
using velmor::testing::error_of;
using velmor::testing::pattern;
using velmor::testing::put_file;
using velmor::testing::TempDir;

namespace fs = std::filesystem;

namespace {

// Sorted because a directory iterator gives no fixed order; without it, comparisons against a list
// of names could fail by chance. It looks at one level only and lists folders as well as files.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// `plain` is filled only after decrypt_file has returned, so it stays empty when `message` is set.
struct Outcome {
  std::string message;  // empty on success
  Bytes plain;
};

// Opens container bytes the way a restore does: into a temporary file that
// is dropped afterwards. Whatever happens, nothing but the container may be
// left behind.
Outcome open_bytes(const Bytes& container, std::string_view password = "pw") {
  TempDir dir;
  fs::path sealed = dir / "b.velmor";
  put_file(sealed, container);
  Outcome o;
  {
    // The inner scope ends the TempFile's life before the folder is listed below. Without it the
    // temporary file's folder would still exist and the check for leftovers would fail on each
    // call.
    TempFile out("restore", dir.path(), real_ops());
    try {
      decrypt_file(sealed, password, out.path(), real_ops());
      o.plain = get_file(out.path());
    } catch (const CommandError& e) {
      // Only a CommandError becomes an outcome. An exception of an unrelated type leaves this
      // function and fails the calling test, so it cannot pass for an expected refusal.
      o.message = e.what();
    }
  }
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"b.velmor"});
  return o;
}


// ---------------------------------------------------------------------------

TEST(Container, SizesFollowTheChunkStream) {
  // Lengths around the chunk size: a multiple of it ends with an empty last chunk.
  const std::size_t chunk = 1024;
  // Each plaintext byte takes one byte in the stream, and each chunk adds a 16-byte tag. 1023
  // bytes make one chunk and 16 extra bytes; 2048 bytes make 2048 / 1024 + 1 = 3 chunks, the last
  // one empty, and 48 extra bytes.
  for (std::size_t len : {0, 1, 1023, 1024, 1025, 2048, 2049, 5000}) {
    TempDir dir;
    Bytes plain = pattern(len);
    put_file(dir / "plain", plain);
    encrypt_file(dir / "plain", dir / "sealed", "pw", 3, chunk, crypto::system_random(), real_ops());
    Bytes sealed = get_file(dir / "sealed");
    // A default Craft has another salt and nonce than the file just written, but the same lengths,
    // iterations and chunk size, so its prefix is exactly as long.
    std::size_t prefix = Craft{}.prefix().size();
    EXPECT_EQ(sealed.size(), prefix + len + 16 * (len / chunk + 1)) << len;

    Outcome o = open_bytes(sealed);
    EXPECT_EQ(o.message, "") << len;
    EXPECT_EQ(o.plain, plain) << len;
  }
}

TEST(Container, WriterMatchesAHandBuiltFile) {
  // Same salt, nonce and parameters: the writer and the byte-level description agree.
  Craft c;
  c.iterations = 7;
  Bytes plain = pattern(2049);
  TempDir dir;
  put_file(dir / "plain", plain);
  // The pinned source plays these bytes back, so their order is part of the test: the writer has
  // to draw the 16 salt bytes first and the 7 nonce bytes after them. Drawing in the other order
  // would give a different file.
  Bytes draws = c.salt;
  draws.insert(draws.end(), c.nonce.begin(), c.nonce.end());
  encrypt_file(dir / "plain", dir / "sealed", c.password, c.iterations, c.chunk,
               velmor::testing::pinned_random(draws), real_ops());
  EXPECT_EQ(get_file(dir / "sealed"), c.file(plain));
}

TEST(Container, BackupWriteParameters) {
  // 600000 rounds and 1 MiB chunks: a 151-byte header, the stream at 164.
  TempDir dir;
  // One full chunk and a last one of five bytes, so the stream carries two tags, 32 bytes in all.
  const std::size_t len = 1048576 + 5;
  Bytes plain = pattern(len);
  put_file(dir / "plain", plain);
  encrypt_file(dir / "plain", dir / "sealed", "pässwörd", 600000, 1048576, crypto::system_random(), real_ops());
  Bytes sealed = get_file(dir / "sealed");
  EXPECT_EQ(sealed.size(), 164 + len + 16 * (len / 1048576 + 1));
  // The header text starts after 8 bytes of magic, 1 of version and 4 of length, at 13, and ends
  // at 13 + 151 = 164. Byte 9 is the lowest byte of the little-endian length and holds the whole
  // value, since 151 is below 256.
  std::string head(sealed.begin() + 13, sealed.begin() + 164);
  EXPECT_EQ(sealed[9], 151);
  EXPECT_EQ(head.substr(0, 42), R"({"kdf":"PBKDF2-SHA256","iterations":600000)");
  EXPECT_EQ(head.substr(head.size() - 52), R"(,"cipher":"AES-256-GCM STREAM-BE32","chunk":1048576})");
  struct stat st;
  ASSERT_EQ(::stat((dir / "sealed").c_str(), &st), 0);
  // The mask can only be read by setting it, so it is set to 0 and put back at once. The sealed
  // file must get the ordinary permissions of a new file, 0666 less the mask; with a mask of 022
  // that is 0644.
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

  Outcome o = open_bytes(sealed, "pässwörd");
  EXPECT_EQ(o.message, "");
  EXPECT_EQ(o.plain, plain);
  EXPECT_EQ(open_bytes(sealed, "passwörd").message, crypto::kWrongPassword) << "one letter differs";
}

// A stream changed after sealing; every such change is the same failure.
TEST(Container, AlteredStreamsFailAuthentication) {
  // Each chunk's nonce carries its index and a flag for the last chunk, and the whole prefix is
  // the associated data. Moving, repeating or dropping a chunk therefore breaks the index, cutting
  // the stream breaks the flag, and changing a header letter breaks each tag.
  Craft c;
  const Bytes plain = pattern(3000);  // chunks of 1040, 1040 and 968 bytes
  const Bytes prefix = c.prefix();
  const auto ch = c.chunks(plain);
  ASSERT_EQ(ch.size(), 3u);
  const auto two_full = c.chunks(pattern(2048));  // ends with an empty last chunk
  ASSERT_EQ(two_full.size(), 3u);

  // Works on a copy, so `whole` stays intact for the cases after it and for the final check that
  // it still opens.
  auto flip = [](Bytes b, std::size_t at) {
    b[at] ^= 0x20;
    return b;
  };
  Bytes whole = Craft::join(prefix, ch);
  Bytes header_changed = whole;
  auto kdf_at = std::search(header_changed.begin(), header_changed.end(), std::begin("PBKDF2"),
                            std::end("PBKDF2") - 1);
  *kdf_at = 'p';  // still a valid header, but no longer the associated data

  // The offsets for flipped bytes count from the end of the prefix. 1500 lies in the second chunk,
  // which spans 1040 to 2079, at byte 460 of its ciphertext; 1039 is the last byte of the first
  // chunk's tag, which spans 1024 to 1039.
  const std::pair<const char*, Bytes> cases[] = {
      {"prefix only", prefix},
      {"cut at a chunk boundary", Craft::join(prefix, {ch[0], ch[1]})},
      {"empty last chunk cut off", Craft::join(prefix, {two_full[0], two_full[1]})},
      {"last chunk one byte short", Bytes(whole.begin(), whole.end() - 1)},
      {"chunk dropped", Craft::join(prefix, {ch[0], ch[2]})},
      {"chunks swapped", Craft::join(prefix, {ch[1], ch[0], ch[2]})},
      {"chunk repeated", Craft::join(prefix, {ch[0], ch[0], ch[1], ch[2]})},
      {"trailing byte", Craft::join(whole, {{0x00}})},
      {"trailing chunk", Craft::join(whole, {ch[2]})},
      {"ciphertext byte flipped", flip(whole, prefix.size() + 1500)},
      {"tag byte flipped", flip(whole, prefix.size() + 1039)},
      {"header letter changed", header_changed},
  };
  for (const auto& [label, bytes] : cases) {
    EXPECT_EQ(open_bytes(bytes).message, crypto::kWrongPassword) << label;
  }
  // A wrong password gives the very message that an altered stream gives, since in both cases all
  // the reader sees is a tag that does not match.
  EXPECT_EQ(open_bytes(whole, "PW").message, crypto::kWrongPassword) << "wrong password";
  EXPECT_EQ(open_bytes(whole).plain, plain) << "the unchanged file still opens";
}

// Replaces the first occurrence only. A missing `from` throws, because a case that silently kept
// the normal header would test nothing.
std::string header_with(std::string_view from, std::string_view to) {
  std::string h = Craft{}.header_text();
  auto at = h.find(from);
  if (at == std::string::npos) throw std::logic_error("no " + std::string(from));
  return h.replace(at, from.size(), to);
}

TEST(Container, DamagedOrNewerPrefixes) {
  const Bytes plain = pattern(100);
  // The length field is computed from the replacement text and the chunks are sealed with that
  // prefix as associated data, so what the reader objects to is the header's content.
  auto with_header = [&](std::string header) {
    Craft c;
    c.header = std::move(header);
    return c.file(plain);
  };
  // Joins the prefix to 16 zero bytes instead of calling file(), which would derive a key with `n`
  // rounds; at four billion the test itself would hang.
  auto with_iterations = [&](std::uint32_t n) {
    Craft c;
    c.iterations = n;
    return Craft::join(c.prefix(), {Bytes(16)});  // never derived, never opened
  };
  // Overwrites only the length field, bytes 9 to 12, lowest byte first, and leaves the real header
  // in place. 5000 is 0x1388, so the bytes become 88 13 00 00, and the file is too short to hold
  // such a header.
  auto with_length = [&](std::uint32_t n) {
    Bytes b = Craft{}.file(plain);
    for (int i = 0; i < 4; ++i) b[9 + i] = static_cast<std::uint8_t>(n >> (8 * i));
    return b;
  };
  const std::string salt = "\"salt\":\"WlpaWlpaWlpaWlpaWlpaWg==\"";
  Bytes magic_only(kMagic.begin(), kMagic.end());
  Bytes garbage(40, '#');

  // Bounds are tested one step outside: length 65537, chunk 1023 and 2^26+1, and 12 bytes where
  // the fixed part alone takes 13. The padding behind length 65537 makes sure the file is refused
  // for its claim and not for being short. The non-canonical nonce ends in "x" where the encoder
  // writes "w"; the two differ in a bit that encodes no data and has to be zero.
  const std::pair<const char*, Bytes> damaged[] = {
      {"empty file", {}},
      {"12 bytes starting with the magic", Craft::join(magic_only, {{1, 1, 0, 0}})},
      {"other magic", [&] {
         Bytes b = Craft{}.file(plain);
         b[0] = 'v';
         return b;
       }()},
      {"header length 0", with_length(0)},
      {"header length 65537", Craft::join(with_length(65537), {Bytes(70000, ' ')})},
      {"header shorter than its length", with_length(5000)},
      {"header not JSON", with_header("{\"kdf\":")},
      {"header missing a key", with_header(header_with(salt + ",", ""))},
      {"header key repeated", with_header(header_with(salt, salt + "," + salt))},
      {"iterations as text", with_header(header_with("\"iterations\":3", "\"iterations\":\"3\""))},
      {"iterations 0", with_iterations(0)},
      {"iterations above the bound", with_iterations(crypto::kMaxIterations + 1)},
      {"four billion iterations", with_iterations(4000000000u)},
      {"chunk 1023", with_header(header_with("\"chunk\":1024", "\"chunk\":1023"))},
      {"chunk 2^26+1", with_header(header_with("\"chunk\":1024", "\"chunk\":67108865"))},
      {"nonce of 8 bytes", with_header(header_with("AQIDBAUGBw==", "AQIDBAUGBwg="))},
      {"nonce not canonical", with_header(header_with("AQIDBAUGBw==", "AQIDBAUGBx=="))},
      {"salt not base64", with_header(header_with("WlpaWlpaWlpaWlpaWlpaWg==", "WlpaWlpaWlpaWlpaWlpaWg="))},
  };
  for (const auto& [label, bytes] : damaged) {
    EXPECT_EQ(open_bytes(bytes).message, kDamaged) << label;
  }

  // The version is judged before anything after it, however broken.
  for (std::uint8_t version : {0, 2, 255}) {
    // The length field reads 4294967295 and the rest is no JSON, so a reader that looked at the
    // length first would answer kDamaged. Version 0 gets the same message as the higher ones.
    Bytes b = Craft::join(magic_only, {{version, 0xff, 0xff, 0xff, 0xff}, garbage});
    EXPECT_EQ(open_bytes(b).message, kNewerVersion) << int(version);
  }
}

TEST(Container, HeaderVariantsThatOpen) {
  const Bytes plain = pattern(2500);
  // The changed header goes into the key-independent part only: the Craft still derives and seals
  // with its own salt, nonce, iterations and chunk size. A variant therefore opens only if the
  // reader extracts those same values from the text and authenticates the header exactly as
  // stored.
  auto opens = [&](const Craft& c, const char* label) {
    Outcome o = open_bytes(c.file(plain), c.password);
    EXPECT_EQ(o.message, "") << label;
    EXPECT_EQ(o.plain, plain) << label;
  };
  auto header = [](std::string h) {
    Craft c;
    c.header = std::move(h);
    return c;
  };
  const std::string s = "\"WlpaWlpaWlpaWlpaWlpaWg==\"", n = "\"AQIDBAUGBw==\"";
  opens(header(header_with("PBKDF2-SHA256", "xyz")), "other kdf text");
  opens(header(header_with("AES-256-GCM STREAM-BE32", "xyz")), "other cipher text");
  opens(header("{\"chunk\":1024,\"nonce\":" + n + ",\"salt\":" + s +
               ",\"iterations\":3,\"cipher\":\"c\",\"kdf\":\"k\"}"),
        "keys in another order");
  // The nested "kdf" sits inside an unknown value, so it must count neither as the header's own
  // key nor as a repeat of it.
  opens(header(header_with("\"kdf\"", "\"note\":{\"kdf\":[1,{\"a\":null}],\"x\":true},\"kdf\"")), "extra key");
  opens(header("[\"k\",3," + s + "," + n + ",\"c\",1024]"), "array of the six values");
  opens(header(" \n\t{ \"kdf\" : \"k\" , \"iterations\" : 3 , \"salt\" : " + s + " , \"nonce\" : " + n +
               " , \"cipher\" : \"c\" , \"chunk\" : 1024 }\r\n "),
        "white space between tokens");

  // Blanks go in before the closing brace. Replacing that one character with 65536 - L blanks and
  // a brace brings a header of L bytes to exactly 65536, the longest the reader takes; 65537 is
  // refused above.
  Craft longest = header(header_with("}", std::string(65536 - Craft{}.header_text().size(), ' ') + "}"));
  ASSERT_EQ(longest.header_text().size(), 65536u);
  opens(longest, "header of 65536 bytes");

  for (std::size_t salt_len : {0, 5, 40}) {
    Craft c;
    c.salt = Bytes(salt_len, 0x11);
    opens(c, "salt of another length");
  }
  Craft big;
  // The 2500 bytes fit in a single chunk, sealed as the last one, so the largest chunk size is
  // tried without a large file.
  big.chunk = kMaxChunk;
  opens(big, "chunk 2^26");
}

// If `from` is not in the body, find gives npos and replace throws std::out_of_range, so a
// mistyped case stops the test instead of parsing an unchanged body.
std::string header_with_body(std::string body, std::string_view from, std::string_view to) {
  return body.replace(body.find(from), from.size(), to);
}

TEST(LockHeader, ParserRefusals) {
  const std::string s = "\"c2FsdA==\"", n = "\"AQIDBAUGBw==\"";
  const std::string body = "\"kdf\":\"k\",\"iterations\":3,\"salt\":" + s + ",\"nonce\":" + n +
                           ",\"cipher\":\"c\",\"chunk\":1024";
  // The unchanged body has to parse first; otherwise the refusals below could all come from one
  // mistake in it.
  ASSERT_TRUE(parse_lock_header("{" + body + "}"));
  // What an unknown key holds is skipped, however deep, without building it.
  const std::string deep = std::string(30000, '[') + std::string(30000, ']');
  EXPECT_TRUE(parse_lock_header("{\"x\":" + deep + "," + body + "}"));
  // The numeric limits are hit exactly: 4294967296 is 2^32, one more than 32 bits hold, and
  // 18446744073709551616 is 2^64. 1024.0 is refused although its value is whole, because the field
  // must be written as an integer. A repeated unknown key is refused even though its value is
  // skipped.
  const std::pair<const char*, std::string> cases[] = {
      {"trailing text", "{" + body + "}x"},
      {"two documents", "{" + body + "}{}"},
      {"root not a structure", "\"kdf\""},
      {"key missing", "{\"kdf\":\"k\",\"iterations\":3,\"salt\":" + s + ",\"nonce\":" + n + ",\"cipher\":\"c\"}"},
      {"unknown key repeated", "{" + body + ",\"x\":1,\"x\":2}"},
      {"known key repeated", "{" + body + ",\"kdf\":\"k\"}"},
      {"negative iterations", "{" + header_with_body(body, "\"iterations\":3", "\"iterations\":-3") + "}"},
      {"iterations beyond 32 bits",
       "{" + header_with_body(body, "\"iterations\":3", "\"iterations\":4294967296") + "}"},
      {"fractional chunk", "{" + header_with_body(body, "\"chunk\":1024", "\"chunk\":1024.0") + "}"},
      {"chunk beyond 64 bits",
       "{" + header_with_body(body, "\"chunk\":1024", "\"chunk\":18446744073709551616") + "}"},
      {"salt as a number", "{" + header_with_body(body, s, "5") + "}"},
      {"kdf as null", "{" + header_with_body(body, "\"k\"", "null") + "}"},
      {"cipher as an object", "{" + header_with_body(body, "\"c\"", "{}") + "}"},
      {"array of five", "[\"k\",3," + s + "," + n + ",\"c\"]"},
      {"array of seven", "[\"k\",3," + s + "," + n + ",\"c\",1024,1]"},
      {"array in the wrong order", "[3,\"k\"," + s + "," + n + ",\"c\",1024]"},
      {"comment", "{" + body + "} // note"},
      {"invalid UTF-8 in a string", "{" + header_with_body(body, "\"k\"", "\"\xff\"") + "}"},
  };
  for (const auto& [label, text] : cases) {
    EXPECT_FALSE(parse_lock_header(text)) << label;
  }
}

// File calls on a disk with no room left: every write fails.
const base::FileOps& full_disk() {
  // Starts from the real calls and replaces only `write`, so opening and reading still work and a
  // failure can only come from writing. The replacement follows the system call's convention, -1
  // with errno set. The static object lets callers keep the reference.
  static const base::FileOps ops = [] {
    base::FileOps o = base::FileOps::real();
    o.write = [](int, const void*, std::size_t) -> long {
      errno = ENOSPC;
      return -1;
    };
    return o;
  }();
  return ops;
}

TEST(Container, SealingFailures) {
  TempDir dir;
  put_file(dir / "plain", pattern(10));
  fs::create_directory(dir / "folder");
  // The first member is the expected message, not a label. The calls share the name `out`, which
  // has to be absent after each one; a case that created it would make the later ones fail too.
  const std::pair<const char*, std::function<void()>> no_container[] = {
      {"OS RNG unavailable: Function not implemented (os error 38)",
       [&] { encrypt_file(dir / "plain", dir / "out", "pw", 3, 1024, velmor::testing::failing_random(), real_ops()); }},
      // A container the reader would refuse is never written.
      {crypto::kCouldNotEncrypt,
       [&] { encrypt_file(dir / "plain", dir / "out", "pw", 3, 1023, crypto::system_random(), real_ops()); }},
      {crypto::kCouldNotEncrypt,
       [&] { encrypt_file(dir / "plain", dir / "out", "pw", 3, 0, crypto::system_random(), real_ops()); }},
      {crypto::kCouldNotEncrypt,
       [&] { encrypt_file(dir / "plain", dir / "out", "pw", 3, kMaxChunk + 1, crypto::system_random(), real_ops()); }},
      {crypto::kCouldNotEncrypt,
       [&] { encrypt_file(dir / "plain", dir / "out", "pw", 0, 1024, crypto::system_random(), real_ops()); }},
      {crypto::kCouldNotEncrypt,
       [&] {
         encrypt_file(dir / "plain", dir / "out", "pw", crypto::kMaxIterations + 1, 1024, crypto::system_random(),
                      real_ops());
       }},
      {"No such file or directory (os error 2)",
       [&] { encrypt_file(dir / "missing", dir / "out", "pw", 3, 1024, crypto::system_random(), real_ops()); }},
      {"No such file or directory (os error 2)",
       [&] {
         encrypt_file(dir / "plain", dir / "nowhere" / "out", "pw", 3, 1024, crypto::system_random(), real_ops());
       }},
  };
  for (const auto& [message, f] : no_container) {
    EXPECT_EQ(error_of(f), message);
    EXPECT_FALSE(fs::exists(dir / "out")) << message;
  }
  // For this case and the full disk only the message is checked; whether `out` exists afterwards
  // is left open.
  EXPECT_EQ(
      error_of([&] { encrypt_file(dir / "folder", dir / "out", "pw", 3, 1024, crypto::system_random(), real_ops()); }),
      "Is a directory (os error 21)");
  EXPECT_EQ(error_of([&] { encrypt_file(dir / "plain", dir / "out", "pw", 3, 1024, crypto::system_random(), full_disk()); }),
            "No space left on device (os error 28)");
}

TEST(Container, OpeningFailuresOfTheSystem) {
  TempDir dir;
  // A valid container sealed with the same password, so the errors below come from the file system
  // and not from the format or the key.
  put_file(dir / "sealed", Craft{}.file(pattern(3000)));
  EXPECT_EQ(error_of([&] { decrypt_file(dir / "missing", "pw", dir / "out", real_ops()); }),
            "No such file or directory (os error 2)");
  EXPECT_EQ(error_of([&] { decrypt_file(dir / "sealed", "pw", dir / "nowhere" / "out", real_ops()); }),
            "No such file or directory (os error 2)");
  EXPECT_EQ(error_of([&] { decrypt_file(dir / "sealed", "pw", dir / "out", full_disk()); }),
            "No space left on device (os error 28)");
}

}  // namespace
