#pragma once
#include <string>
#include <vector>

namespace velmor::host {

// The script put into the page's top frame before any page script runs: it
// defines window.__VELMOR_IPC__ when the page is one of `allowed_origins`.
std::string bridge_script(const std::vector<std::string>& allowed_origins);

}  // namespace velmor::host
