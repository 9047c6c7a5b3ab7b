// The automatic-backup password's commands over the credential store in
// memory; tests/keyring runs the same contract over a real keyring daemon.
#include "backup/password.hpp"

#include <gtest/gtest.h>

#include "support/password_commands.hpp"

using namespace velmor;
using namespace velmor::testing;

namespace {

TEST(AutoBackupPassword, StoreReadReplaceClearOffTheMainThread) {
  expect_password_round_trip(std::make_shared<platform::MemoryCredentialStore>());
}

TEST(AutoBackupPassword, OneItemUnderItsOwnAttributeAndLabel) {
  auto memory = std::make_shared<platform::MemoryCredentialStore>();
  // Another item of the program's keyring is neither read nor removed.
  memory->store({{"kind", "google-tokens"}}, "Velmor: Google Drive connection", "tokens");
  PasswordCommands cmd(memory);
  ASSERT_EQ(cmd.set("pw"), Answer::success(nullptr));
  auto items = memory->items();
  ASSERT_EQ(items.size(), 2u);
  const auto& item = items.at({{"kind", "velmor.autobackup.passphrase"}});
  EXPECT_EQ(item.label, "Velmor automatic-backup password");
  EXPECT_EQ(item.secret, "pw");
  ASSERT_EQ(cmd.set(""), Answer::success(nullptr));
  items = memory->items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items.at({{"kind", "google-tokens"}}).secret, "tokens");
}

TEST(AutoBackupPassword, AStoreThatCannotAnswerGivesItsOwnMessage) {
  struct Case {
    const char* name;
    bool missing;
    const char* text;
  };
  const Case cases[] = {
      {"no service", true, "The name org.freedesktop.secrets was not provided by any .service files"},
      {"refused unlock", false, "Cannot unlock the keyring: the prompt was dismissed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto memory = std::make_shared<platform::MemoryCredentialStore>();
    PasswordCommands cmd(memory);
    ASSERT_EQ(cmd.set("kept"), Answer::success(nullptr));
    if (c.missing) {
      memory->set_missing(c.text);
    } else {
      memory->set_failing(c.text);
    }
    // Neither a null (no password) nor a failure of another wording.
    EXPECT_EQ(cmd.get(), Answer::failure(c.text));
    EXPECT_EQ(cmd.set("new"), Answer::failure(c.text));
    EXPECT_EQ(cmd.set(""), Answer::failure(c.text));
    memory->set_missing(std::nullopt);
    memory->set_failing(std::nullopt);
    EXPECT_EQ(cmd.get(), Answer::success("kept"));
  }
}

}  // namespace
