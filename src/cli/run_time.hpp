// The run time of the long-running faces: one io_context on the calling
// thread, torn down before the process ends.
#pragma once

#include <functional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

namespace tessild::cli {

// Runs `flow` on one strand of an io_context on the calling thread alone
// (blocking calls go to the toolkit's workers, sized from the processors
// the process may use) and gives its status; a flow that throws prints
// `prefix` and what it threw, and gives 1. Then the context is stopped and
// destroyed, so that whatever the flow left running (a serving core, an
// installation) unwinds and kills its process groups before this returns.
int run_on_io_thread(const std::function<boost::asio::awaitable<int>()>& flow,
                     std::string_view prefix);

}  // namespace tessild::cli
