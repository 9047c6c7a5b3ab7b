// The credential store over the real Secret Service, run by ctest on a
// private session bus: once with a keyring daemon of its own (the
// SecretService suite, under scripts/with-keyring.sh), once with no service
// on the bus at all (NoSecretService). Neither may ever meet the user's own
// keyring, so each refuses to run anywhere else.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "google/desktop.hpp"
#include "google/tokens.hpp"
#include "platform/credential_store.hpp"
#include "support/google_rig.hpp"
#include "support/password_commands.hpp"

using namespace velmor;
using namespace velmor::testing;

namespace {

// Both suites use these attributes. StoreReadReplaceClear expects the item to be absent when it
// starts and clears it again, so a value left under them would fail its first read.
const platform::CredentialAttributes kItem{{"kind", "keyring-test"}};

// Files below `root` whose bytes hold `secret`.
std::vector<std::string> files_holding(const std::filesystem::path& root, const std::string& secret) {
  std::vector<std::string> out;
  std::error_code ec;
  // An error in opening the root or in stepping on lands in ec and ends the walk without a throw;
  // the paths found until then are returned.
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec); !ec && it != std::filesystem::end(it);
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find(secret) != std::string::npos) out.push_back(it->path().string());
  }
  return out;
}

class SecretService : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* dir = std::getenv("VELMOR_TEST_KEYRING");
    // GTEST_FAIL returns from SetUp, and googletest skips the test body after a fatal failure
    // there, so without the variable no test of this suite reaches a keyring.
    if (!dir) GTEST_FAIL() << "runs only under scripts/with-keyring.sh, on a bus of its own (ctest does that)";
    keyring_dir = dir;
  }
  std::filesystem::path keyring_dir;
};

TEST_F(SecretService, StoreReadReplaceClear) {
  auto store = platform::secret_service();
  EXPECT_EQ(store->read(kItem), std::nullopt);
  store->store(kItem, "test item", "first");
  EXPECT_EQ(store->read(kItem), "first");
  // Storing under the same attributes must replace the value, and the two bytes of a UTF-8 é must
  // come back unchanged.
  store->store(kItem, "test item", "second \xC3\xA9");
  EXPECT_EQ(store->read(kItem), "second \xC3\xA9");
  // Another item of other attributes stays apart.
  store->store({{"kind", "keyring-test-other"}}, "other", "other");
  store->clear(kItem);
  EXPECT_EQ(store->read(kItem), std::nullopt);
  EXPECT_EQ(store->read({{"kind", "keyring-test-other"}}), "other");
  store->clear(kItem);  // nothing there: still no failure
  store->clear({{"kind", "keyring-test-other"}});
  // The explicit length 3 keeps the zero byte inside the string; built from the literal alone it
  // would end after "a" and be ordinary text.
  EXPECT_EQ(failure_of([&] { store->store(kItem, "x", std::string("a\0b", 3)); }), "The keyring keeps text only.");
}

TEST_F(SecretService, TheGoogleConnectionIsKeptOnlyThere) {
  GoogleRig rig(platform::secret_service());
  const std::string refresh = "refresh-token-that-must-not-reach-a-file";
  google::save_tokens(rig.app, {refresh, "access-1", 7});
  EXPECT_TRUE(google::connected(rig.app));
  google::save_tokens(rig.app, {refresh, "access-2", 8});
  EXPECT_EQ(google::load_tokens(rig.app), (google::TokenSet{refresh, "access-2", 8}));
  // Both searches run after two saves and before disconnect, while the refresh token is still
  // stored; after the disconnect an empty result would prove little.
  EXPECT_TRUE(files_holding(rig.home.path(), refresh).empty());
  EXPECT_TRUE(files_holding(keyring_dir, refresh).empty());
  google::disconnect(rig.app);
  EXPECT_FALSE(google::connected(rig.app));
  EXPECT_EQ(rig.stored(), std::nullopt);
}

// The output of a command line run through the shell, trailing newline
// dropped; the keyring's own client reads the item as any other program would.
std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[256];
  while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  pclose(pipe);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST_F(SecretService, TheAutoBackupPasswordCommands) {
  expect_password_round_trip(platform::secret_service());

  PasswordCommands cmd(platform::secret_service());
  const std::string password = "auto-backup-password-never-in-a-file";
  ASSERT_EQ(cmd.set(password), Answer::success(nullptr));
  EXPECT_EQ(output_of("secret-tool lookup kind velmor.autobackup.passphrase"), password);
  // popen captures standard output only, so 2>&1 brings in whatever the tool prints on standard
  // error, and the label and schema are found on either stream.
  const std::string listed = output_of("secret-tool search --all kind velmor.autobackup.passphrase 2>&1");
  EXPECT_NE(listed.find("label = Velmor automatic-backup password"), std::string::npos) << listed;
  EXPECT_NE(listed.find("schema = app.velmor.Velmor"), std::string::npos) << listed;
  EXPECT_TRUE(files_holding(keyring_dir, password).empty());
  // An empty password is accepted as a success and must leave the lookup with nothing to print.
  ASSERT_EQ(cmd.set(""), Answer::success(nullptr));
  EXPECT_EQ(output_of("secret-tool lookup kind velmor.autobackup.passphrase"), "");
}

class NoSecretService : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("VELMOR_TEST_BARE_BUS")) GTEST_FAIL() << "runs only on a bus with no services (ctest does that)";
  }
};

TEST_F(NoSecretService, NotConnectedAndASignInSaysWhy) {
  GoogleRig rig(platform::secret_service());
  EXPECT_FALSE(google::connected(rig.app));
  EXPECT_THROW(platform::secret_service()->read(kItem), platform::CredentialStoreMissing);

  // The sign-in is under way while the test plays the browser: consent yields the landing port and
  // target, the request delivers them, and attempt.get() then collects the outcome. Page and
  // caller must both get the same sentence.
  auto attempt = rig.start_connect();
  const Landing landing = rig.consent();
  const std::string sentence(google::kNoKeyring);
  EXPECT_EQ(request(landing.port, {get_line(landing.target)}), google::page_reply(google::error_page(sentence)));
  EXPECT_EQ(attempt.get(), sentence);
  EXPECT_FALSE(google::connected(rig.app));
}

TEST_F(NoSecretService, TheAutoBackupPasswordCommandsGiveTheServicesMessage) {
  PasswordCommands cmd(platform::secret_service());
  std::string message;
  try {
    platform::secret_service()->read(kItem);
  } catch (const platform::CredentialStoreMissing& e) {
    message = e.what();
  }
  // The expected text comes from the store's own exception. Had read not thrown, message would
  // still be empty, and the test stops here before comparing the commands with it.
  ASSERT_FALSE(message.empty());
  EXPECT_EQ(cmd.get(), Answer::failure(message));
  EXPECT_EQ(cmd.set("pw"), Answer::failure(message));
}

}  // namespace
