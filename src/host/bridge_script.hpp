#pragma once
#include <string>
#include <vector>

namespace velmor::host {

// The script put into the page's top frame before any page script runs: it
// defines window.__VELMOR_IPC__ when the page is one of `allowed_origins`.
// `file_key` goes into every local-file address the page makes: the web view
// sends no Referer from the page's private scheme, so the key is how the
// local-file scheme tells the page's pictures from anyone else's.
std::string bridge_script(const std::vector<std::string>& allowed_origins, const std::string& file_key);

}  // namespace velmor::host
