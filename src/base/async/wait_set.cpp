#include "base/async/wait_set.hpp"

#include <utility>

#include "base/async/notifier.hpp"
#include "base/async/parked.hpp"

namespace tessild::async {

WaitSet::WaitSet(std::vector<Readiness> sources)
    : sources_(std::move(sources)), parked_(std::make_shared<detail::Parked>()) {
  notifiers_.reserve(sources_.size());
  for (auto& s : sources_) notifiers_.push_back(s.notifier);
  seen_.resize(notifiers_.size());
}

WaitSet::~WaitSet() = default;

boost::asio::awaitable<void> WaitSet::until_any() {
  for (;;) {
    // Epochs first, so a change between a check and the wait wakes it.
    for (std::size_t i = 0; i < notifiers_.size(); ++i)
      seen_[i] = notifiers_[i] ? notifiers_[i]->epoch() : 0;
    for (auto& s : sources_)
      if (s.check()) co_return;
    co_await detail::Notifier::wait_any(notifiers_, seen_, parked_);
  }
}

}  // namespace tessild::async
