/*
 * Builds a plugin whose set-up step only marks its handle in the application's state as ready.
 */
#include "plugins/export_share/iosexport.hpp"

namespace velmor::iosexport {

std::string desktop_error() { return "Share-sheet export is only available on iOS/iPadOS."; }

Plugin init() {
  Plugin p;
  p.name = "iosexport";
  p.setup = [](App& app) { app.state<Iosexport>().ready = true; };
  return p;
}

}  // namespace velmor::iosexport
