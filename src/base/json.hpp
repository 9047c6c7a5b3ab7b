#pragma once
// The JSON value used across the command surface. Answers keep their fields
// in the order they were written, so records come out in their documented order.
#include <nlohmann/json.hpp>

namespace velmor {
using Json = nlohmann::ordered_json;
}  // namespace velmor
