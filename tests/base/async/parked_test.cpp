#include "base/async/parked.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace tessild::async::detail {
namespace {

namespace asio = boost::asio;
using Entry = std::shared_ptr<Parked>;

struct Outcome {
  int resumed = 0;
  std::optional<bool> woken;
};

// The entry and the outcome go with the frame, so a test can see the frame
// go away.
asio::awaitable<void> park_and_record(Entry entry, std::shared_ptr<Outcome> out) {
  co_await park(entry);
  ++out->resumed;
  out->woken = is_woken(*entry);
}

struct Rig {
  asio::cancellation_signal signal;  // outlives the context
  std::optional<asio::io_context> ctx{std::in_place};
  Entry entry = std::make_shared<Parked>();
  std::shared_ptr<Outcome> out = std::make_shared<Outcome>();

  // Runs the coroutine up to its park.
  void start() {
    asio::co_spawn(*ctx, park_and_record(entry, out),
                   asio::bind_cancellation_slot(signal.slot(), asio::detached));
    ctx->poll();
    ctx->restart();
  }
  void cancel() { signal.emit(asio::cancellation_type::terminal); }
};

TEST(AsyncPark, WakeAndCancelInAnyOrderResumeTheCoroutineOnce) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> before_park;
    std::function<void(Rig&)> while_parked;
    bool woken;
  } cases[] = {
      {"woken", nullptr, [](Rig& r) { wake(*r.entry); }, true},
      {"woken twice", nullptr,
       [](Rig& r) {
         wake(*r.entry);
         wake(*r.entry);
       },
       true},
      {"woken before it parked", [](Rig& r) { wake(*r.entry); }, nullptr, true},
      {"cancelled", nullptr, [](Rig& r) { r.cancel(); }, false},
      {"woken, then cancelled", nullptr,
       [](Rig& r) {
         wake(*r.entry);
         r.cancel();
       },
       true},
      // The owner that woke it has let go of the entry: it counts as woken.
      {"cancelled, then woken", nullptr,
       [](Rig& r) {
         r.cancel();
         wake(*r.entry);
       },
       true},
  };
  for (const auto& c : cases) {
    Rig rig;
    if (c.before_park) c.before_park(rig);
    rig.start();
    if (c.while_parked) {
      EXPECT_EQ(rig.out->resumed, 0) << c.name;
      c.while_parked(rig);
    }
    rig.ctx->run();
    EXPECT_EQ(rig.out->resumed, 1) << c.name;
    EXPECT_EQ(rig.out->woken, c.woken) << c.name;
    // A cancellation after the coroutine went on reaches nothing.
    rig.cancel();
  }
}

TEST(AsyncPark, AContextDestroyedWithTheCoroutinePendingDestroysIt) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> act;
  } cases[] = {
      {"parked", [](Rig&) {}},
      {"woken, not yet resumed", [](Rig& r) { wake(*r.entry); }},
      {"cancelled, not yet resumed", [](Rig& r) { r.cancel(); }},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.start();
    c.act(rig);
    std::weak_ptr<Parked> entry = std::exchange(rig.entry, nullptr);
    rig.ctx.reset();
    EXPECT_EQ(rig.out->resumed, 0) << c.name;
    EXPECT_EQ(rig.out.use_count(), 1) << c.name << ": the frame is still there";
    EXPECT_TRUE(entry.expired()) << c.name;
  }
}

// run() waits for the wake-up instead of returning: the parked coroutine
// still counts as the context's work.
TEST(AsyncPark, AWakeFromAnotherThreadResumesTheCoroutineRunIsWaitingFor) {
  for (int round = 0; round < 100; ++round) {
    Rig rig;
    rig.start();
    std::jthread waker([&] { wake(*rig.entry); });
    rig.ctx->run();
    ASSERT_EQ(rig.out->resumed, 1) << round;
    EXPECT_EQ(rig.out->woken, true) << round;
  }
}

TEST(AsyncPark, ACancelRacingAWakeFromAnotherThreadResumesOnce) {
  for (int round = 0; round < 100; ++round) {
    Rig rig;
    rig.start();
    std::jthread waker([&] { wake(*rig.entry); });
    rig.cancel();
    waker.join();
    rig.ctx->run();
    ASSERT_EQ(rig.out->resumed, 1) << round;
    // Whichever came first resumed it; the wake-up happened either way.
    EXPECT_EQ(rig.out->woken, true) << round;
  }
}

// A scheduler queues a posted handler, lets its lock go and only then
// signals its threads. This executor holds the waking thread in that gap
// until the test has ended the context (or for a bound), and records
// whether it ended meanwhile.
struct PostGap {
  static constexpr auto kBound = std::chrono::milliseconds(100);
  static inline thread_local bool holding = false;

  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false;
  bool ended = false;
  bool ended_inside = false;

  void hold() {
    std::unique_lock lock(mutex);
    inside = true;
    changed.notify_all();
    changed.wait_for(lock, kBound, [this] { return ended; });
    ended_inside = ended;
  }
  void wait_inside() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return inside; });
  }
  void end() {
    std::lock_guard lock(mutex);
    ended = true;
    changed.notify_all();
  }
};

class GapExecutor {
 public:
  GapExecutor(asio::io_context::executor_type inner, PostGap* gap) : inner_(inner), gap_(gap) {}

  asio::execution_context& query(asio::execution::context_t) const noexcept {
    return inner_.context();
  }
  static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
    return asio::execution::blocking.never;
  }
  GapExecutor require(asio::execution::blocking_t::never_t) const { return *this; }

  template <class F>
  void execute(F&& f) const {
    asio::require(inner_, asio::execution::blocking.never).execute(std::forward<F>(f));
    if (PostGap::holding) gap_->hold();
  }
  friend bool operator==(const GapExecutor&, const GapExecutor&) = default;

 private:
  asio::io_context::executor_type inner_;
  PostGap* gap_;
};

// A thread outside the context wakes the coroutine; the context then ends
// as the program's does: its coroutine's completion stops it, or its owner
// destroys it without running what is queued. Neither may end before the
// waking thread is out of its post.
TEST(AsyncPark, AContextEndsOnlyOnceAWakeFromAnotherThreadIsOutOfItsPost) {
  struct Case {
    const char* name;
    bool run;
  } cases[] = {{"the resumed coroutine stops it", true}, {"its owner destroys it", false}};
  for (const auto& c : cases) {
    PostGap gap;
    std::optional<asio::io_context> ctx(std::in_place);
    auto entry = std::make_shared<Parked>();
    bool finished = false;
    auto work = asio::make_work_guard(*ctx);
    asio::co_spawn(
        GapExecutor(ctx->get_executor(), &gap),
        [entry]() -> asio::awaitable<void> { co_await park(entry); },
        [&](std::exception_ptr) {
          finished = true;
          ctx->stop();
        });
    ctx->poll();
    ctx->restart();
    std::jthread waker([weak = std::weak_ptr<Parked>(std::exchange(entry, nullptr))] {
      PostGap::holding = true;
      if (auto p = weak.lock()) wake(*p);
    });
    if (c.run) {
      ctx->run();
      EXPECT_TRUE(finished) << c.name;
    } else {
      gap.wait_inside();
    }
    work.reset();
    ctx.reset();
    gap.end();
    waker.join();
    EXPECT_FALSE(gap.ended_inside) << c.name;
  }
}

}  // namespace
}  // namespace tessild::async::detail
