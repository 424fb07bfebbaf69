#include "base/async/parked.hpp"

#include <utility>
#include <vector>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tessild::async::detail {

namespace asio = boost::asio;

// The parked coroutine's completion handler. Not Asio's type-erased
// handler: that one takes over the handler's cancellation slot, which the
// park needs for itself.
using Handler = std::move_only_function<void()>;

// The entries parked on one execution context. Its shutdown destroys their
// handlers, and with them the coroutines, as the context does with its own
// pending operations.
class ParkRegistry final : public asio::execution_context::service {
 public:
  using key_type = ParkRegistry;
  static inline asio::execution_context::id id;

  explicit ParkRegistry(asio::execution_context& ctx) : asio::execution_context::service(ctx) {}

  void add(Parked& p) {
    std::lock_guard lock(mutex_);
    p.listed = true;
    p.prev = nullptr;
    p.next = head_;
    if (head_) head_->prev = &p;
    head_ = &p;
  }

  void remove(Parked& p) {
    std::lock_guard lock(mutex_);
    if (!p.listed) return;  // shutdown took it
    p.listed = false;
    (p.prev ? p.prev->next : head_) = p.next;
    if (p.next) p.next->prev = p.prev;
    p.prev = p.next = nullptr;
  }

 private:
  void shutdown() override {
    std::vector<Parked*> listed;
    {
      std::lock_guard lock(mutex_);
      for (auto* p = head_; p; p = p->next) listed.push_back(p);
      for (auto* p : listed) {
        p->listed = false;
        p->prev = p->next = nullptr;
      }
      head_ = nullptr;
    }
    // Each entry lives while its handler does: stored, or posted by a
    // wake-up meanwhile and then destroyed by the scheduler's own shutdown.
    for (auto* p : listed) {
      Handler handler;
      {
        std::lock_guard lock(p->mutex);
        handler = std::exchange(p->handler, nullptr);
        p->executor = {};
      }
      // Leaving the scope destroys the coroutine, and its entry with it.
    }
  }

  std::mutex mutex_;
  Parked* head_ = nullptr;
};

namespace {

// Posts the coroutine on its own executor.
void run_later(const asio::any_io_executor& ex, Handler handler) {
  asio::post(ex, [h = std::move(handler)]() mutable { h(); });
}

// With the entry's mutex held: takes the parked coroutine off the entry.
void take(Parked& p, Handler& handler, asio::any_io_executor& executor) {
  if (!p.handler) return;
  handler = std::exchange(p.handler, nullptr);
  executor = std::move(p.executor);
  p.registry->remove(p);
}

// Resumes the coroutine if it is still parked; a wake-up marks the entry
// woken first, once. The entry is not touched once its mutex is released:
// the coroutine may resume on another thread and drop it.
void resume(Parked& p, bool woken) {
  asio::any_io_executor executor;
  Handler handler;
  {
    std::lock_guard lock(p.mutex);
    if (woken) {
      if (p.woken) return;
      p.woken = true;
    }
    take(p, handler, executor);
  }
  if (handler) run_later(executor, std::move(handler));
}

struct CancelPark {
  std::weak_ptr<Parked> parked;
  void operator()(asio::cancellation_type type) const {
    using asio::cancellation_type;
    if (!(type &
          (cancellation_type::terminal | cancellation_type::partial | cancellation_type::total)))
      return;
    if (auto p = parked.lock()) resume(*p, false);
  }
};

}  // namespace

void wake(Parked& parked) {
  resume(parked, true);
}

bool is_woken(Parked& parked) {
  std::lock_guard lock(parked.mutex);
  return parked.woken;
}

void rearm(Parked& parked) {
  std::lock_guard lock(parked.mutex);
  parked.woken = false;
}

asio::awaitable<void> park(const std::shared_ptr<Parked>& parked) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [&parked](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) slot.template emplace<CancelPark>(CancelPark{parked});
        asio::any_io_executor ex = asio::get_associated_executor(handler);
        auto& registry = asio::use_service<ParkRegistry>(asio::query(ex, asio::execution::context));
        Parked& p = *parked;
        {
          std::lock_guard lock(p.mutex);
          if (!p.woken) {
            p.executor = ex;
            p.handler = std::move(handler);
            p.registry = &registry;
            registry.add(p);
            return;
          }
        }
        run_later(ex, std::move(handler));
      },
      asio::use_awaitable);
}

}  // namespace tessild::async::detail
