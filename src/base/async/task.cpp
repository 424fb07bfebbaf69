/*
 * Starts a coroutine on its own strand and records how it ended. An abort is posted to that strand
 * and emitted through the core's signal. The completion handler passes the coroutine's exception,
 * if any, to finish, which stores the failure before waking the waiters.
 */
#include "base/async/task.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>

namespace tessild::async {

bool is_cancellation(const std::exception& e) {
  auto* se = dynamic_cast<const boost::system::system_error*>(&e);
  return se && se->code() == boost::asio::error::operation_aborted;
}

}  // namespace tessild::async

namespace tessild::async::detail {

namespace asio = boost::asio;

void launch(const asio::any_io_executor& ex, std::shared_ptr<TaskCore> core,
            asio::awaitable<void> body) {
  // Each task runs on its own strand, so the abort signal, emitted there
  // too, never races the task's own use of its cancellation slot even on a
  // multi-threaded io_context.
  core->strand_ = asio::make_strand(ex);
  auto slot = core->signal_.slot();
  // The handler's copy of core keeps the signal alive while its slot is in use.
  asio::co_spawn(core->strand_, std::move(body),
                 asio::bind_cancellation_slot(
                     slot, [core](std::exception_ptr error) { core->finish(error); }));
}

void TaskCore::abort() {
  if (finished_.load(std::memory_order_acquire) || !running_.load(std::memory_order_acquire))
    return;
  abort_requested_.store(true, std::memory_order_release);
  asio::post(strand_, [self = shared_from_this()] {
    if (self->running_.load(std::memory_order_acquire))
      self->signal_.emit(asio::cancellation_type::terminal);
  });
}

void TaskCore::finish(std::exception_ptr error) {
  {
    std::lock_guard lock(mutex_);
    if (error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        // Without an abort request, a cancellation error that escapes the task counts as a failure
        // with its message.
        if (is_cancellation(e) && abort_requested_.load(std::memory_order_acquire))
          failure_ = JoinError::aborted();
        else
          failure_ = JoinError::failed(e.what());
      } catch (...) {
        failure_ = JoinError::failed("unknown exception");
      }
    }
  }
  // Set after the failure is stored and before the notify, so a woken waiter finds the outcome in
  // place.
  finished_.store(true, std::memory_order_release);
  done_.notify_all();
}

}  // namespace tessild::async::detail
