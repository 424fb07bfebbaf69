// A wait on the same sources that one coroutine repeats, as a loop that
// serves them does. The sources' notifiers, the epochs seen and the parked
// entry are kept from one wait to the next, so a wait builds nothing where
// a select builds its branches, its lists and its entry every time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/async/branch.hpp"

namespace tessild::async {

namespace detail {
class Notifier;
struct Parked;
}  // namespace detail

class WaitSet {
 public:
  // The sources as checks (Receiver::readiness(), WatchReceiver::readiness()
  // and the like); what they look at must outlive the set.
  explicit WaitSet(std::vector<Readiness> sources);
  WaitSet(const WaitSet&) = delete;
  WaitSet& operator=(const WaitSet&) = delete;
  ~WaitSet();

  // Completes once any source's check holds, at once when one does
  // already, but gives way first after a run of those, as a select does;
  // consumes nothing. Throws operation_aborted when the waiting
  // coroutine is cancelled. One coroutine waits on a set at a time.
  boost::asio::awaitable<void> until_any();

 private:
  std::vector<Readiness> sources_;
  std::vector<detail::Notifier*> notifiers_;
  std::vector<std::uint64_t> seen_;
  std::shared_ptr<detail::Parked> parked_;
};

}  // namespace tessild::async
