// One branch of a select: a wait that consumes nothing, and the step that
// takes the outcome once the branch has won.
//
// Keeping the two apart is what lets a select drop its losing branches
// without losing a queued value, a watch change or a task result.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/this_coro.hpp>

namespace tessild::async {

// What an awaitable<T> gives, with void as std::monostate.
template <class T>
using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

namespace detail {
class Notifier;
}

// A wait that is a check on shared state: `check` says, taking what lock it
// needs, whether the branch can be taken now, and `notifier` wakes whenever
// that may have changed. A select checks such branches itself and parks on
// their notifiers, so a wake-up runs no coroutine per branch and a loser
// has nothing to cancel. A null notifier is never woken: its check must
// hold already.
struct Readiness {
  detail::Notifier* notifier = nullptr;
  std::move_only_function<bool()> check;
};

template <class R>
struct Branch {
  using result_type = R;
  // Cancelled when another branch wins; must leave everything in place.
  // Unused when the branch has checks.
  boost::asio::awaitable<void> ready;
  // Runs only for the winning branch, right after the select decides.
  std::move_only_function<R()> take;
  // When not empty, the wait instead: the branch is ready once any holds.
  std::vector<Readiness> checks;
};

// A branch whose wait is the given checks.
template <class R, class Take, class... Checks>
Branch<R> checked_branch(Take take, Checks... checks) {
  static_assert(sizeof...(Checks) > 0, "a checked branch needs a check");
  Branch<R> b{{}, std::move(take), {}};
  b.checks.reserve(sizeof...(Checks));
  (b.checks.push_back(std::move(checks)), ...);
  return b;
}

namespace detail {

template <class T>
struct Outcome {
  std::optional<Value<T>> value;
  std::exception_ptr error;
};

template <class T>
boost::asio::awaitable<void> run_to_outcome(boost::asio::awaitable<T> op,
                                            std::shared_ptr<Outcome<T>> out) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(op);
      out->value.emplace();
    } else {
      out->value.emplace(co_await std::move(op));
    }
  } catch (...) {
    out->error = std::current_exception();
  }
  if (out->error) {
    // Cancelled because another branch won: not an outcome of this one.
    auto state = co_await boost::asio::this_coro::cancellation_state;
    if (state.cancelled() != boost::asio::cancellation_type::none)
      std::rethrow_exception(out->error);
  }
}

}  // namespace detail

// Any operation as a branch. When it loses, it is cancelled wherever it
// stands; an outcome it reached at the same moment as the winner is lost.
template <class T>
Branch<Value<T>> branch(boost::asio::awaitable<T> op) {
  auto out = std::make_shared<detail::Outcome<T>>();
  auto ready = detail::run_to_outcome(std::move(op), out);
  return {std::move(ready), [out]() -> Value<T> {
            if (out->error) std::rethrow_exception(out->error);
            return std::move(*out->value);
          }};
}

// A void operation as a branch that gives `Tag`, so a select of several
// void waits can be visited by type rather than read by index.
template <class Tag>
Branch<Tag> tagged(boost::asio::awaitable<void> op) {
  auto b = branch(std::move(op));
  return {std::move(b.ready),
          [take = std::move(b.take)]() mutable -> Tag {
            take();
            return Tag{};
          },
          std::move(b.checks)};
}

}  // namespace tessild::async
