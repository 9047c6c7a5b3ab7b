/*
 * Checks password-locked backups at two levels: through encrypt_backup and decrypt_backup
 * directly, then through the command table, which takes JSON arguments and gives back an Answer.
 * Failure cases start from a good envelope made by seal_bytes, spoil part of it and compare the
 * exact error text. The EnvelopeCommands fixture registers the commands in its own table and sends
 * calls through run. A pinned or failing random source is handed in where a passphrase must be
 * compared exactly or an RNG error forced.
 */
#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "crypto/commands.hpp"
#include "crypto/envelope.hpp"
#include "helpers.hpp"
#include "app/commands.hpp"
#include "pinned_random.hpp"
#include "support/file_helpers.hpp"
#include "support/test_app.hpp"

using namespace velmor;
using namespace velmor::crypto;
using velmor::testing::bytes_of;
using velmor::testing::error_of;
using velmor::testing::call;
using velmor::testing::TestApp;
using velmor::testing::TestExecutor;

namespace {

constexpr const char* kPassword = "correct horse";

// An envelope around any bytes, with a cheap round count so the many error
// cases stay fast (a count other than 600000 is honoured when reading).
EncryptedBackup seal_bytes(std::string_view plain, std::uint32_t iterations = 1000) {
  // Salt and iv are fixed, so the same text and round count give the same envelope; cases that
  // need another salt or iv replace it afterwards.
  Bytes salt(16, 0x42);
  Bytes iv(12, 0x24);
  Aes256Gcm gcm(derive_key(kPassword, salt, iterations));
  Bytes sealed(plain.size() + kTagSize);
  // EXPECT rather than ASSERT, because gtest's fatal checks cannot be used in a function that
  // returns a value.
  EXPECT_TRUE(gcm.seal(std::span<const std::uint8_t, kNonceSize>(iv.data(), kNonceSize), {},
                       bytes_of(plain), sealed));
  // The values fill the struct by position. Seven of the nine are strings, so two swapped ones
  // would still compile.
  return {"velmor", "velmor-config-backup-encrypted", 1, "PBKDF2-SHA256", iterations,
          base::base64_encode(salt), base::base64_encode(iv), "AES-GCM", base::base64_encode(sealed)};
}


TEST(Envelope, WriterLayoutAndRoundTrip) {
  const std::string text = "{\"velmor.theme\":\"dark\",\"note\":\"ภาษาไทย äöü 😀\"}";
  std::string written = encrypt_backup(text, "pässwörd");
  Json j = Json::parse(written);
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  // Holds only while Json keeps insertion order; sorted keys would put "cipher" and "data" right
  // after "app".
  EXPECT_EQ(keys, (std::vector<std::string>{"app", "kind", "version", "kdf", "iterations", "salt", "iv",
                                             "cipher", "data"}));
  EXPECT_EQ(written, j.dump(2));  // two-space indent, no final line break
  EXPECT_EQ(j["iterations"], 600000);
  // Base64 writes 4 characters for each started group of 3 bytes: 16 salt bytes give 24
  // characters, 12 iv bytes give 16.
  EXPECT_EQ(j["salt"].get<std::string>().size(), 24u);
  EXPECT_EQ(j["iv"].get<std::string>().size(), 16u);
  // GCM adds no padding, so the sealed data is longer than the text by the tag alone.
  EXPECT_EQ(base::base64_decode(j["data"].get<std::string>()).size(), text.size() + kTagSize);

  auto envelope = ArgDecoder<EncryptedBackup>::decode(j);
  EXPECT_EQ(decrypt_backup(envelope, "pässwörd"), text);
  EXPECT_EQ(error_of([&] { decrypt_backup(envelope, "passwörd"); }), kWrongPassword);
  // Fresh salt and iv every time.
  EXPECT_NE(Json::parse(encrypt_backup(text, "pässwörd"))["salt"], j["salt"]);
}

TEST(Envelope, EmptyPlaintextIsTheTagAlone) {
  auto e = seal_bytes("");
  // The 16 tag bytes are all there is, and they encode to 24 characters.
  EXPECT_EQ(e.data.size(), 24u);
  EXPECT_EQ(decrypt_backup(e, kPassword), "");
}

// These five fields are neither compared when reading nor bound into the tag (seal_bytes passes no
// associated data), so changing them leaves the envelope readable.
TEST(Envelope, ValuesNotComparedDoNotMatter) {
  auto e = seal_bytes("settings");
  e.kind = "xyz";
  e.version = 7;
  e.cipher = "xyz";
  e.kdf = "xyz";
  e.app = "";
  EXPECT_EQ(decrypt_backup(e, kPassword), "settings");
}

TEST(Envelope, IterationsZeroMeansTheWriterCount) {
  // Sealed with the full writer count, because that is what a stored 0 must be read as; the cheap
  // default would give another key.
  auto e = seal_bytes("settings", kWriteIterations);
  e.iterations = 0;
  EXPECT_EQ(decrypt_backup(e, kPassword), "settings");
}

// Cases with two faults pin the order: salt, iv and data are decoded first, in that order, and the
// iv length is looked at after that. What only shows up at the tag check is reported as a wrong
// password, including data too short to hold a tag.
TEST(Envelope, FailuresInTheirOrder) {
  struct Case {
    const char* label;
    std::function<void(EncryptedBackup&)> change;
    const char* message;
  };
  // "Zh==" has the right shape, but "h" is 33 (100001) and its last four bits belong to no byte,
  // so a strict decoder refuses it. Four billion still fits in 32 bits, so it must be stopped by
  // the bound before any key is derived, or the test would run for a very long time.
  const Case cases[] = {
      {"bad salt", [](auto& e) { e.salt = "Zh=="; }, "Backup file is damaged (salt)."},
      {"bad salt and bad iv", [](auto& e) { e.salt = "@"; e.iv = "@"; }, "Backup file is damaged (salt)."},
      {"bad iv", [](auto& e) { e.iv = "AAAA="; }, "Backup file is damaged (iv)."},
      {"bad iv and bad data", [](auto& e) { e.iv = "@"; e.data = "@"; }, "Backup file is damaged (iv)."},
      {"bad data", [](auto& e) { e.data += "="; }, "Backup file is damaged (data)."},
      {"bad data and 16-byte iv", [](auto& e) { e.data = "x"; e.iv = base::base64_encode(Bytes(16)); },
       "Backup file is damaged (data)."},
      {"16-byte iv", [](auto& e) { e.iv = base::base64_encode(Bytes(16)); }, "Backup file is damaged (iv length)."},
      {"empty iv", [](auto& e) { e.iv = ""; }, "Backup file is damaged (iv length)."},
      {"iterations above the bound", [](auto& e) { e.iterations = kMaxIterations + 1; },
       "Backup file is damaged (iterations)."},
      {"four billion iterations", [](auto& e) { e.iterations = 4000000000u; },
       "Backup file is damaged (iterations)."},
      {"one data character changed",
       [](auto& e) { e.data[3] = e.data[3] == 'A' ? 'B' : 'A'; }, kWrongPassword},
      {"data shorter than a tag", [](auto& e) { e.data = base::base64_encode(Bytes(15)); }, kWrongPassword},
      {"other iteration count", [](auto& e) { e.iterations = 1001; }, kWrongPassword},
      {"other salt", [](auto& e) { e.salt = base::base64_encode(Bytes(16)); }, kWrongPassword},
  };
  for (const auto& c : cases) {
    // A new envelope for each case, since change edits it in place.
    auto e = seal_bytes("settings text");
    c.change(e);
    EXPECT_EQ(error_of([&] { decrypt_backup(e, kPassword); }), c.message) << c.label;
  }
  // The tag matches here, so the error comes from the check after decryption: 0xc3 opens a
  // two-byte character that never ends.
  EXPECT_EQ(error_of([&] { decrypt_backup(seal_bytes("caf\xc3"), kPassword); }),
            "Backup contents are not valid UTF-8.");
  EXPECT_EQ(error_of([&] { decrypt_backup(seal_bytes("\xed\xa0\x80"), kPassword); }),
            "Backup contents are not valid UTF-8.")
      << "a surrogate";
}

TEST(Envelope, RandomSourceFailure) {
  EXPECT_EQ(error_of([] { encrypt_backup("x", "pw", velmor::testing::failing_random()); }),
            "OS RNG unavailable: Function not implemented (os error 38)");
}

// ---------------------------------------------------------------------------
// Commands

class EnvelopeCommands : public ::testing::Test {
 protected:
  EnvelopeCommands() { register_all_commands(table); }
  Answer run(std::string_view name, Json args = Json::object()) {
    return call(table, app, exec, name, std::move(args));
  }
  CommandTable table;
  TestApp app;
  TestExecutor exec;
};

TEST_F(EnvelopeCommands, EncryptThenDecrypt) {
  const std::string text = "{\"velmor.lang\":\"th\",\"x\":\"ภาษาไทย\"}";
  Answer enc = run("backup_encrypt", {{"plaintext", text}, {"password", "pw ✓"}});
  ASSERT_TRUE(enc.ok) << enc.text;
  // The answer is a JSON string whose content is itself JSON, hence two parses; the decrypt
  // command takes the inner object, not the string.
  std::string envelope_text = Json::parse(enc.text).get<std::string>();
  Json envelope = Json::parse(envelope_text);

  EXPECT_EQ(run("backup_decrypt", {{"envelope", envelope}, {"password", "pw ✓"}}),
            Answer::success(Json(text)));
  EXPECT_EQ(run("backup_decrypt", {{"envelope", envelope}, {"password", "pw"}}),
            Answer::failure(kWrongPassword));

  // The nine values as an array, and unknown keys, are read as well.
  Json as_array = Json::array();
  // Values are read by position in this form, so the array relies on the writer's key order.
  for (auto& [k, v] : envelope.items()) as_array.push_back(v);
  EXPECT_EQ(run("backup_decrypt", {{"envelope", as_array}, {"password", "pw ✓"}}),
            Answer::success(Json(text)));
  Json extra = envelope;
  extra["comment"] = {1, 2, 3};
  EXPECT_EQ(run("backup_decrypt", {{"envelope", extra}, {"password", "pw ✓"}}),
            Answer::success(Json(text)));
}

// Fields are checked in envelope order, not in the order they were removed: without "data" and
// "kind", the error names "kind". The 4294967296 case is 2^32, one more than 32 bits can hold.
TEST_F(EnvelopeCommands, ArgumentErrorsNameTheFirstBadKey) {
  Json good = to_json(seal_bytes("settings"));
  auto without = [&](std::initializer_list<const char*> keys) {
    Json j = good;
    for (auto k : keys) j.erase(k);
    return j;
  };
  auto with = [&](const char* key, Json value) {
    Json j = good;
    j[key] = std::move(value);
    return j;
  };
  const std::string prefix = "invalid args `envelope` for command `backup_decrypt`: ";
  const std::pair<Json, std::string> cases[] = {
      {without({"app"}), "missing field `app`"},
      {without({"data", "kind"}), "missing field `kind`"},
      {with("version", "1"), "field `version`: expected an unsigned 32-bit integer, found a string"},
      {with("iterations", -1), "field `iterations`: expected an unsigned 32-bit integer, found the integer -1"},
      {with("iterations", 4294967296ull),
       "field `iterations`: expected an unsigned 32-bit integer, found the integer 4294967296"},
      {with("iterations", 1.5), "field `iterations`: expected an unsigned 32-bit integer, found the number 1.5"},
      {with("salt", nullptr), "field `salt`: expected a string, found null"},
      {Json::array({"velmor"}), "invalid length 1, expected 9 values"},
      {Json("text"), "expected an envelope object, found a string"},
  };
  for (const auto& [envelope, why] : cases) {
    EXPECT_EQ(run("backup_decrypt", {{"envelope", envelope}, {"password", "pw"}}),
              Answer::failure(prefix + why))
        << envelope.dump();
  }
  // A missing top-level argument gets a different sentence from a bad field inside the envelope.
  EXPECT_EQ(run("backup_decrypt", {{"envelope", good}}),
            Answer::failure("invalid args `password` for command `backup_decrypt`: command backup_decrypt "
                            "missing required key password"));
  EXPECT_EQ(run("backup_encrypt", {{"password", "pw"}}),
            Answer::failure("invalid args `plaintext` for command `backup_encrypt`: command backup_encrypt "
                            "missing required key plaintext"));
}

TEST_F(EnvelopeCommands, PassphraseIsUrlSafeAndFresh) {
  Answer a = run("backup_passphrase");
  Answer b = run("backup_passphrase");
  ASSERT_TRUE(a.ok);
  std::string pa = Json::parse(a.text).get<std::string>();
  // 24 random bytes make exactly 32 characters, so no "=" padding appears.
  EXPECT_EQ(pa.size(), 32u);
  EXPECT_EQ(pa.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos)
      << pa;
  EXPECT_NE(a, b);
}

TEST(Passphrase, EncodesTwentyFourBytes) {
  Bytes pinned(24);
  // The cast wraps past 255: the bytes run f8, fb, fe, 01 and so on. The first three split into
  // 62, 15, 47, 62, which is "-Pv-"; the standard alphabet would have "+" for 62.
  for (std::size_t i = 0; i < pinned.size(); ++i) pinned[i] = static_cast<std::uint8_t>(0xf8 + i * 3);
  EXPECT_EQ(new_passphrase(velmor::testing::pinned_random(pinned)), "-Pp-QEGSMk5OPmTHIZ8hPHziTsY4Gze0");
  EXPECT_EQ(error_of([] { new_passphrase(velmor::testing::failing_random()); }),
            "OS RNG unavailable: Function not implemented (os error 38)");
}

}  // namespace
