// The colour scheme through the freedesktop settings portal on the session
// bus. Only the portal's own name may report a change: a signal from any other
// peer on the bus is not listened to.
#include "platform/color_scheme.hpp"

#include <gio/gio.h>

#include <cstring>
#include <string>

#include "base/glib.hpp"

namespace velmor::platform {

using base::GErrorPtr;
using base::GObjectPtr;
using base::GVariantPtr;

namespace {

constexpr char kPortal[] = "org.freedesktop.portal.Desktop";
constexpr char kPath[] = "/org/freedesktop/portal/desktop";
constexpr char kSettings[] = "org.freedesktop.portal.Settings";
constexpr char kNamespace[] = "org.freedesktop.appearance";
constexpr char kKey[] = "color-scheme";

// Callbacks receive a bare pointer to this object, which does not keep it alive. Each asynchronous
// callback must therefore test for cancellation before using that pointer.
class PortalWatch final : public ColorSchemeWatch {
 public:
  // Starts a chain: on_bus subscribes and sends ReadOne, and answered passes the value on or falls
  // back to Read.
  explicit PortalWatch(std::function<void(std::optional<bool>)> changed)
      : changed_(std::move(changed)), cancel_(g_cancellable_new()) {
    g_bus_get(G_BUS_TYPE_SESSION, cancel_.get(), &PortalWatch::on_bus, this);
  }

  ~PortalWatch() override {
    // Pending calls finish with "cancelled" and then touch nothing of ours.
    g_cancellable_cancel(cancel_.get());
    // The id is still zero if the bus never arrived, and then there is nothing to unsubscribe.
    if (bus_ && subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
  }

 private:
  static bool cancelled(const GError* error) { return error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

  static void on_bus(GObject*, GAsyncResult* result, gpointer self) {
    GError* raw = nullptr;
    GObjectPtr<GDBusConnection> bus(g_bus_get_finish(result, &raw));
    GErrorPtr error(raw);
    // Has to come before self is used, because a cancelled call can finish after the watch is
    // destroyed. Without a bus the chain ends silently.
    if (!bus || cancelled(error.get())) return;
    auto* watch = static_cast<PortalWatch*>(self);
    watch->bus_ = std::move(bus);
    // Subscribing before the first read means a change made between the two is still reported.
    // kNamespace filters on the signal's first argument.
    watch->subscription_ = g_dbus_connection_signal_subscribe(watch->bus_.get(), kPortal, kSettings, "SettingChanged", kPath, kNamespace,
                                                              G_DBUS_SIGNAL_FLAGS_NONE, &PortalWatch::on_signal, watch, nullptr);
    watch->read("ReadOne");
  }

  void read(const char* method) {
    // The expected type "(v)" turns a reply of another shape into an error, so answered can take
    // child 0 unchecked.
    g_dbus_connection_call(bus_.get(), kPortal, kPath, kSettings, method, g_variant_new("(ss)", kNamespace, kKey), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, cancel_.get(), std::strcmp(method, "ReadOne") == 0 ? &PortalWatch::on_read_one : &PortalWatch::on_read,
                           this);
  }

  // The flag limits the fallback to one step: ReadOne passes true and may lead to Read, which
  // passes false and ends there.
  static void answered(GObject* bus, GAsyncResult* result, gpointer self, bool older_method_left) {
    GError* raw = nullptr;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw));
    GErrorPtr error(raw);
    if (cancelled(error.get())) return;
    auto* watch = static_cast<PortalWatch*>(self);
    if (!reply) {
      // Portals before version 2 know only the older method.
      if (older_method_left && g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) watch->read("Read");
      return;
    }
    // The child is itself a variant, and after Read it holds a further one;
    // color_scheme_prefers_dark unwraps both.
    GVariantPtr value(g_variant_get_child_value(reply.get(), 0));
    watch->changed_(color_scheme_prefers_dark(value.get()));
  }
  static void on_read_one(GObject* bus, GAsyncResult* result, gpointer self) { answered(bus, result, self, true); }
  static void on_read(GObject* bus, GAsyncResult* result, gpointer self) { answered(bus, result, self, false); }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer self) {
    // Checked first because g_variant_get needs a value that matches its format string.
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"))) return;
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    GVariant* raw_value = nullptr;
    // "&s" borrows the strings from params, so they are not freed, while "v" hands over a new
    // reference that GVariantPtr releases.
    g_variant_get(params, "(&s&sv)", &ns, &key, &raw_value);
    GVariantPtr value(raw_value);
    if (std::strcmp(ns, kNamespace) != 0 || std::strcmp(key, kKey) != 0) return;
    static_cast<PortalWatch*>(self)->changed_(color_scheme_prefers_dark(value.get()));
  }

  std::function<void(std::optional<bool>)> changed_;
  GObjectPtr<GCancellable> cancel_;
  GObjectPtr<GDBusConnection> bus_;
  guint subscription_ = 0;
};

}  // namespace

std::optional<bool> color_scheme_prefers_dark(GVariant* value) {
  if (value == nullptr) return std::nullopt;
  // Takes a reference of its own, so that each reset in the loop releases only what this function
  // holds and the caller's value survives.
  GVariantPtr v(g_variant_ref(value));
  while (g_variant_is_of_type(v.get(), G_VARIANT_TYPE_VARIANT)) v.reset(g_variant_get_variant(v.get()));
  // The type must match exactly: a signed 1 gives nothing, not dark.
  if (!g_variant_is_of_type(v.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
  switch (g_variant_get_uint32(v.get())) {
    case 1:
      return true;
    case 2:
      return false;
    default:
      return std::nullopt;
  }
}

std::unique_ptr<ColorSchemeWatch> follow_color_scheme(std::function<void(std::optional<bool> dark)> changed) {
  return std::make_unique<PortalWatch>(std::move(changed));
}

}  // namespace velmor::platform
