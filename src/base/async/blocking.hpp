// Blocking work (file reads, hashing, extraction) on worker threads of the
// process, so that the run time's own threads never wait on a system call
// that may take long.
#pragma once

#include <concepts>
#include <exception>
#include <expected>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "base/async/errors.hpp"
#include "base/async/oneshot.hpp"

namespace tessild::async {

// Sizes the worker threads from the processors the process may use, before
// the first blocking call; once they exist nothing changes. Without it they
// are sized from the machine's count.
void size_blocking_pool(unsigned usable_cpus);

namespace detail {
// The process's worker threads; made on first use and never torn down, so
// that a worker still stuck in a system call cannot hold up the exit.
boost::asio::thread_pool& blocking_pool();
}  // namespace detail

// Runs fn() on a worker thread and waits for its result without blocking
// the caller's thread. What fn throws comes back as JoinError::failed with
// its text. A caller that is cancelled stops waiting; fn still runs to its
// end and its result is dropped.
//
// GCC 12 destroys a braced temporary made inside a co_await expression
// twice, a lambda's closure included: give a lambda that owns what it
// captures a name first, `auto job = [s = std::move(s)] {...};
// co_await run_blocking(std::move(job));`.
template <class F>
requires std::invocable<F&>
    boost::asio::awaitable<std::expected<std::invoke_result_t<F&>, JoinError>> run_blocking(F fn) {
  using T = std::invoke_result_t<F&>;
  using Outcome = std::expected<T, JoinError>;
  auto channel = make_oneshot<Outcome>();
  auto rx = std::move(channel.second);
  // Named, for the GCC 12 fault above.
  auto job = [work = std::move(fn), sender = std::move(channel.first)]() mutable {
    Outcome outcome = std::unexpected(JoinError::failed("the worker threw a non-exception"));
    try {
      if constexpr (std::is_void_v<T>) {
        work();
        outcome = Outcome();
      } else {
        outcome = Outcome(work());
      }
    } catch (const std::exception& e) {
      outcome = std::unexpected(JoinError::failed(e.what()));
    } catch (...) {
    }
    (void)sender.send(std::move(outcome));
  };
  boost::asio::post(detail::blocking_pool(), std::move(job));
  auto got = co_await rx.receive();
  if (!got) co_return std::unexpected(JoinError::failed("the worker ended without a result"));
  co_return std::move(*got);
}

}  // namespace tessild::async
