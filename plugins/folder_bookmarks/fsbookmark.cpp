/*
 * Builds a plugin that registers nothing itself; its set-up step only flips the ready flag of its
 * handle.
 */
#include "plugins/folder_bookmarks/fsbookmark.hpp"

namespace velmor::fsbookmark {

std::string desktop_error() { return "External-folder vaults are only available on iOS/iPadOS."; }

Plugin init() {
  Plugin p;
  p.name = "fsbookmark";
  p.setup = [](App& app) { app.state<Fsbookmark>().ready = true; };
  return p;
}

}  // namespace velmor::fsbookmark
