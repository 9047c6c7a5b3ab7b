#pragma once
// The system's store of secrets: small items, each named by a few text
// attributes, kept encrypted by the desktop and unlocked with the user's
// session. Tokens and passwords the program must keep between runs go here
// and nowhere else; nothing falls back to a file when no store answers.
//
// A call may wait while the desktop asks the user to unlock the store, so
// none belongs on the main thread.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace velmor::platform {

// The attributes that name one item, e.g. {"kind": "google-tokens"}.
using CredentialAttributes = std::map<std::string, std::string>;

// No store runs in this session (none on the bus, no bus at all): nothing
// can be kept or found. what() is the system's own text.
class CredentialStoreMissing : public CommandError {
 public:
  using CommandError::CommandError;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // Stores `secret` (UTF-8 text) as the one item of these attributes,
  // replacing one that is there. `label` is what the desktop's keyring
  // manager shows. Throws CredentialStoreMissing, or CommandError with the
  // store's text.
  virtual void store(const CredentialAttributes& attributes, const std::string& label, const std::string& secret) = 0;

  // The item's secret; none when there is no such item. Throws as store.
  virtual std::optional<std::string> read(const CredentialAttributes& attributes) = 0;

  // Removes the item; one that is not there counts as removed. Throws as
  // store.
  virtual void clear(const CredentialAttributes& attributes) = 0;
};

// The desktop's Secret Service, through libsecret.
std::shared_ptr<CredentialStore> secret_service();

// Items in memory, for tests; it can be made to act as a session without a
// store.
class MemoryCredentialStore : public CredentialStore {
 public:
  void store(const CredentialAttributes& attributes, const std::string& label, const std::string& secret) override;
  std::optional<std::string> read(const CredentialAttributes& attributes) override;
  void clear(const CredentialAttributes& attributes) override;

  // With a text, every call throws CredentialStoreMissing with it; without,
  // the store answers again.
  void set_missing(std::optional<std::string> text);
  // Every call throws CommandError with this text (a refused unlock).
  void set_failing(std::optional<std::string> text);

  struct Item {
    std::string label;
    std::string secret;
  };
  std::map<CredentialAttributes, Item> items() const;

 private:
  void check() const;

  mutable std::mutex mu_;
  std::map<CredentialAttributes, Item> items_;
  std::optional<std::string> missing_;
  std::optional<std::string> failing_;
};

// The store the application's commands use, held as its managed state:
// the Secret Service unless a test puts another there.
struct Credentials {
  std::shared_ptr<CredentialStore> store = secret_service();
};

}  // namespace velmor::platform
