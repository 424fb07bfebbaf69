// Waiting for the first of several things.
//
// select() tries its branches from a randomly chosen one, so none is
// favoured when several are ready; select_biased() tries them in the order
// given, so an earlier branch wins whenever it is ready. Either cancels the
// losers and returns a variant whose index is the winning branch.
//
// A branch is a Branch<R> (such as Receiver::receive_branch()) or any
// awaitable<T>. Prefer the Branch forms of the queue, one-shot, watch, task
// and interval: a losing Branch loses nothing, while a losing awaitable is
// cancelled wherever it stands.
//
// The queue, one-shot, watch and task branches are checks: a select of
// those alone runs no coroutine per branch, and one that finds a branch
// ready returns without waiting. It still gives way to other work after a
// run of such returns on its thread, so a busy loop of selects cannot keep
// the rest of the thread (or an abort) waiting.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/async/branch.hpp"
#include "base/async/cancel.hpp"
#include "base/async/clock.hpp"

namespace tessild::async {

namespace detail {

// One branch as the race sees it: a check-based wait or a coroutine.
struct BranchWait {
  boost::asio::awaitable<void>* ready;
  std::vector<Readiness>* checks;

  bool checked() const { return !checks->empty(); }
  bool holds() const {
    for (auto& c : *checks)
      if (c.check()) return true;
    return false;
  }
};

// Waits for the branches; returns the index of the winner: the first one,
// from `start` on, that is ready. Rethrows when none is (the select itself
// was cancelled).
boost::asio::awaitable<std::size_t> race(std::span<BranchWait> waits, bool fair);

template <class B>
struct as_branch;
template <class R>
struct as_branch<Branch<R>> {
  using result = R;
  static Branch<R> make(Branch<R> b) { return b; }
};
template <class T>
struct as_branch<boost::asio::awaitable<T>> {
  using result = Value<T>;
  static Branch<Value<T>> make(boost::asio::awaitable<T> op) { return branch(std::move(op)); }
};

template <class B>
using branch_result = typename as_branch<B>::result;

template <class V, class Tuple, std::size_t... I>
V take_winner(Tuple& branches, std::size_t winner, std::index_sequence<I...>) {
  std::optional<V> out;
  ((I == winner ? (void)out.emplace(std::in_place_index<I>, std::get<I>(branches).take())
                : (void)0),
   ...);
  return std::move(*out);
}

template <class... Bs>
boost::asio::awaitable<std::variant<branch_result<Bs>...>> select_impl(bool fair, Bs... bs) {
  static_assert(sizeof...(Bs) > 0, "select needs a branch");
  using V = std::variant<branch_result<Bs>...>;
  std::tuple<Branch<branch_result<Bs>>...> branches{as_branch<Bs>::make(std::move(bs))...};
  std::array<BranchWait, sizeof...(Bs)> waits = std::apply(
      [](auto&... b) {
        return std::array<BranchWait, sizeof...(Bs)>{BranchWait{&b.ready, &b.checks}...};
      },
      branches);
  std::span<BranchWait> all(waits);
  std::size_t winner = co_await race(all, fair);
  co_return take_winner<V>(branches, winner, std::index_sequence_for<Bs...>{});
}

}  // namespace detail

template <class... Bs>
boost::asio::awaitable<std::variant<detail::branch_result<Bs>...>> select(Bs... branches) {
  return detail::select_impl(true, std::move(branches)...);
}

template <class... Bs>
boost::asio::awaitable<std::variant<detail::branch_result<Bs>...>> select_biased(Bs... branches) {
  return detail::select_impl(false, std::move(branches)...);
}

// Counts one value a loop took without waiting, after a select, from what
// was ready besides. Such takes belong to the same run as the selects that
// found a branch ready; false once the run is long enough that the next
// select gives way, and the loop should select again.
bool count_ready_take();

// The operation's result, or nothing when the limit ran out first. A result
// ready at the same moment as the limit wins.
template <class T>
boost::asio::awaitable<std::optional<Value<T>>> timeout(Clock& clock, Clock::duration limit,
                                                        boost::asio::awaitable<T> op) {
  auto r = co_await select_biased(std::move(op), clock.sleep_for(limit));
  if (r.index() == 0) co_return std::move(std::get<0>(r));
  co_return std::nullopt;
}

// The operation's result, or nothing when the token was cancelled first;
// the operation is then cancelled through Asio's cancellation slot.
template <class T>
boost::asio::awaitable<std::optional<Value<T>>> until_cancelled(const CancellationToken& token,
                                                                boost::asio::awaitable<T> op) {
  auto r = co_await select_biased(std::move(op), token.cancelled());
  if (r.index() == 0) co_return std::move(std::get<0>(r));
  co_return std::nullopt;
}

}  // namespace tessild::async
