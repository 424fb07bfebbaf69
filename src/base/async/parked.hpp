// Internal: a coroutine parked until its owner wakes it.
//
// The entry keeps the parked coroutine's completion handler, and a wake-up
// posts it: no timer and no system call per wake-up. While it waits, the
// entry is listed with its context, so a context that shuts down with
// parked coroutines destroys them like any other pending operation. Its
// work stays counted without the entry's help: co_spawn counts it for the
// coroutine's whole life. Owners keep weak references, so a parked entry
// never outlives its coroutine.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace tessild::async::detail {

class ParkRegistry;

struct Parked {
  Parked() = default;
  Parked(const Parked&) = delete;
  Parked& operator=(const Parked&) = delete;

  // Guards everything below against owners on other threads: a select
  // parks one entry with several owners.
  std::mutex mutex;
  bool woken = false;
  // While parked: the coroutine, where it runs, and the context's list of
  // entries.
  std::move_only_function<void()> handler;
  boost::asio::any_io_executor executor;
  ParkRegistry* registry = nullptr;
  // Belong to the registry's lock.
  bool listed = false;
  Parked* prev = nullptr;
  Parked* next = nullptr;
};

// Waking twice is harmless; an entry woken before it parks resumes at once.
// Owners call it with their own mutex held.
void wake(Parked& parked);

// Whether the entry was woken (a cancelled park may have been woken too).
bool is_woken(Parked& parked);

// Makes a resumed entry fit to park again, so that a coroutine that waits
// over and over keeps one. Only once no owner lists it any more.
void rearm(Parked& parked);

// Parks the calling coroutine on `parked` until it is woken or the
// coroutine is cancelled (any cancellation type, as for a timer wait);
// never throws for the cancellation. The owners list the entry before, so
// a wake-up between listing and parking is kept.
boost::asio::awaitable<void> park(const std::shared_ptr<Parked>& parked);

}  // namespace tessild::async::detail
