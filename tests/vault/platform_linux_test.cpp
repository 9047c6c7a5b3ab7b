// The real desktop services, against the test program's own desktop: a
// stand-in default application and a private session bus.
#include <algorithm>
#include <gio/gio.h>

#include <condition_variable>

#include "base/error.hpp"
#include "platform/desktop.hpp"
#include "vault/desktop_home.hpp"
#include "vault/vault_fixture.hpp"

using namespace velmor;
using namespace velmor::testing;

namespace {

// A file manager on the private bus that only records what it was asked to show.
class FakeFileManager {
 public:
  // Returns only once serve has either won the bus name or given up, so a test can call reveal
  // straight away. The thread starts in the body, when the mutex, condition variable and state
  // declared after thread_ already exist.
  FakeFileManager() {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return state_ != State::Starting; });
  }
  // loop_ is set only if the name was won; otherwise serve ends by itself and there is nothing to
  // quit. The join has to finish before the members go, because serve uses them until its end.
  ~FakeFileManager() {
    if (loop_ != nullptr) {
      g_main_context_invoke(context_, [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; }, loop_);
    }
    thread_.join();
  }
  // Needs no lock: the state changes once, before the constructor returns.
  bool running() const { return state_ == State::Running; }
  // Hands out a copy, since the bus handler adds to the list on the other thread.
  std::vector<std::string> shown() {
    std::lock_guard lock(mu_);
    return shown_;
  }

 private:
  enum class State { Starting, Running, Failed };

  void serve() {
    context_ = g_main_context_new();
    // GDBus delivers method calls to the context that is the thread's default when the object is
    // registered, so this must come first for the loop below to receive them.
    g_main_context_push_thread_default(context_);
    // A connection of its own rather than the process's shared one, so that closing it at the end
    // disturbs nothing else.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        DesktopHome::bus_address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' name='uris' direction='in'/><arg type='s' name='startup' direction='in'/>"
        "</method></interface></node>",
        nullptr);
    // The handler captures nothing and so fits a C function pointer; the object reaches it as the
    // user data given at registration.
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
           GDBusMethodInvocation* invocation, gpointer self) {
          auto* me = static_cast<FakeFileManager*>(self);
          GVariantIter* uris = nullptr;
          const gchar* startup = nullptr;
          // The iterator is newly allocated and must be freed, while the &s strings only point
          // into params and are copied when stored.
          g_variant_get(params, "(as&s)", &uris, &startup);
          const gchar* uri = nullptr;
          {
            // The items are stored before the reply is sent, so a caller that waits for the reply
            // finds them in shown().
            std::lock_guard lock(me->mu_);
            while (g_variant_iter_next(uris, "&s", &uri)) me->shown_.push_back(uri);
          }
          g_variant_iter_free(uris);
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr, nullptr, {}};
    bool owned = false;
    // The object is registered before the name is requested, so whoever sees the name can already
    // call ShowItems.
    if (bus != nullptr && node != nullptr &&
        g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, this,
                                          nullptr, nullptr) != 0) {
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (reply != nullptr) {
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        // In the D-Bus protocol 1 means the caller is now the primary owner; any other answer
        // counts as a failed start.
        owned = result == 1;
        g_variant_unref(reply);
      }
    }
    // Created before the state is published under the lock, so the thread that wakes in the
    // constructor also sees loop_.
    if (owned) loop_ = g_main_loop_new(context_, FALSE);
    {
      std::lock_guard lock(mu_);
      state_ = owned ? State::Running : State::Failed;
    }
    cv_.notify_all();
    if (owned) {
      g_main_loop_run(loop_);
      g_main_loop_unref(loop_);
    }
    if (node != nullptr) g_dbus_node_info_unref(node);
    if (bus != nullptr) {
      // Closing the connection gives the name back to the bus, so the later test without a file
      // manager does not find this one.
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  State state_ = State::Starting;
  std::vector<std::string> shown_;
};

// What the stand-in application was started with since `before`: the
// launcher may hand it a file as its path or as its URI.
std::vector<fs::path> opened_since(std::size_t before, std::size_t expect) {
  // The result of the wait is not used: if too few entries arrive, the shorter list fails the
  // caller's comparison. Extra entries are returned as well, so an unexpected start shows up too.
  eventually([&] { return DesktopHome::opened().size() >= before + expect; });
  auto all = DesktopHome::opened();
  std::vector<fs::path> out;
  for (std::size_t i = before; i < all.size(); ++i) {
    out.push_back(all[i].starts_with("file://") ? platform::path_of_file_uri(all[i]) : fs::path(all[i]));
  }
  return out;
}

TEST(LinuxDesktop, LinksAndFilesStartTheDefaultApplication) {
  TempDir dir;
  put(dir / "my note.txt", "x");
  // The record may already hold entries from other tests, so only what comes after this count is
  // looked at.
  const std::size_t before = DesktopHome::opened().size();
  platform::open_uri("https://example.com/?q=1");
  platform::open_uri(platform::file_uri(dir / "my note.txt"));
  platform::open_uri(platform::file_uri(dir.path()));
  // Each hand-over starts its own process, so they may write down their
  // arguments in any order.
  auto opened = opened_since(before, 3);
  std::ranges::sort(opened);
  // The link is no path, but both sides wrap its text in the same type, so it sorts and compares
  // like the others.
  std::vector<fs::path> expected{"https://example.com/?q=1", dir / "my note.txt", dir.path()};
  std::ranges::sort(expected);
  EXPECT_EQ(opened, expected);
  // The space in the name has to survive being turned into a URI and back.
  EXPECT_EQ(platform::path_of_file_uri(platform::file_uri(dir / "my note.txt")), dir / "my note.txt");
  EXPECT_THROW(platform::open_uri("no-handler-for-this-scheme://x"), CommandError);
}

TEST(LinuxDesktop, RevealAsksTheFileManagerToShowTheItem) {
  if (DesktopHome::bus_address().empty()) GTEST_SKIP() << "dbus-daemon could not be started";
  TempDir dir;
  put(dir / "a b.md", "x");
  FakeFileManager manager;
  ASSERT_TRUE(manager.running());
  const std::size_t before = DesktopHome::opened().size();
  platform::reveal(dir / "a b.md");
  EXPECT_EQ(manager.shown(), std::vector<std::string>{platform::file_uri(dir / "a b.md")});
  EXPECT_EQ(DesktopHome::opened().size(), before);  // no folder window besides
}

TEST(LinuxDesktop, WithoutAFileManagerRevealOpensTheFolder) {
  TempDir dir;
  put(dir / "a.md", "x");
  const std::size_t before = DesktopHome::opened().size();
  // No FakeFileManager exists here, so the expected start is for the folder that holds the note,
  // not for the note itself.
  platform::reveal(dir / "a.md");
  EXPECT_EQ(opened_since(before, 1), std::vector<fs::path>{dir.path()});
}

}  // namespace
