// One desktop of its own for the whole test program, in place before any test.
#include "vault/desktop_home.hpp"

namespace {
[[maybe_unused]] auto* const desktop_home =
    ::testing::AddGlobalTestEnvironment(new velmor::testing::DesktopHome);
}  // namespace
