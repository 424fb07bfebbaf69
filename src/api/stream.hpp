// The agent-trigger event stream: opening it for the bound agents, and
// waiting for the next trigger, the re-check timer or cancellation.
//
// Log target "tessild::outbound::stream".
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <span>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "api/api_client.hpp"
#include "api/harness_lookup.hpp"
#include "api/stream_query.hpp"
#include "base/async/branch.hpp"
#include "base/async/cancel.hpp"
#include "base/async/clock.hpp"
#include "base/report.hpp"
#include "http/sse.hpp"
#include "platform/memory.hpp"
#include "records/agent_trigger_envelope.hpp"

namespace tessild::api::stream {

// Until the stream's answer head; the body, the stream itself, has none.
inline constexpr std::chrono::seconds kStreamHeadTimeLimit{30};

namespace stream_wakeup {
struct Cancelled {
  bool operator==(const Cancelled&) const = default;
};
struct RecheckAgents {
  bool operator==(const RecheckAgents&) const = default;
};
struct Event {
  records::Event event;
  bool operator==(const Event&) const = default;
};
struct Ended {
  bool operator==(const Ended&) const = default;
};
struct ReadFailed {
  Report report;  // "could not read the event stream" over the cause
};
}  // namespace stream_wakeup

// What one wait on the stream came to.
struct StreamWakeup
    : std::variant<stream_wakeup::Cancelled, stream_wakeup::RecheckAgents, stream_wakeup::Event,
                   stream_wakeup::Ended, stream_wakeup::ReadFailed> {
  using Cancelled = stream_wakeup::Cancelled;
  using RecheckAgents = stream_wakeup::RecheckAgents;
  using Event = stream_wakeup::Event;
  using Ended = stream_wakeup::Ended;
  using ReadFailed = stream_wakeup::ReadFailed;
  using variant::variant;
};

// The open stream: a server-sent-events reader over the answer's body.
// Unread body bytes wait in the connection: past the HTTP client's pause
// threshold the transfer pauses until they are taken. Dropping it ends the
// transfer and closes its connection. It must stay put while a wait on it
// is out.
class TriggerStream {
 public:
  explicit TriggerStream(http::Response response);
  TriggerStream(TriggerStream&&) noexcept = default;
  TriggerStream& operator=(TriggerStream&&) noexcept = default;

  // The next envelope, the end or a read failure, as a select branch; when
  // it wins with nothing, a piece of the body came that completed no event,
  // and the caller waits again. Undecodable events are skipped. What is not
  // taken stays here, so a loss loses nothing.
  async::Branch<std::optional<StreamWakeup>> next_branch();

  // A decoded envelope that is here already, without waiting.
  std::optional<StreamWakeup> ready_now();

  // Gives back all the room a large event left for the next one. Taking a
  // wakeup gives back what is past platform::kKeptAfterLargeBytes.
  void trim() { parser_.trim(0); }

  // The size of the data of the last event taken (0 for any other wakeup).
  std::size_t taken_bytes() const { return taken_bytes_; }

  // For tests: whether the transfer waits for its bytes to be taken.
  bool paused() const { return response_ && response_->paused(); }
  // The room its parser holds for the next event.
  std::size_t held_bytes() const { return parser_.held_bytes(); }

 private:
  boost::asio::awaitable<void> fill();
  // Parses a piece of the body (or notes its end or failure), then takes
  // what is here, if anything.
  std::optional<StreamWakeup> step(std::optional<http::Chunk> chunk);
  void read(http::Chunk chunk);
  // The next event, or else the end or failure, once the body gave it.
  void park_what_is_here();
  void decode(const http::SseEvent& event);
  void park_front();
  StreamWakeup take();

  std::optional<http::Response> response_;
  http::SseParser parser_{http::SseParser::kDefaultMaxEventBytes, platform::kKeptAfterLargeBytes};
  struct Decoded {
    records::Event event;
    std::size_t bytes;  // of its data
  };
  std::deque<Decoded> decoded_;  // in order, behind parked_
  std::optional<StreamWakeup> parked_;
  std::size_t parked_bytes_ = 0;
  std::size_t taken_bytes_ = 0;
  bool done_ = false;
  std::optional<Report> failure_;
};

// Looks up the harness (for the scope), then opens the stream for the
// filters. Logs one ERROR in span "connect" before it returns a failure.
boost::asio::awaitable<Result<TriggerStream>> connect(const ApiClient& client,
                                                      std::span<const StreamFilter> filters);

// The first of: the token cancelled, `recheck_at` reached, the next
// decodable event (or the stream's end or failure). Ties are broken at
// random; an event that tied and lost comes with the next call. Reaching
// `recheck_at` trims the stream of all a large event's room.
boost::asio::awaitable<StreamWakeup> next_stream_event(TriggerStream& stream,
                                                       const async::CancellationToken& token,
                                                       async::Clock& clock,
                                                       async::Clock::time_point recheck_at);

}  // namespace tessild::api::stream
