// The desktop's colour scheme through the settings portal: the value as
// either method answers it, and a watch over a private bus with a stand-in
// portal, which must hear only the portal.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/glib.hpp"
#include "platform/color_scheme.hpp"

namespace velmor {
namespace {

using base::GObjectPtr;
using base::GVariantPtr;
using platform::color_scheme_prefers_dark;

TEST(ColorScheme, ReadsThePortalsValue) {
  struct Case {
    const char* what;
    GVariant* value;
    std::optional<bool> dark;
  };
  const Case cases[] = {
      {"prefer dark", g_variant_new_uint32(1), true},
      {"prefer light", g_variant_new_uint32(2), false},
      {"no preference", g_variant_new_uint32(0), std::nullopt},
      {"a value from a newer portal", g_variant_new_uint32(7), std::nullopt},
      {"Read's extra wrapping", g_variant_new_variant(g_variant_new_variant(g_variant_new_uint32(1))), true},
      {"another type", g_variant_new_string("dark"), std::nullopt},
      {"a signed number", g_variant_new_int32(1), std::nullopt},
  };
  for (const auto& c : cases) {
    GVariantPtr value(g_variant_ref_sink(c.value));
    EXPECT_EQ(color_scheme_prefers_dark(value.get()), c.dark) << c.what;
  }
  EXPECT_EQ(color_scheme_prefers_dark(nullptr), std::nullopt);
}

constexpr char kPortal[] = "org.freedesktop.portal.Desktop";
constexpr char kPath[] = "/org/freedesktop/portal/desktop";

// A settings portal on a connection of its own: answers the colour scheme,
// with ReadOne only when it is a newer one.
struct FakePortal {
  GObjectPtr<GDBusConnection> bus;
  guint32 scheme = 1;
  bool read_one = true;

  void emit(const char* ns, const char* key, guint32 value) {
    g_dbus_connection_emit_signal(bus.get(), nullptr, kPath, "org.freedesktop.portal.Settings", "SettingChanged",
                                  g_variant_new("(ssv)", ns, key, g_variant_new_uint32(value)), nullptr);
  }
};

const char kIntrospection[] =
    "<node><interface name='org.freedesktop.portal.Settings'>"
    "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='v' direction='out'/></method>"
    "<method name='ReadOne'><arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='v' direction='out'/></method>"
    "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
    "</interface></node>";

void portal_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*, GDBusMethodInvocation* call,
                 gpointer self) {
  auto* portal = static_cast<FakePortal*>(self);
  GVariant* value = g_variant_new_uint32(portal->scheme);
  if (std::string(method) == "ReadOne" && portal->read_one) {
    g_dbus_method_invocation_return_value(call, g_variant_new("(v)", value));
  } else if (std::string(method) == "Read") {
    g_dbus_method_invocation_return_value(call, g_variant_new("(v)", g_variant_new_variant(value)));
  } else {
    g_variant_unref(g_variant_ref_sink(value));
    g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.UnknownMethod", "No such method");
  }
}

GObjectPtr<GDBusConnection> connect(const std::string& address) {
  return GObjectPtr<GDBusConnection>(g_dbus_connection_new_for_address_sync(
      address.c_str(), GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION), nullptr,
      nullptr, nullptr));
}

// Turns the main context until `done` holds; false after 10 s, so a lost
// answer fails the test instead of hanging it.
template <class F>
bool turn_until(F done) {
  const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (!done()) {
    if (g_get_monotonic_time() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

class ColorSchemeBus : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    address_ = g_test_dbus_get_bus_address(bus_);
  }
  void TearDown() override {
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }

  // Starts the stand-in portal and waits until it owns the portal's name.
  void start(FakePortal& portal) {
    portal.bus = connect(address_);
    ASSERT_TRUE(portal.bus);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable{portal_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(portal.bus.get(), kPath, node->interfaces[0], &vtable, &portal, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    bool owned = false;
    g_bus_own_name_on_connection(
        portal.bus.get(), kPortal, G_BUS_NAME_OWNER_FLAGS_NONE, +[](GDBusConnection*, const gchar*, gpointer done) { *static_cast<bool*>(done) = true; },
        nullptr, &owned, nullptr);
    ASSERT_TRUE(turn_until([&] { return owned; }));
  }

  GTestDBus* bus_ = nullptr;
  std::string address_;

 public:
  GObjectPtr<GDBusConnection> connect_peer() { return connect(address_); }
};

// Signals from one peer arrive in the order it sent them: once the portal's
// barrier is heard, everything it sent before has been handled too.
void wait_for_barrier(FakePortal& portal) {
  GObjectPtr<GDBusConnection> session(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  bool heard = false;
  const guint id = g_dbus_connection_signal_subscribe(
      session.get(), kPortal, "test.Barrier", "Passed", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer flag) { *static_cast<bool*>(flag) = true; },
      &heard, nullptr);
  // The subscription reaches the bus before the barrier is sent.
  GVariantPtr ping(g_dbus_connection_call_sync(session.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
                                               nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
  g_dbus_connection_emit_signal(portal.bus.get(), nullptr, kPath, "test.Barrier", "Passed", nullptr, nullptr);
  EXPECT_TRUE(turn_until([&] { return heard; }));
  g_dbus_connection_signal_unsubscribe(session.get(), id);
}

void follows_only_the_portal(ColorSchemeBus& test, FakePortal& portal) {
  std::vector<std::optional<bool>> heard;
  auto watch = platform::follow_color_scheme([&](std::optional<bool> dark) { heard.push_back(dark); });
  ASSERT_TRUE(turn_until([&] { return heard.size() == 1; }));
  EXPECT_EQ(heard[0], true);

  // Another peer sends the same signal: it is not the portal, and is not heard.
  auto stranger = test.connect_peer();
  g_dbus_connection_emit_signal(stranger.get(), nullptr, kPath, "org.freedesktop.portal.Settings", "SettingChanged",
                                g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(1)), nullptr);
  g_dbus_connection_flush_sync(stranger.get(), nullptr, nullptr);
  // Other keys of the namespace change nothing either.
  portal.emit("org.freedesktop.appearance", "accent-color", 1);
  portal.emit("org.freedesktop.appearance", "color-scheme", 2);
  portal.emit("org.freedesktop.appearance", "color-scheme", 0);
  wait_for_barrier(portal);
  EXPECT_EQ(heard, (std::vector<std::optional<bool>>{true, false, std::nullopt}));

  // Once dropped, nothing more is heard.
  watch.reset();
  portal.emit("org.freedesktop.appearance", "color-scheme", 1);
  wait_for_barrier(portal);
  EXPECT_EQ(heard.size(), 3u);
}

TEST_F(ColorSchemeBus, ANewerPortalIsReadAndFollowed) {
  FakePortal portal;
  start(portal);
  follows_only_the_portal(*this, portal);
}

TEST_F(ColorSchemeBus, AnOlderPortalIsReadWithItsOlderMethod) {
  FakePortal portal;
  portal.read_one = false;
  start(portal);
  follows_only_the_portal(*this, portal);
}

}  // namespace
}  // namespace velmor
