#include "host/gtk_executor.hpp"

#include <glib.h>

namespace velmor::host {

void GtkExecutor::post_main(Job job) {
  auto* boxed = new Job(std::move(job));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Job*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<Job*>(data); });
}

}  // namespace velmor::host
