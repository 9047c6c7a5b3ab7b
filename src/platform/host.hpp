#pragma once
// The machine's own name.
#include <string>

namespace velmor::platform {

// The network node name as the system reports it, invalid UTF-8 replaced;
// empty when the system gives none.
std::string host_name();

}  // namespace velmor::platform
