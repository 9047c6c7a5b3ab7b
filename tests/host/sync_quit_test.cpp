// Quitting while a sync run is under way ends the process there, as a kill
// would: letting it wind down would destroy the application and the state the
// run is still using. What a kill leaves, the crash-safe writer and the
// journal already answer for.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <latch>

#include "host/host_app.hpp"
#include "support/file_helpers.hpp"
#include "support/test_app.hpp"
#include "sync/runs.hpp"

namespace velmor::host {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::TestApp;

struct Start {
  TestApp* app;
  sync::FolderSyncRequest request;
  sync::FolderRunSeams seams;
};

// Lets an application of its own quit as soon as it has started, with or
// without a run stopped inside its listing. Ends with 3 when the quit left
// the process to wind down.
[[noreturn]] void quit(bool during_a_run) {
  auto* dir = new TempDir;
  auto* app = new TestApp(AppPaths{"org.velmor.test", *dir / "data", *dir / "config", *dir / "cache", {}, {}});
  testing::put(*dir / "kb/a.md", "A");
  static std::latch* listing = new std::latch(1);
  auto* start = new Start{app, {}, {}};
  start->request.module = "kb";
  start->request.local_root = (*dir / "kb").string();
  start->request.remote_root = (*dir / "hub").string();
  start->request.device = "Dev";
  base::FileOps ops = base::FileOps::real();
  ops.list_dir = [](int, std::vector<base::DirEntry>&) -> int {
    listing->count_down();
    std::latch(1).wait();  // the run never gets further
    return 0;
  };
  start->seams.ops = ops;

  GApplication* application = g_application_new("app.velmor.QuitTest", G_APPLICATION_NON_UNIQUE);
  end_live_sync_runs_on_shutdown(application);
  if (during_a_run) {
    auto on_activate = +[](GApplication*, gpointer p) {
      auto* s = static_cast<Start*>(p);
      sync::start_folder_sync(*s->app, s->request, s->seams);
      listing->wait();
    };
    g_signal_connect(application, "activate", G_CALLBACK(on_activate), start);
  } else {
    g_signal_connect(application, "activate", G_CALLBACK(+[](GApplication*, gpointer) {}), nullptr);
  }
  g_application_run(application, 0, nullptr);  // activates, then quits: nothing holds it
  std::exit(3);
}

TEST(SyncQuit, QuittingDuringARunEndsTheProcessAtOnceAndOtherwiseNormally) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(quit(true), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(quit(false), ::testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace velmor::host
