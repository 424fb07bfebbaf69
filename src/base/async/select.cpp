#include "base/async/select.hpp"

#include <random>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tessild::async::detail {

namespace asio = boost::asio;

namespace {

std::size_t random_below(std::size_t n) {
  thread_local std::minstd_rand engine{std::random_device{}()};
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(engine);
}

}  // namespace

asio::awaitable<std::size_t> race(std::vector<asio::awaitable<void>> waits, bool fair) {
  auto ex = co_await asio::this_coro::executor;
  const std::size_t n = waits.size();
  const std::size_t start = fair ? random_below(n) : 0;

  // Started in rotated order: on one thread, branches that are ready at
  // once complete in the order they were started.
  using Op = decltype(asio::co_spawn(ex, std::move(waits[0]), asio::deferred));
  std::vector<Op> ops;
  ops.reserve(n);
  for (std::size_t k = 0; k < n; ++k)
    ops.push_back(asio::co_spawn(ex, std::move(waits[(start + k) % n]), asio::deferred));

  auto [order, errors] =
      co_await asio::experimental::make_parallel_group(std::move(ops))
          .async_wait(asio::experimental::wait_for_one_success(), asio::use_awaitable);
  // All have ended by now. Several may have got ready before the others
  // were cancelled: the first in starting order wins, so a biased select
  // keeps its precedence even across threads.
  for (std::size_t k = 0; k < n; ++k)
    if (!errors[k]) co_return (start + k) % n;
  std::rethrow_exception(errors[order[0]]);
}

}  // namespace tessild::async::detail
