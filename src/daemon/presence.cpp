/*
 * Compares the local connected flag with what the service says about this harness and logs when
 * they disagree. On each interval tick a PresenceCheck reads the flag and decides whether to ask;
 * the time-limited answer goes back to the same object, which picks the log record. Its memory of
 * a reported offline state carries over between ticks, so a lasting disagreement is warned of
 * once.
 */
#include "daemon/presence.hpp"

#include <utility>

#include "api/harness_lookup.hpp"
#include "base/async/interval.hpp"
#include "base/async/select.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"

namespace tessild::daemon {

namespace asio = boost::asio;

namespace {

asio::awaitable<Result<bool>> fetch_presence(const api::ApiClient& client,
                                             std::chrono::milliseconds timeout) {
  auto request = client.request("GET", "/harnesses/me");
  request.headers.add(std::string(api::kRuntimeConnectedHeader), "true");
  request.time_limit = timeout;
  auto harness = co_await api::stream::fetch_harness(std::move(request), client, kPresenceAction);
  if (!harness) co_return std::unexpected(std::move(harness.error()));
  co_return harness->connected;
}

// The limit on the task's own clock as well, so a stalled answer counts as
// a failure whatever the fetch does about time. An answer that comes with
// the limit is too late.
asio::awaitable<Result<bool>> fetch_within(PresenceFetch& fetch, async::Clock& clock,
                                           std::chrono::milliseconds limit) {
  auto timer = clock.sleep_for(limit);
  auto answer = fetch();
  auto won = co_await async::select_biased(std::move(timer), std::move(answer));
  // The answer is passed on even when it is itself an error.
  if (won.index() == 1) co_return std::get<1>(std::move(won));
  co_return std::unexpected(Report("the service did not answer in time")
                                .context(fmt::format("could not {}", kPresenceAction)));
}

}  // namespace

// The awaitable refers to the client inside the closure, so the closure must outlive each fetch it
// starts.
PresenceFetch service_presence_fetch(api::ApiClient client, std::chrono::milliseconds timeout) {
  return [client = std::move(client), timeout] { return fetch_presence(client, timeout); };
}

// A flag that changed since the last tick sits this one out: a link that comes up between ticks 1
// and 2 is first asked about at tick 3. Going idle also forgets an earlier warning, so a new link
// can be warned of afresh.
PresenceCheck::Tick PresenceCheck::on_tick(const async::Seen<bool>& flag) {
  if (flag.closed || !flag.value || flag.changed) {
    offline_reported_ = false;
    return Tick::Idle;
  }
  return Tick::Ask;
}

// A failed fetch leaves the memory alone: offline, error, offline, online gives Warn, Debug, None,
// Info.
PresenceCheck::Note PresenceCheck::on_answer(const Result<bool>& connected) {
  if (!connected) return Note::Debug;
  if (!*connected) {
    if (offline_reported_) return Note::None;
    offline_reported_ = true;
    return Note::Warn;
  }
  if (!offline_reported_) return Note::None;
  offline_reported_ = false;
  return Note::Info;
}

asio::awaitable<void> watch_presence_with(PresenceFetch fetch, async::WatchReceiver<bool> connected,
                                          PresenceOptions options) {
  async::Clock& clock = *options.clock;
  PresenceCheck check;
  async::Interval ticks(clock, options.interval, async::MissedTick::Skip);
  for (;;) {
    co_await ticks.tick();
    // Reading on every tick also marks the value as seen, so `changed` covers just the time since
    // the previous tick.
    if (check.on_tick(connected.borrow_and_update()) == PresenceCheck::Tick::Idle) continue;
    auto answer = co_await fetch_within(fetch, clock, options.timeout);
    switch (check.on_answer(answer)) {
      case PresenceCheck::Note::None:
        break;
      case PresenceCheck::Note::Debug:
        // Debug is returned only for a failed answer, so error() is valid here.
        log::debug(kDaemonLogTarget, "could not check harness presence",
                   {{"error", answer.error().render_plain()}});
        break;
      case PresenceCheck::Note::Warn:
        log::warn(kDaemonLogTarget,
                  "tessild holds a runtime connection the service reports as offline");
        break;
      case PresenceCheck::Note::Info:
        log::info(kDaemonLogTarget, "the service reports this harness connected again");
        break;
    }
  }
}

asio::awaitable<void> watch_presence(api::ApiClient client, async::WatchReceiver<bool> connected,
                                     PresenceOptions options) {
  auto fetch = service_presence_fetch(std::move(client), options.timeout);
  co_await watch_presence_with(std::move(fetch), std::move(connected), options);
}

}  // namespace tessild::daemon
