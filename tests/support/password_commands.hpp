#pragma once
// The automatic-backup password's two commands against a given credential
// store, as the page calls them: shared by the suite over the store in
// memory and the one over a real keyring daemon, so both hold the same
// contract.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "backup/commands.hpp"
#include "platform/credential_store.hpp"
#include "support/test_app.hpp"

namespace velmor::testing {

// Passes every call through and notes the thread it came on.
class ThreadNotingStore : public platform::CredentialStore {
 public:
  explicit ThreadNotingStore(std::shared_ptr<platform::CredentialStore> inner) : inner_(std::move(inner)) {}
  void store(const platform::CredentialAttributes& a, const std::string& label, const std::string& secret) override {
    note();
    inner_->store(a, label, secret);
  }
  std::optional<std::string> read(const platform::CredentialAttributes& a) override {
    note();
    return inner_->read(a);
  }
  void clear(const platform::CredentialAttributes& a) override {
    note();
    inner_->clear(a);
  }
  std::set<std::thread::id> threads() const {
    std::lock_guard lock(mu_);
    return threads_;
  }

 private:
  void note() {
    std::lock_guard lock(mu_);
    threads_.insert(std::this_thread::get_id());
  }
  std::shared_ptr<platform::CredentialStore> inner_;
  mutable std::mutex mu_;
  std::set<std::thread::id> threads_;
};

struct PasswordCommands {
  explicit PasswordCommands(std::shared_ptr<platform::CredentialStore> store)
      : noting(std::make_shared<ThreadNotingStore>(std::move(store))) {
    backup::register_commands(table);
    app.state<platform::Credentials>().store = noting;
  }
  Answer get() { return call(table, app, exec, "autobackup_password_get"); }
  Answer set(Json password) { return call(table, app, exec, "autobackup_password_set", Json{{"password", password}}); }

  CommandTable table;
  TestApp app;
  TestExecutor exec;
  std::shared_ptr<ThreadNotingStore> noting;
};

// Store, read back, replace, "" clears (twice: nothing there is no failure),
// no item answers null; and not one store call on the thread that plays the
// main thread.
inline void expect_password_round_trip(std::shared_ptr<platform::CredentialStore> store) {
  PasswordCommands cmd(std::move(store));
  EXPECT_EQ(cmd.get(), Answer::success(nullptr));
  EXPECT_EQ(cmd.set("first"), Answer::success(nullptr));
  EXPECT_EQ(cmd.get(), Answer::success("first"));
  EXPECT_EQ(cmd.set("second \xC3\xA9 \"quoted\""), Answer::success(nullptr));
  EXPECT_EQ(cmd.get(), Answer::success("second \xC3\xA9 \"quoted\""));
  EXPECT_EQ(cmd.set(""), Answer::success(nullptr));
  EXPECT_EQ(cmd.get(), Answer::success(nullptr));
  EXPECT_EQ(cmd.set(""), Answer::success(nullptr));
  // A password that is not text is refused by argument decoding.
  EXPECT_FALSE(cmd.set(nullptr).ok);
  EXPECT_FALSE(cmd.set(12).ok);
  const auto threads = cmd.noting->threads();
  EXPECT_FALSE(threads.empty());
  EXPECT_FALSE(threads.contains(std::this_thread::get_id())) << "a keyring call ran on the main thread";
}

}  // namespace velmor::testing
