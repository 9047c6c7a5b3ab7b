#pragma once
// The page's HTTP plugin ("http"): a fetch is made in three steps so the page
// can cancel it while it runs. "fetch" checks the address against the scope
// and keeps the request under a number; "fetch_send" performs it on the
// blocking pool and answers the status and headers; "fetch_read_body" hands
// over the body once. "fetch_cancel" stops a running exchange and
// "fetch_cancel_body" drops a body the page no longer wants.
#include <functional>

#include "shell/executor.hpp"
#include "page/http_client.hpp"
#include "shell/plugin.hpp"

namespace velmor::page {

using ExecutorOf = std::function<Executor&(App&)>;

Plugin http_plugin(ExecutorOf executor_of, HttpLimits limits = {});

}  // namespace velmor::page
