#include "host/gtk_executor.hpp"

#include <glib.h>

namespace velmor::host {

void GtkExecutor::post_main(Job job) {
  auto* boxed = new Job(std::move(job));
  // An idle source, not an invoke: invoking from the main thread would run
  // the job inside the caller, and callers rely on it running later.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Job*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<Job*>(data); });
}

}  // namespace velmor::host
