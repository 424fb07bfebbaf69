#include "base/async/wait_set.hpp"

#include <utility>

#include "base/async/notifier.hpp"
#include "base/async/parked.hpp"
#include "base/async/ready_run.hpp"

namespace tessild::async {

WaitSet::WaitSet(std::vector<Readiness> sources)
    : sources_(std::move(sources)), parked_(std::make_shared<detail::Parked>()) {
  notifiers_.reserve(sources_.size());
  for (auto& s : sources_) notifiers_.push_back(s.notifier);
  seen_.resize(notifiers_.size());
}

WaitSet::~WaitSet() = default;

boost::asio::awaitable<void> WaitSet::until_any() {
  // A source that holds at once counts in the thread's run as a select's
  // branch does, so a busy loop of waits still lets other work in.
  for (bool gave_way = false, waited = false;;) {
    // Epochs first, so a change between a check and the wait wakes it.
    for (std::size_t i = 0; i < notifiers_.size(); ++i)
      seen_[i] = notifiers_[i] ? notifiers_[i]->epoch() : 0;
    bool holds = false;
    for (auto& s : sources_)
      if (s.check()) {
        holds = true;
        break;
      }
    if (holds) {
      if (waited || gave_way || detail::count_ready_wait()) co_return;
      gave_way = true;
      co_await detail::give_way();
      continue;
    }
    detail::end_ready_run();
    co_await detail::Notifier::wait_any(notifiers_, seen_, parked_);
    waited = true;
  }
}

}  // namespace tessild::async
