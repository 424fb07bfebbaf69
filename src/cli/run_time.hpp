// The run time of the long-running faces: one io_context on several
// threads, torn down before the process ends.
#pragma once

#include <functional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

namespace tessild::cli {

// Runs `flow` on one strand of an io_context with max(2, hardware threads)
// workers and gives its status; a flow that throws prints `prefix` and
// what it threw, and gives 1. Then the context is stopped, its threads
// joined and the context destroyed, so that whatever the flow left running
// (a serving core, an installation) unwinds and kills its process groups
// before this returns.
int run_on_io_threads(const std::function<boost::asio::awaitable<int>()>& flow,
                      std::string_view prefix);

}  // namespace tessild::cli
