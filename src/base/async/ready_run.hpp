// Internal: the thread's run of waits that found something ready and so
// did not wait, which select and WaitSet share: after a long run, the next
// such wait gives way to other work first.
#pragma once

#include <boost/asio/awaitable.hpp>

namespace tessild::async::detail {

// Counts one; false once the run is long enough that this wait gives way
// first (a new run then starts).
bool count_ready_wait();
// A wait that parks ends the run.
void end_ready_run();
boost::asio::awaitable<void> give_way();

}  // namespace tessild::async::detail
