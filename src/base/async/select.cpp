#include "base/async/select.hpp"

#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "base/async/notifier.hpp"
#include "base/async/parked.hpp"
#include "base/async/ready_run.hpp"
#include "base/random.hpp"

namespace tessild::async::detail {

namespace asio = boost::asio;

namespace {

// Selects in a row on this thread that found a branch ready and so did not
// wait; after this many, one gives way.
constexpr int kMaxReadyStreak = 64;
thread_local int ready_streak = 0;

// Until any of the checked branches holds, parked on all their notifiers.
// `cancel_ends`: a cancellation ends the wait without an exception, as it
// does when a coroutine branch beside it wins.
asio::awaitable<void> until_any_holds(std::span<BranchWait* const> checked,
                                      bool cancel_ends = false) {
  std::vector<Notifier*> notifiers;
  for (auto* w : checked)
    for (auto& c : *w->checks) notifiers.push_back(c.notifier);
  std::vector<std::uint64_t> seen(notifiers.size());
  auto parked = std::make_shared<Parked>();
  for (;;) {
    // Epochs first, so a change between a check and the wait wakes it.
    for (std::size_t i = 0; i < notifiers.size(); ++i)
      seen[i] = notifiers[i] ? notifiers[i]->epoch() : 0;
    for (auto* w : checked)
      if (w->holds()) co_return;
    // Named first: g++ 12 destroys temporaries inside a co_await twice.
    auto wait = Notifier::wait_any_or_cancelled(notifiers, seen, parked);
    if (co_await std::move(wait)) continue;
    if (cancel_ends) co_return;
    throw boost::system::system_error(asio::error::operation_aborted);
  }
}

}  // namespace

bool count_ready_wait() {
  if (++ready_streak <= kMaxReadyStreak) return true;
  ready_streak = 0;
  return false;
}

void end_ready_run() {
  ready_streak = 0;
}

asio::awaitable<void> give_way() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

asio::awaitable<std::size_t> race(std::span<BranchWait> waits, bool fair) {
  const std::size_t n = waits.size();
  const std::size_t start = fair ? random_below(n) : 0;
  auto at = [&](std::size_t k) { return (start + k) % n; };

  // A checked branch that holds wins at once, unless a coroutine branch
  // comes before it: that one might be ready as well. After giving way the
  // branches are looked at again, as an earlier one may be ready by then.
  for (bool gave_way = false;;) {
    std::optional<std::size_t> found;
    for (std::size_t k = 0; k < n && waits[at(k)].checked() && !found; ++k)
      if (waits[at(k)].holds()) found = at(k);
    if (!found) break;
    if (gave_way || count_ready_wait()) co_return *found;
    gave_way = true;
    co_await give_way();
  }
  end_ready_run();

  std::vector<BranchWait*> checked;
  std::vector<std::size_t> spawned;  // the coroutine branches, in starting order
  for (std::size_t k = 0; k < n; ++k) {
    if (waits[at(k)].checked())
      checked.push_back(&waits[at(k)]);
    else
      spawned.push_back(at(k));
  }
  if (spawned.empty()) {
    // A check that held when the wait ended still holds: only a take
    // undoes one. Loop all the same rather than trust every check.
    for (;;) {
      co_await until_any_holds(checked);
      for (std::size_t k = 0; k < n; ++k)
        if (waits[at(k)].holds()) co_return at(k);
    }
  } else {
    // Started in starting order: on one thread, branches that are ready at
    // once complete in the order they were started. The checked branches
    // share one wait.
    auto ex = co_await asio::this_coro::executor;
    using Op = decltype(asio::co_spawn(ex, std::move(*waits[0].ready), asio::deferred));
    std::vector<Op> ops;
    ops.reserve(spawned.size() + 1);
    for (auto i : spawned)
      ops.push_back(asio::co_spawn(ex, std::move(*waits[i].ready), asio::deferred));
    if (!checked.empty())
      ops.push_back(asio::co_spawn(ex, until_any_holds(checked, true), asio::deferred));
    auto [order, errors] =
        co_await asio::experimental::make_parallel_group(std::move(ops))
            .async_wait(asio::experimental::wait_for_one_success(), asio::use_awaitable);
    // All have ended by now. Several may have got ready before the others
    // were cancelled: the first in starting order wins, so a biased select
    // keeps its precedence even across threads.
    std::size_t next_spawned = 0;
    for (std::size_t k = 0; k < n; ++k) {
      auto& w = waits[at(k)];
      if (w.checked()) {
        if (w.holds()) co_return at(k);
      } else if (!errors[next_spawned++]) {
        co_return at(k);
      }
    }
    // The select itself was cancelled (the checked wait ends without an
    // error then).
    for (auto i : order)
      if (errors[i]) std::rethrow_exception(errors[i]);
    throw boost::system::system_error(asio::error::operation_aborted);
  }
}

}  // namespace tessild::async::detail

namespace tessild::async {

bool count_ready_take() {
  return ++detail::ready_streak < detail::kMaxReadyStreak;
}

}  // namespace tessild::async
