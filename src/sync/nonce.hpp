#pragma once
#include <string>

#include "base/token.hpp"

namespace velmor::sync {

// The nonce of a lock record: unique within this process and ordered by time.
inline std::string lock_nonce() { return base::unique_token(); }

}  // namespace velmor::sync
