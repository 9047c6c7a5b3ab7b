// Files written by an independent implementation (fixtures/make_golden.py,
// python3-cryptography): the C++ reader must open them and the C++ writers,
// given the same random draws, must reproduce them byte for byte.
#include <gtest/gtest.h>

#include <fstream>

#include "backup/container.hpp"
#include "backup/temp_file.hpp"
#include "craft.hpp"
#include "crypto/envelope.hpp"
#include "crypto/helpers.hpp"
#include "crypto/pinned_random.hpp"
#include "support/file_helpers.hpp"
#include "support/test_app.hpp"

using namespace velmor;
using velmor::testing::get_file;
using velmor::testing::pinned_random;
using velmor::testing::real_ops;
using velmor::testing::TempDir;
using velmor::testing::unhex;

namespace fs = std::filesystem;

namespace {

// Each test takes its parameters from one JSON file, opens the sealed fixture, then seals the same
// plain text again and compares the whole result with the fixture. The sealing calls draw from a
// pinned source filled with the fixture's own salt and nonce or IV, since fresh draws would give
// other bytes. Paths start from __FILE__, so the fixtures are looked for beside this source, not
// in the working directory.
const fs::path kFixtures = fs::path(__FILE__).parent_path() / "fixtures";

Json params() {
  std::ifstream in(kFixtures / "golden-params.json");
  return Json::parse(in);
}

std::vector<std::uint8_t> unhex_json(const Json& v) { return unhex(v.get<std::string>()); }

TEST(Golden, ContainerOpensAndIsReproduced) {
  const Json p = params()["container"];
  const std::string password = p["password"];
  const fs::path sealed = kFixtures / p["sealed"].get<std::string>();
  const fs::path plain = kFixtures / p["plain"].get<std::string>();
  // Two empty files would compare equal below, so the length is settled first.
  ASSERT_EQ(get_file(plain).size(), 2500u);

  {
    TempDir work;
    backup::TempFile out("restore", work.path(), real_ops());
    backup::decrypt_file(sealed, password, out.path(), real_ops());
    EXPECT_EQ(get_file(out.path()), get_file(plain));
  }

  TempDir dir;
  auto draws = unhex_json(p["salt"]);
  auto nonce = unhex_json(p["nonce"]);
  // Salt first, then nonce: the draws are one run of bytes, and the other order would give the
  // writer a different salt.
  draws.insert(draws.end(), nonce.begin(), nonce.end());
  backup::encrypt_file(plain, dir / "mine.velmor", password, p["iterations"], p["chunk"],
                       pinned_random(draws), real_ops());
  EXPECT_EQ(get_file(dir / "mine.velmor"), get_file(sealed));
}

TEST(Golden, EnvelopeOpensAndIsReproduced) {
  const Json p = params()["envelope"];
  const std::string password = p["password"];
  const std::string plaintext = p["plaintext"];
  std::ifstream in(kFixtures / p["file"].get<std::string>(), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});

  auto envelope = ArgDecoder<crypto::EncryptedBackup>::decode(Json::parse(text));
  EXPECT_EQ(crypto::decrypt_backup(envelope, password), plaintext);

  auto draws = unhex_json(p["salt"]);
  auto iv = unhex_json(p["iv"]);
  draws.insert(draws.end(), iv.begin(), iv.end());
  // Compared as text, not as parsed JSON, so key order and spacing count too.
  EXPECT_EQ(crypto::encrypt_backup(plaintext, password, pinned_random(draws)), text);
}

}  // namespace
