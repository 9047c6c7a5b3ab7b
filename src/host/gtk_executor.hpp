#pragma once
#include "shell/executor.hpp"

namespace velmor::host {

// The executor of the running program: main-thread work goes into the GTK
// main loop, tasks and blocking work to the two pools.
class GtkExecutor : public PooledExecutor {
 public:
  void post_main(Job job) override;
};

}  // namespace velmor::host
