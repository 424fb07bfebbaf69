#include "base/async/parked.hpp"

#include <utility>
#include <vector>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/detail/strand_executor_service.hpp>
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

  // A context shuts its services down newest first. Made after the strand
  // service, the registry goes first and waits out every wake-up still
  // posting; a strand shut down before it would destroy a late wake-up's
  // coroutine on the waking thread.
  explicit ParkRegistry(asio::execution_context& ctx)
      : asio::execution_context::service(
            (asio::use_service<asio::detail::strand_executor_service>(ctx), ctx)) {}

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
    // Taking its mutex waits out a wake-up that is still posting.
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

// Resumes the coroutine if it is still parked; a wake-up marks the entry
// woken first, once.
//
// A waker may be a thread outside the context, and a post is not over when
// the handler is queued: the scheduler signals its threads after it lets
// its lock go. So the whole post runs with the entry's mutex held and the
// entry still listed, and both ends of the context wait for that mutex
// before they go on: the resumed coroutine before it runs (it may end the
// context), the context's shutdown before it destroys the scheduler. The
// entry is not touched once its mutex is released: the coroutine may have
// resumed and dropped it.
void resume(Parked& p, bool woken) {
  std::lock_guard lock(p.mutex);
  if (woken) {
    if (p.woken) return;
    p.woken = true;
  }
  if (!p.handler) return;
  // The frame owns the entry for as long as the handler is pending.
  asio::post(std::exchange(p.executor, {}),
             [h = std::exchange(p.handler, nullptr), entry = &p]() mutable {
               { std::lock_guard posted(entry->mutex); }
               h();
             });
  p.registry->remove(p);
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
        // On the context's own thread, which is not ending it meanwhile.
        asio::post(ex, std::move(handler));
      },
      asio::use_awaitable);
}

}  // namespace tessild::async::detail
