// A scripted stand-in for the service's event stream: listings answered
// from a list, connections from another, and one stream of timed wake-ups
// that never loses one to the re-check timer.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/async/select.hpp"
#include "daemon/event_stream.hpp"
#include "trigger_fixtures.hpp"

namespace tessild::daemon::testing {

using api::stream::StreamWakeup;
using Listing = Result<std::vector<std::string>>;

inline records::Event event_numbered(int n) {
  auto id = fixtures::uuid("ee000000-0000-4000-8000-" + fmt::format("{:012}", n));
  return records::Event{
      id, std::nullopt, std::nullopt, 1,
      fixtures::existing_event(records::ThreadEventMetadata{
          fixtures::kBot, fixtures::kSession, records::ThreadEventKind::MentionThread,
          fixtures::posted(fixtures::kAda, std::nullopt), std::nullopt})};
}

inline int event_number(const records::Event& event) {
  return std::stoi(event.event_id.to_string().substr(24));
}

class ScriptedSource final : public TriggerSource {
 public:
  // One wake-up of the stream, due `after` the previous one was taken.
  struct Wakeup {
    std::chrono::milliseconds after;
    std::function<StreamWakeup()> make;
  };

  ScriptedSource(async::Clock& clock, async::CancellationToken token)
      : clock_(clock), token_(std::move(token)) {}

  // When the listings run out the token is cancelled and no agent is bound.
  std::deque<Listing> listings;
  std::deque<Status> connects;
  std::deque<Wakeup> wakeups;

  std::vector<async::Clock::time_point> list_times;
  std::vector<async::Clock::time_point> connect_times;
  std::vector<std::vector<api::stream::StreamFilter>> filters;

  boost::asio::awaitable<Listing> list_agents() override {
    list_times.push_back(clock_.now());
    if (listings.empty()) {
      token_.cancel();
      co_return std::vector<std::string>{};
    }
    auto out = std::move(listings.front());
    listings.pop_front();
    co_return out;
  }

  boost::asio::awaitable<Result<std::unique_ptr<WakeupStream>>> connect(
      std::span<const api::stream::StreamFilter> f) override {
    connect_times.push_back(clock_.now());
    filters.emplace_back(f.begin(), f.end());
    Status status;
    if (!connects.empty()) {
      status = std::move(connects.front());
      connects.pop_front();
    }
    if (!status) co_return std::unexpected(std::move(status.error()));
    co_return std::make_unique<Stream>(*this);
  }

 private:
  class Stream final : public WakeupStream {
   public:
    explicit Stream(ScriptedSource& source) : source_(source) {}
    boost::asio::awaitable<StreamWakeup> next(const async::CancellationToken& token,
                                              async::Clock& clock,
                                              async::Clock::time_point recheck_at) override {
      auto& queue = source_.wakeups;
      // Nothing scripted: the stream stays quiet past the re-check.
      const auto due = queue.empty() ? recheck_at + std::chrono::hours(24)
                                     : source_.last_taken(clock) + queue.front().after;
      auto cancelled = token.cancelled();
      auto timer = clock.sleep_until(recheck_at);
      auto ready = clock.sleep_until(due);
      auto won = co_await async::select(std::move(cancelled), std::move(timer), std::move(ready));
      if (won.index() == 0) co_return StreamWakeup::Cancelled{};
      if (won.index() == 1) co_return StreamWakeup::RecheckAgents{};
      auto make = std::move(queue.front().make);
      queue.pop_front();
      source_.taken_ = clock.now();
      co_return make();
    }

   private:
    ScriptedSource& source_;
  };

  async::Clock::time_point last_taken(async::Clock& clock) {
    if (!taken_) taken_ = clock.now();
    return *taken_;
  }

  async::Clock& clock_;
  async::CancellationToken token_;
  std::optional<async::Clock::time_point> taken_;
};

// Lends the source to a task that would own it, so the test reads it after.
class BorrowedSource final : public TriggerSource {
 public:
  explicit BorrowedSource(TriggerSource& source) : source_(source) {}
  boost::asio::awaitable<Listing> list_agents() override { return source_.list_agents(); }
  boost::asio::awaitable<Result<std::unique_ptr<WakeupStream>>> connect(
      std::span<const api::stream::StreamFilter> f) override {
    return source_.connect(f);
  }

 private:
  TriggerSource& source_;
};

inline std::unique_ptr<TriggerSource> lend(TriggerSource& source) {
  return std::make_unique<BorrowedSource>(source);
}

inline ScriptedSource::Wakeup event_after(std::chrono::milliseconds after, int n) {
  return {after, [n] { return StreamWakeup::Event{event_numbered(n)}; }};
}
inline ScriptedSource::Wakeup wakeup_after(std::chrono::milliseconds after, StreamWakeup w) {
  return {after, [w = std::make_shared<StreamWakeup>(std::move(w))] { return *w; }};
}

}  // namespace tessild::daemon::testing
