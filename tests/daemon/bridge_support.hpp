// A scripted stand-in for the runtime link's connect step: each attempt is
// recorded with its time and answered by the test's script, a link being
// two in-memory queues whose far ends the test holds.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "base/async/clock.hpp"
#include "base/async/queue.hpp"
#include "daemon/harness_bridge.hpp"
#include "support/real_time.hpp"

namespace tessild::daemon::testing {

struct TestLink {
  async::Receiver<runtime::FromRuntimeMessage> from_bridge;
  std::optional<async::Sender<runtime::ToRuntimeMessage>> to_bridge;
};

class ScriptedGateway {
 public:
  // Nothing: the attempt never completes.
  using Script = std::function<std::optional<runtime::ConnectOutcome>(std::size_t attempt)>;

  ScriptedGateway(async::Clock& clock, Script script) : clock_(clock), script_(std::move(script)) {}

  Connector connector() {
    return
        [this](std::string, std::string token) -> boost::asio::awaitable<runtime::ConnectOutcome> {
          attempts.push_back(clock_.now());
          tokens.push_back(std::move(token));
          auto outcome = script_(attempts.size() - 1);
          if (!outcome) {
            co_await never_.second.ready();
            co_return runtime::ConnectOutcome{runtime::Failed{"unreachable"}};
          }
          co_return std::move(*outcome);
        };
  }

  // A link that is up; its far ends go to `links`.
  runtime::ConnectOutcome connected() {
    auto [out, from_bridge] = async::make_queue<runtime::FromRuntimeMessage>();
    auto [to_bridge, in] = async::make_queue<runtime::ToRuntimeMessage>();
    links.push_back({std::move(from_bridge), std::move(to_bridge)});
    return runtime::Connected{{std::move(out), std::move(in)}};
  }

  // Attempt times in whole milliseconds since `start`.
  std::vector<long> attempt_ms(async::Clock::time_point start) const {
    std::vector<long> out;
    for (auto t : attempts)
      out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(t - start).count());
    return out;
  }

  std::vector<async::Clock::time_point> attempts;
  std::vector<std::string> tokens;
  std::deque<TestLink> links;

 private:
  async::Clock& clock_;
  Script script_;
  std::pair<async::Sender<int>, async::Receiver<int>> never_ = async::make_queue<int>();
};

inline constexpr const char* kAcpReady = R"({"type":"event","event":"acp_ready"})";
inline constexpr const char* kDisconnected = R"({"type":"event","event":"disconnected"})";
inline constexpr const char* kEnded = "harness bridge ended; reconnecting";

inline runtime::ConnectOutcome rejected(int status, std::string reason = "Reason") {
  return runtime::UpgradeRejected{status, std::move(reason), {}};
}
inline runtime::ConnectOutcome failed(std::string text = "Connection refused") {
  return runtime::Failed{std::move(text)};
}

// Runs the context in real time until the condition holds; false after the
// limit.
inline bool run_until(boost::asio::io_context& io, const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  return test_support::run_until(io, done, limit);
}

}  // namespace tessild::daemon::testing
