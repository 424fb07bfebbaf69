#include "api/stream.hpp"

#include <utility>

#include <boost/asio/this_coro.hpp>

#include "base/async/select.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "base/overloaded.hpp"
#include "http/status.hpp"

namespace tessild::api::stream {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kReadFailed = "could not read the event stream";

asio::awaitable<Result<TriggerStream>> open(const ApiClient& client,
                                            std::span<const StreamFilter> filters) {
  const std::string filter_text = write_stream_filters(filters);
  auto harness = co_await fetch_harness(client.request("GET", "/harnesses/me"), client,
                                        "read this harness's owner");
  if (!harness) co_return std::unexpected(std::move(harness.error()));
  const auto scope = records::harness_scope(*harness);

  auto request = client.request("GET", "/webhook/events/stream" + stream_query(scope, filter_text));
  request.headers.add("accept", "text/event-stream");
  request.head_time_limit = kStreamHeadTimeLimit;
  auto sent = with_send_context(co_await client.http.send(std::move(request)),
                                "could not reach the service to open the event stream");
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  const int status = sent->status();
  if (status < 200 || status > 299) {
    auto text = co_await error_body_text(*sent);
    co_return failf("the service answered {} to open the event stream: {}",
                    http::status_text(status), text);
  }
  co_return TriggerStream(std::move(*sent));
}

}  // namespace

TriggerStream::TriggerStream(http::Response response) : response_(std::move(response)) {}

void TriggerStream::decode(const http::SseEvent& event) {
  auto envelope = records::read_agent_trigger_envelope(event.data);
  if (envelope) {
    decoded_.push_back({std::move(*envelope), event.data.size()});
    return;
  }
  log::debug(kStreamLogTarget, "undecodable SSE data; skipped",
             {{"error", envelope.error().what()}, {"id", event.id}});
}

void TriggerStream::park_front() {
  parked_.emplace(StreamWakeup::Event{std::move(decoded_.front().event)});
  parked_bytes_ = decoded_.front().bytes;
  decoded_.pop_front();
}

asio::awaitable<void> TriggerStream::fill() {
  for (park_what_is_here(); !parked_; park_what_is_here())
    // Cancelled only while it waits: a chunk it took is parsed before the
    // next wait, into this object, so a lost race loses no byte.
    read(co_await response_->next_chunk());
}

void TriggerStream::park_what_is_here() {
  if (parked_) return;
  if (!decoded_.empty())
    park_front();
  else if (done_ && failure_)
    parked_.emplace(StreamWakeup::ReadFailed{*failure_});
  else if (done_)
    parked_.emplace(StreamWakeup::Ended{});
}

void TriggerStream::read(http::Chunk chunk) {
  if (!chunk) {
    done_ = true;
    failure_ = std::move(chunk.error().report().context(std::string(kReadFailed)));
  } else if (!*chunk) {
    parser_.finish();
    done_ = true;
  } else if (auto fed = parser_.feed(**chunk, [this](const http::SseEvent& e) { decode(e); });
             !fed) {
    done_ = true;
    failure_ = std::move(fed.error().report().context(std::string(kReadFailed)));
    response_.reset();  // the rest is not wanted
  }
}

std::optional<StreamWakeup> TriggerStream::step(std::optional<http::Chunk> chunk) {
  if (chunk) read(std::move(*chunk));
  park_what_is_here();
  if (!parked_) return std::nullopt;
  return take();
}

std::optional<StreamWakeup> TriggerStream::ready_now() {
  if (!parked_ && !decoded_.empty()) park_front();
  if (!parked_) return std::nullopt;
  return take();
}

StreamWakeup TriggerStream::take() {
  StreamWakeup out = std::move(*parked_);
  parked_.reset();
  taken_bytes_ = std::exchange(parked_bytes_, 0);
  // A large event's room serves the next one, which fresh pages would cost
  // more than its copy, within what the program keeps after a large event;
  // beyond that it goes now, unless the next event is already coming into
  // it. A stream that stays quiet gives the rest back at the recheck.
  parser_.trim();
  return out;
}

async::Branch<std::optional<StreamWakeup>> TriggerStream::next_branch() {
  using Next = std::optional<StreamWakeup>;
  if (parked_ || !decoded_.empty() || done_)
    return async::checked_branch<Next>([this] { return step(std::nullopt); },
                                       async::Readiness{nullptr, [] { return true; }});
  auto chunk = response_->chunk_branch();
  // A body with a time limit left waits as a coroutine; the stream's has none.
  if (chunk.checks.empty()) return {fill(), [this]() -> Next { return take(); }};
  return {{},
          [this, piece = std::move(chunk.take)]() mutable { return step(piece()); },
          std::move(chunk.checks)};
}

asio::awaitable<Result<TriggerStream>> connect(const ApiClient& client,
                                               std::span<const StreamFilter> filters) {
  const log::Span span("connect");
  auto stream = co_await open(client, filters);
  if (!stream) span.error(kStreamLogTarget, "", {{"error", stream.error().render_plain()}});
  co_return stream;
}

asio::awaitable<StreamWakeup> next_stream_event(TriggerStream& stream,
                                                const async::CancellationToken& token,
                                                async::Clock& clock,
                                                async::Clock::time_point recheck_at) {
  // While neither the token nor the timer is ready, an event that is here
  // wins any select: spare its cost (most chunks hold several events).
  if (!token.is_cancelled() && clock.now() < recheck_at)
    if (auto ready = stream.ready_now()) co_return std::move(*ready);
  // Checks alone: the select runs no coroutine, and the losers throw
  // nothing. Named first: g++ 12 destroys temporaries inside a co_await
  // twice.
  const auto ex = co_await asio::this_coro::executor;
  async::Alarm recheck(clock, ex, recheck_at);
  for (;;) {
    auto cancelled = async::checked_branch<StreamWakeup::Cancelled>(
        [] { return StreamWakeup::Cancelled{}; }, token.readiness());
    auto timer = async::checked_branch<StreamWakeup::RecheckAgents>(
        [] { return StreamWakeup::RecheckAgents{}; }, recheck.readiness());
    auto event = stream.next_branch();
    auto won = co_await async::select(std::move(cancelled), std::move(timer), std::move(event));
    auto woke = std::visit(
        overloaded{[](StreamWakeup::Cancelled c) -> std::optional<StreamWakeup> { return c; },
                   [&](StreamWakeup::RecheckAgents r) -> std::optional<StreamWakeup> {
                     // Quiet until the recheck: a skipped large event's room
                     // goes too.
                     stream.trim();
                     return r;
                   },
                   [](std::optional<StreamWakeup>&& w) { return std::move(w); }},
        std::move(won));
    if (woke) co_return std::move(*woke);
  }
}

}  // namespace tessild::api::stream
