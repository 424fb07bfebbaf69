/*
 * Reads the body of an answer from the events its transfer queues up, and turns a passed deadline,
 * a broken transfer or a failed decoding into an error that stays. Reading goes in two steps:
 * wait_event() sleeps until an event or the alarm is ready, then a take function pulls the event
 * without waiting and treats an empty queue as a timeout. Coded bytes are held back and decoded in
 * pieces, and these are used up before another event is taken. Every early end goes through
 * stop(), which aborts a transfer still running; error_ is set after it, so later reads repeat the
 * same failure.
 */
#include "http/response.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "base/async/select.hpp"
#include "base/text.hpp"
#include "http/body_text.hpp"
#include "http/pool.hpp"
#include "http/transfer.hpp"
#include "platform/memory.hpp"

namespace tessild::http {

namespace asio = boost::asio;
using async::Clock;

namespace {

// Room for `more` bytes: doubling while the body is small beside the
// limit, then the limit at once, so that no copy made in growing holds
// more than the limit (what is reserved and not written takes no memory).
void grow_for(std::string& body, std::size_t more, std::size_t max_bytes) {
  // read_all() has already checked that the chunk fits, so the sum stays within max_bytes and
  // cannot overflow. With a limit of 8 MiB, a full 3 MiB body would double to 6 MiB; that is past
  // half the limit, so 8 MiB is reserved at once.
  const std::size_t need = body.size() + more;
  if (need <= body.capacity()) return;
  std::size_t room = std::max(need, body.capacity() * 2);
  if (room > max_bytes / 2) room = std::max(need, max_bytes);
  // Large room is marked for huge pages before the text is copied into it:
  // a large body otherwise pays a page fault every 4 KiB.
  std::string grown;
  grown.reserve(room);
  platform::prefer_huge_pages(grown.data(), grown.capacity());
  grown.append(body);
  body = std::move(grown);
}

}  // namespace

// A larger unit is used just for exact multiples, so no size is rounded: 65536 gives "64 KiB", but
// 1536 gives "1536 bytes".
std::string size_text(std::size_t bytes) {
  constexpr std::size_t KiB = 1024, MiB = 1024 * 1024;
  if (bytes >= MiB && bytes % MiB == 0) return fmt::format("{} MiB", bytes / MiB);
  if (bytes >= KiB && bytes % KiB == 0) return fmt::format("{} KiB", bytes / KiB);
  return fmt::format("{} bytes", bytes);
}

Response::Response(std::shared_ptr<detail::Pool> pool, std::shared_ptr<detail::Transfer> transfer,
                   async::Receiver<detail::Event> events, Clock& clock,
                   std::optional<Clock::time_point> deadline, Limit limit)
    : pool_(std::move(pool)),
      transfer_(std::move(transfer)),
      events_(std::move(events)),
      clock_(&clock),
      deadline_(deadline),
      limit_(limit),
      url_(transfer_->url) {}

// The source's transfer_ is null afterwards, so its destructor aborts nothing.
Response::Response(Response&&) noexcept = default;

Response& Response::operator=(Response&& other) noexcept {
  if (this != &other) {
    // Must come first, while pool_ and transfer_ are still this object's own: once overwritten,
    // the old transfer could no longer be aborted. The ended_ it sets is replaced below.
    stop();
    pool_ = std::move(other.pool_);
    transfer_ = std::move(other.transfer_);
    events_ = std::move(other.events_);
    clock_ = other.clock_;
    deadline_ = other.deadline_;
    alarm_ = std::move(other.alarm_);
    alarm_waits_ = std::move(other.alarm_waits_);
    limit_ = other.limit_;
    status_ = other.status_;
    headers_ = std::move(other.headers_);
    url_ = std::move(other.url_);
    ended_ = other.ended_;
    error_ = std::move(other.error_);
    decoder_ = std::move(other.decoder_);
    coding_refused_ = std::move(other.coding_refused_);
    coded_ = std::move(other.coded_);
    coded_used_ = other.coded_used_;
  }
  return *this;
}

Response::~Response() {
  stop();
}

void Response::stop() {
  // A transfer that has ended is not aborted, which also makes a second call harmless.
  if (transfer_ && !ended_) pool_->abort(transfer_);
  ended_ = true;
  drop_alarm();
}

void Response::drop_alarm() {
  // The wait set was built from the alarm's readiness, so it goes before the alarm.
  alarm_waits_.reset();
  alarm_.reset();
}

std::size_t Response::buffered_bytes() const {
  return transfer_ ? transfer_->unread.load() : 0;
}

bool Response::paused() const {
  return transfer_ && transfer_->paused.load();
}

asio::awaitable<void> Response::wait_event(std::optional<Clock::time_point> deadline) {
  if (!deadline) {
    co_await events_->ready();
    co_return;
  }
  // One alarm a deadline, armed at its first wait: a request makes many.
  if (!alarm_ || alarm_->deadline() != *deadline) {
    const auto ex = co_await asio::this_coro::executor;
    drop_alarm();
    alarm_.emplace(*clock_, ex, *deadline);
    std::vector<async::Readiness> sources;
    sources.push_back(events_->readiness());
    sources.push_back(alarm_->readiness());
    alarm_waits_ = std::make_unique<async::WaitSet>(std::move(sources));
  }
  // Which source woke it is not reported; the take function that follows finds out from the queue
  // and the event's time.
  co_await alarm_waits_->until_any();
}

std::string Response::Limit::text() const {
  // Fractions of a millisecond are cut off. 2000 ms reads "2 s", while 1500 ms stays "1500 ms".
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(length).count();
  if (ms % 1000 == 0) return fmt::format("{}{} s", lead, ms / 1000);
  return fmt::format("{}{} ms", lead, ms);
}

Error Response::timed_out(const Limit& limit) {
  stop();
  error_ = Error(Error::Kind::TimedOut, fmt::format("the request to {} {}", url_, limit.text()));
  return *error_;
}

HttpResult<void> Response::take_head(std::optional<Clock::time_point> deadline,
                                     const Limit& limit) {
  auto event = events_->try_receive();
  // Call this after a wait: no event then means that the alarm fired. What counts is when the
  // event was stamped, not when it is read, so a head from before the deadline is accepted even if
  // this runs late.
  if (!event || (deadline && event->at >= *deadline)) return std::unexpected(timed_out(limit));
  if (auto* head = std::get_if<detail::Head>(&event->what)) {
    status_ = head->status;
    headers_ = std::move(head->headers);
    // These answers carry no body, so a coding they name is ignored.
    const bool bodiless = transfer_->head_request || status_ == 204 || status_ == 304;
    auto decoder =
        ContentDecoder::for_encoding(bodiless ? std::nullopt : headers_.get("content-encoding"));
    if (decoder)
      decoder_.emplace(std::move(*decoder));
    else
      coding_refused_ = decoder.error().what();  // an error only if a body comes
    // The head's own limit is over; the body's is armed at its first wait.
    if (alarm_ && deadline_ != deadline) drop_alarm();
    return {};
  }
  ended_ = true;
  auto* end = std::get_if<detail::End>(&event->what);
  error_ = end && end->error ? *end->error
                             : Error(Error::Kind::Transfer,
                                     fmt::format("could not read the answer from {}", url_));
  return std::unexpected(*error_);
}

bool Response::holds_coded() const {
  // Output can still be due from the decoder after all of coded_ was consumed, so both are asked.
  return coded_used_ < coded_.size() || (decoder_ && decoder_->pending());
}

std::unexpected<Error> Response::decode_failed(std::string_view why) {
  stop();
  error_ =
      Error(Error::Kind::Decode, fmt::format("could not decode the answer from {}: {}", url_, why));
  return std::unexpected(*error_);
}

Chunk Response::decode_piece() {
  std::string piece;
  // One call yields at most kDecodedPieceBytes, so a small input that expands to 1 MiB takes at
  // least four calls, with no new event between them. The piece is empty when the input gave no
  // output yet.
  auto used =
      decoder_->decode(std::string_view(coded_).substr(coded_used_), piece, kDecodedPieceBytes);
  if (!used) return decode_failed(used.error().what());
  coded_used_ += *used;
  if (coded_used_ == coded_.size()) {
    coded_.clear();
    coded_used_ = 0;
  }
  return piece;
}

Chunk Response::take_chunk() {
  if (ended_) {
    if (error_) return std::unexpected(*error_);
    return std::nullopt;
  }
  // Held bytes come before the queue, which keeps the body in order and needs no wait.
  if (holds_coded()) return decode_piece();
  auto event = events_->try_receive();
  if (!event || (deadline_ && event->at >= *deadline_)) return std::unexpected(timed_out(limit_));
  if (auto* data = std::get_if<detail::Data>(&event->what)) {
    // Resuming only at half the threshold spares a pause for every chunk.
    std::size_t left = transfer_->unread.fetch_sub(data->bytes.size()) - data->bytes.size();
    // fetch_sub() returns the count before the subtraction, hence the second one above. With a
    // threshold of 1 MiB, reading resumes at 512 KiB or less; the exchange lets one pause cause
    // one resume.
    if (left <= transfer_->pause_threshold / 2 && transfer_->paused.exchange(false))
      pool_->resume(transfer_);
    if (!decoder_) return decode_failed(coding_refused_);
    if (decoder_->identity()) return std::move(data->bytes);
    // Nothing undecoded is overwritten: holds_coded() was false above.
    coded_ = std::move(data->bytes);
    coded_used_ = 0;
    return decode_piece();
  }
  // Set before finish() is asked, so that a decoding error at the end does not abort a transfer
  // that is already over.
  ended_ = true;
  drop_alarm();
  if (auto* end = std::get_if<detail::End>(&event->what); end && end->error) {
    error_ = *end->error;
    return std::unexpected(*error_);
  }
  if (decoder_)
    if (auto end = decoder_->finish(); !end) return decode_failed(end.error().what());
  return std::nullopt;
}

asio::awaitable<Chunk> Response::next_chunk() {
  for (;;) {
    if (!ended_ && !holds_coded()) co_await wait_event(deadline_);
    auto chunk = take_chunk();
    // Errors, the end and pieces with bytes are returned; an empty piece goes round again, since
    // callers would otherwise have to tell it from the end.
    if (!chunk || !*chunk || !(*chunk)->empty()) co_return chunk;
  }
}

async::Branch<Chunk> Response::chunk_branch() {
  // The event is taken here, not during the wait, so a branch that loses leaves it queued. The
  // lambda holds `this`, which is why the response must not move meanwhile.
  auto take = [this] { return take_chunk(); };
  // No further event may come in these cases, so the branch is ready at once.
  if (ended_ || holds_coded())
    return async::checked_branch<Chunk>(take, async::Readiness{nullptr, [] { return true; }});
  // Without a limit the wait is the events' check: losing costs nothing.
  if (!deadline_) return async::checked_branch<Chunk>(take, events_->readiness());
  return {wait_event(deadline_), take};
}

asio::awaitable<HttpResult<std::string>> Response::read_all(std::size_t max_bytes) {
  auto too_large = [&] {
    stop();
    error_ = Error(Error::Kind::TooLarge,
                   fmt::format("the answer is larger than {}", size_text(max_bytes)));
    return std::unexpected(*error_);
  };
  // A declared length above the limit fails before any of the body comes.
  // An answer to HEAD, a 204 and a 304 declare a length but carry no body.
  bool bodiless = (transfer_ && transfer_->head_request) || status_ == 204 || status_ == 304;
  // With a content coding the declared length counts coded bytes, while max_bytes limits the
  // decoded ones, so it is not compared.
  if (auto length = headers_.get("content-length");
      length && !bodiless && !headers_.contains("content-encoding")) {
    std::size_t declared = 0;
    auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), declared);
    // A length that does not parse completely is ignored, and the check on each chunk still holds
    // the limit.
    if (ec == std::errc() && end == length->data() + length->size() && declared > max_bytes)
      co_return too_large();
  }
  std::string body;
  for (;;) {
    auto chunk = co_await next_chunk();
    if (!chunk) co_return std::unexpected(chunk.error());
    if (!*chunk) co_return body;
    // Subtracting cannot wrap, as the body never exceeds max_bytes, whereas a sum could with the
    // default limit. With a limit of 100 and 60 bytes read, 40 more pass and 41 fail.
    if ((*chunk)->size() > max_bytes - body.size()) co_return too_large();
    // The first chunk is moved, so a body of one chunk is not copied.
    if (body.empty()) {
      body = std::move(**chunk);
      continue;
    }
    grow_for(body, (*chunk)->size(), max_bytes);
    body += **chunk;
  }
}

asio::awaitable<std::string> Response::text() {
  auto body = co_await read_all();
  if (!body) co_return std::string();
  co_return body_text(*body, headers_.get("content-type"));
}

asio::awaitable<std::string> Response::excerpt() {
  // Enough bytes for the characters in any of the body's encodings, and
  // one more to tell whether there was more.
  const std::size_t wanted = kExcerptChars * 4 + 1;
  std::string body;
  bool more = false;
  while (!more) {
    auto chunk = co_await next_chunk();
    // What was read before the failure is dropped too.
    if (!chunk) co_return std::string();
    if (!*chunk) break;
    body += **chunk;
    more = body.size() >= wanted;
  }
  // With 500 characters, wanted is 2001: reaching it proves there is more, and 2000 bytes are
  // kept. Bytes taken here are gone for later reads.
  if (more) body.resize(wanted - 1);
  co_return shown_excerpt(body_text(body, headers_.get("content-type")), kExcerptChars, more);
}

}  // namespace tessild::http
