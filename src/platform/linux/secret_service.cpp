// The credential store over the desktop's Secret Service (gnome-keyring,
// KeePassXC, ...) through libsecret. Items are stored under the program's
// own schema in the default collection, the one the session unlocks at
// login. libsecret's synchronous calls run a private main context of their
// own, so they may be made from any worker thread.
#include <libsecret/secret.h>

#include <memory>

#include "base/glib.hpp"
#include "base/text.hpp"
#include "platform/credential_store.hpp"

namespace velmor::platform {

namespace {

using base::GErrorPtr;
using base::GObjectPtr;

// Every item the program keeps carries this as its schema name, so its
// look-ups never meet another program's items of the same attributes.
constexpr const char* kSchemaName = "app.velmor.Velmor";

struct HashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableUnref>;

struct SchemaUnref {
  void operator()(SecretSchema* s) const { secret_schema_unref(s); }
};
using SchemaPtr = std::unique_ptr<SecretSchema, SchemaUnref>;

// The table borrows the map's strings, which outlive the call it serves.
HashTablePtr attribute_table(const CredentialAttributes& attributes) {
  HashTablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
  for (const auto& [name, value] : attributes) {
    g_hash_table_insert(table.get(), const_cast<char*>(name.c_str()), const_cast<char*>(value.c_str()));
  }
  return table;
}

// A schema declaring exactly the call's attributes, all text.
SchemaPtr schema_for(const CredentialAttributes& attributes) {
  HashTablePtr types(g_hash_table_new(g_str_hash, g_str_equal));
  for (const auto& [name, value] : attributes) {
    g_hash_table_insert(types.get(), const_cast<char*>(name.c_str()), GINT_TO_POINTER(SECRET_SCHEMA_ATTRIBUTE_STRING));
  }
  return SchemaPtr(secret_schema_newv(kSchemaName, SECRET_SCHEMA_NONE, types.get()));
}

// Errors that mean nobody on the session bus keeps secrets: the name is not
// owned and cannot be started.
bool store_missing(const GError* e) {
  if (e->domain != G_DBUS_ERROR) return false;
  switch (e->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
    case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
    case G_DBUS_ERROR_SPAWN_FILE_INVALID:
    case G_DBUS_ERROR_SPAWN_NO_MEMORY:
      return true;
    default:
      return false;
  }
}

[[noreturn]] void fail(GError* raw) {
  GErrorPtr error(raw);
  if (!error) throw CommandError("The keyring did not answer.");
  // The bus's remote error name says nothing to a reader.
  g_dbus_error_strip_remote_error(error.get());
  if (store_missing(error.get())) throw CredentialStoreMissing(error->message);
  throw CommandError(error->message);
}

// Without a session bus there is no store to ask; libsecret would say the
// same less plainly, and only after trying to start one.
void require_bus() {
  GError* raw = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  if (bus) return;
  GErrorPtr error(raw);
  throw CredentialStoreMissing(error ? error->message : "No session bus is running.");
}

class SecretServiceStore : public CredentialStore {
 public:
  void store(const CredentialAttributes& attributes, const std::string& label, const std::string& secret) override {
    // The service takes text; a NUL would cut the secret short unseen.
    if (!base::is_valid_utf8(secret) || secret.find('\0') != std::string::npos) {
      throw CommandError("The keyring keeps text only.");
    }
    require_bus();
    const SchemaPtr schema = schema_for(attributes);
    const HashTablePtr table = attribute_table(attributes);
    GError* raw = nullptr;
    if (!secret_password_storev_sync(schema.get(), table.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                     secret.c_str(), nullptr, &raw)) {
      fail(raw);
    }
  }

  std::optional<std::string> read(const CredentialAttributes& attributes) override {
    require_bus();
    const SchemaPtr schema = schema_for(attributes);
    const HashTablePtr table = attribute_table(attributes);
    GError* raw = nullptr;
    gchar* found = secret_password_lookupv_sync(schema.get(), table.get(), nullptr, &raw);
    if (raw) fail(raw);
    if (!found) return std::nullopt;
    std::string out(found);
    // Wipes libsecret's copy before freeing it.
    secret_password_free(found);
    return out;
  }

  void clear(const CredentialAttributes& attributes) override {
    require_bus();
    const SchemaPtr schema = schema_for(attributes);
    const HashTablePtr table = attribute_table(attributes);
    GError* raw = nullptr;
    // False without an error: there was nothing to remove.
    secret_password_clearv_sync(schema.get(), table.get(), nullptr, &raw);
    if (raw) fail(raw);
  }
};

}  // namespace

std::shared_ptr<CredentialStore> secret_service() { return std::make_shared<SecretServiceStore>(); }

}  // namespace velmor::platform
