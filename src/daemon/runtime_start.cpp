/*
 * Splits the link's state between the task that holds the link and the handle its owner keeps. The
 * task gets the writing end of the flag and of the refusal, the handle the reading ends.
 * wait_for_runtime_gateway reads the flag through that handle and turns a closed watch or a spent
 * wait into an error value.
 */
#include "daemon/runtime_start.hpp"

#include <utility>

#include "base/async/select.hpp"
#include "runtime/link.hpp"

namespace tessild::daemon {

namespace asio = boost::asio;

RuntimeHandle start_runtime_with(const asio::any_io_executor& ex, BridgeBody body,
                                 const config::TessilApi& api,
                                 const config::HarnessCredentials& credentials,
                                 config::Harness harness, const std::filesystem::path& workspace,
                                 std::optional<agent::LineSink> observer,
                                 std::shared_ptr<PromptTracker> tracker,
                                 std::optional<agent::SpawnedAgentProcess> adopt) {
  auto [flag, connected] = async::make_watch(false);
  // One object, two owners: the task fills it through `inputs`, and the handle keeps a const
  // pointer, so the cause can still be read after the task has ended.
  auto refusal = std::make_shared<BridgeRefusal>();
  BridgeInputs inputs{runtime::runtime_ws_url(api.api_url),
                      credentials.token,
                      std::move(harness),
                      workspace,
                      std::move(tracker),
                      std::move(flag),
                      std::move(observer),
                      std::move(adopt),
                      refusal};
  auto task = async::spawn(ex, [body = std::move(body), inputs = std::move(inputs)]() mutable {
    return body(std::move(inputs));
  });
  return RuntimeHandle{std::move(task), std::move(connected), std::move(refusal)};
}

void BridgeRefusal::set(std::string cause) {
  std::lock_guard lock(mutex_);
  // The first cause stays; a later call changes nothing.
  if (!cause_) cause_ = std::move(cause);
}

std::optional<std::string> BridgeRefusal::cause() const {
  std::lock_guard lock(mutex_);
  return cause_;
}

std::string GatewayWaitError::what() const {
  return kind_ == Kind::ConnectionClosed ? "connection closed"
                                         : "the runtime gateway did not connect in time";
}

asio::awaitable<std::expected<void, GatewayWaitError>> wait_for_runtime_gateway(
    const RuntimeHandle& handle, async::Clock& clock) {
  // Already up: no clone, no timer, no suspension.
  if (handle.connected.borrow()) co_return std::expected<void, GatewayWaitError>{};
  // The handle is const and waiting needs a receiver of its own, so the wait runs on a copy.
  auto clone = handle.connected;
  auto is_up = [](bool up) { return up; };
  auto wait = clone.wait_for(is_up);
  std::expected<bool, async::RecvError> seen;
  // Within ten seconds of the clock's maximum, now plus kGatewayWait would overflow. Subtracting
  // from the maximum tests this without overflowing.
  if (clock.now() > async::Clock::time_point::max() - kGatewayWait) {
    // A deadline past the clock's range is no deadline.
    seen = co_await std::move(wait);
  } else {
    auto timed = co_await async::timeout(clock, kGatewayWait, std::move(wait));
    // Two layers of failure: an empty `timed` means the time ran out, while an error inside it
    // means the watch closed.
    if (!timed) co_return std::unexpected(GatewayWaitError{GatewayWaitError::Kind::TimedOut});
    seen = std::move(*timed);
  }
  if (!seen) co_return std::unexpected(GatewayWaitError{GatewayWaitError::Kind::ConnectionClosed});
  co_return std::expected<void, GatewayWaitError>{};
}

}  // namespace tessild::daemon
