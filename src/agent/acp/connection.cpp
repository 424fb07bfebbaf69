/*
 * Pairs outgoing requests with the answers that come back on another stream, by integer id. A
 * client call registers a waiter in a table shared by both ends, queues its line and suspends;
 * serve() runs a writer that moves queued lines to the sink and a reader that hands each response
 * to the waiter of its id. One mutex guards the table and the two closing flags. Whoever takes an
 * entry out of the table under that lock is the one who may answer it, so a waiter gets at most
 * one reply, sent after the lock is released.
 */
#include "agent/acp/connection.hpp"

#include <map>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/acp/message.hpp"
#include "base/async/cancel.hpp"
#include "base/async/oneshot.hpp"
#include "base/async/select.hpp"
#include "base/overloaded.hpp"

namespace tessild::agent::acp {

namespace asio = boost::asio;

using Answer = std::expected<json::Value, Error>;

namespace detail {

struct ConnectionState {
  struct Pending {
    async::OneshotSender<Answer> reply;
    // Set once the sink has taken the line. When the input ends, the reader fails just the written
    // entries and leaves the rest to the writer: with request 3 written and 4 still queued, 3
    // fails at once and 4 fails after its own put().
    bool written = false;
  };

  std::mutex mutex;
  // Counts up from 0 without reuse, so a late answer to a forgotten request cannot reach a newer
  // one.
  std::int64_t next_id = 0;
  std::map<std::int64_t, Pending> pending;
  // No answer can come any more.
  bool input_closed = false;
  bool driver_gone = false;

  // Takes the waiters that have to fail; they are released outside the lock.
  std::vector<Pending> take_if(bool (*pick)(const Pending&)) {
    std::vector<Pending> out;
    for (auto it = pending.begin(); it != pending.end();) {
      if (pick(it->second)) {
        out.push_back(std::move(it->second));
        it = pending.erase(it);
      } else {
        ++it;
      }
    }
    return out;
  }
};

}  // namespace detail

namespace {

using detail::ConnectionState;
using detail::Outgoing;

Error closed_error() {
  return Error::internal(std::string(kConnectionClosed));
}

void fail_all(std::vector<ConnectionState::Pending> waiters) {
  for (auto& w : waiters) (void)w.reply.send(std::unexpected(closed_error()));
}

// Forgets the request however its wait ends.
struct PendingGuard {
  std::shared_ptr<ConnectionState> state;
  std::int64_t id;
  ~PendingGuard() {
    // Declared before the lock so that it is destroyed after it: the sender is released with the
    // mutex free. An entry already taken by an answer or a failure is not found, and nothing
    // happens.
    std::optional<ConnectionState::Pending> gone;
    std::lock_guard lock(state->mutex);
    if (auto it = state->pending.find(id); it != state->pending.end()) {
      gone.emplace(std::move(it->second));
      state->pending.erase(it);
    }
  }
};

// Passes the agent's error on unchanged; a result that `read` refuses turns into an internal error
// naming the method.
template <class T>
std::expected<T, Error> typed_answer(std::string_view method, Answer answer,
                                     json::Read<T> (*read)(const json::Value&)) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto typed = read(*answer);
  if (!typed)
    return std::unexpected(Error::internal(
        fmt::format("could not read the answer to {}: {}", method, typed.error().what())));
  return std::move(*typed);
}

}  // namespace

asio::awaitable<Answer> ClientEnd::request(std::string method, std::optional<json::Value> params) {
  auto [reply, answer] = async::make_oneshot<Answer>();
  std::int64_t id;
  {
    std::lock_guard lock(state_->mutex);
    // Checked under the same lock that adds the entry. close() sets its flag and empties the table
    // in one locked step too, so a request is either refused here or found there.
    if (state_->driver_gone || state_->input_closed) co_return std::unexpected(closed_error());
    id = state_->next_id++;
    state_->pending.emplace(id, ConnectionState::Pending{std::move(reply), false});
  }
  // The entry exists before the line is queued, so even an immediate answer finds its waiter. From
  // here the guard removes it on every way out, including the release of the suspended coroutine.
  PendingGuard guard{state_, id};
  std::string line = write_message(Request{id, std::move(method), std::move(params)});
  if (!out_.send(Outgoing{std::move(line), id})) co_return std::unexpected(closed_error());
  auto got = co_await answer.receive();
  if (!got) co_return std::unexpected(closed_error());
  co_return std::move(*got);
}

asio::awaitable<std::expected<InitializeResponse, Error>> ClientEnd::initialize(
    InitializeRequest request) {
  auto answer = co_await this->request("initialize", to_json(request));
  co_return typed_answer("initialize", std::move(answer), &read_initialize_response);
}

asio::awaitable<std::expected<NewSessionResponse, Error>> ClientEnd::new_session(
    NewSessionRequest request) {
  auto answer = co_await this->request("session/new", to_json(request));
  co_return typed_answer("session/new", std::move(answer), &read_new_session_response);
}

TransportEnd& TransportEnd::operator=(TransportEnd&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
    queue_ = std::move(other.queue_);
  }
  return *this;
}

TransportEnd::~TransportEnd() {
  close();
}

void TransportEnd::close() {
  if (!state_) return;
  std::vector<ConnectionState::Pending> waiters;
  {
    std::lock_guard lock(state_->mutex);
    state_->driver_gone = true;
    waiters = state_->take_if([](const ConnectionState::Pending&) { return true; });
  }
  queue_.close();
  fail_all(std::move(waiters));
  state_.reset();
}

std::pair<ClientEnd, TransportEnd> make_connection() {
  auto state = std::make_shared<ConnectionState>();
  auto [tx, rx] = async::make_queue<Outgoing>();
  return {ClientEnd(state, std::move(tx)), TransportEnd(state, std::move(rx))};
}

namespace {

// Requests go out with integer ids, so a string or null id matches none. An id no longer in the
// table, from a second answer or an abandoned wait, is ignored.
void deliver(ConnectionState& state, const Response& response) {
  const auto* id = std::get_if<std::int64_t>(&response.id);
  if (!id) return;
  std::optional<ConnectionState::Pending> waiter;
  {
    std::lock_guard lock(state.mutex);
    auto it = state.pending.find(*id);
    if (it == state.pending.end()) return;
    waiter.emplace(std::move(it->second));
    state.pending.erase(it);
  }
  if (const auto* result = std::get_if<json::Value>(&response.outcome)) {
    (void)waiter->reply.send(*result);
  } else {
    (void)waiter->reply.send(std::unexpected(std::get<Error>(response.outcome)));
  }
}

}  // namespace

asio::awaitable<std::expected<void, Error>> serve(TransportEnd transport,
                                                  std::unique_ptr<OutgoingLines> outgoing,
                                                  std::unique_ptr<IncomingLines> incoming) {
  // The transport is a parameter held in the coroutine frame, so its destructor closes the
  // connection both when serve() finishes and when it is released midway.
  auto state = transport.state_;
  auto& queue = transport.queue_;
  // Answers to the agent's own requests; the reader holds the sending end.
  auto [replies_tx, replies_rx] = async::make_queue<std::string>();

  auto reader = [&](async::Sender<std::string> replies) -> asio::awaitable<void> {
    for (;;) {
      auto item = co_await incoming->next();
      if (!item) break;
      // An I/O error item is skipped like a blank line; only the end of the stream leaves the
      // loop.
      if (!*item || (*item)->empty()) continue;
      auto message = parse_message(**item);
      if (!message) continue;
      std::visit(
          overloaded{
              [&](const Request& request) {
                (void)replies.send(write_message(Response{request.id, Error::method_not_found()}));
              },
              [](const Notification&) {},
              [&](const Response& response) { deliver(*state, response); },
          },
          *message);
    }
    std::vector<ConnectionState::Pending> waiters;
    {
      std::lock_guard lock(state->mutex);
      state->input_closed = true;
      waiters = state->take_if([](const ConnectionState::Pending& p) { return p.written; });
    }
    fail_all(std::move(waiters));
    // What is queued still goes out; then the writer ends the driver, so
    // the reader waits on a token nobody cancels.
    queue.close();
    { auto gone = std::move(replies); }
    co_await async::CancellationToken().cancelled();
  };

  auto writer = [&]() -> asio::awaitable<void> {
    bool replies_open = true;
    for (;;) {
      std::optional<Outgoing> next;
      if (replies_open) {
        auto got =
            co_await async::select_biased(replies_rx.receive_branch(), queue.receive_branch());
        if (got.index() == 0) {
          auto reply = std::get<0>(std::move(got));
          if (!reply) {
            // A closed reply queue would win each later select at once, so from now on the request
            // queue is awaited alone.
            replies_open = false;
            continue;
          }
          next = Outgoing{std::move(*reply), std::nullopt};
        } else {
          next = std::get<1>(std::move(got));
          if (!next) break;
        }
      } else {
        next = co_await queue.receive();
        if (!next) break;
      }
      auto written = co_await outgoing->put(std::move(next->line));
      // Replies to the agent have no waiter, so a failed write of one is dropped and the loop goes
      // on.
      if (!next->request_id) continue;
      std::optional<ConnectionState::Pending> failed;
      std::optional<Error> error;
      {
        std::lock_guard lock(state->mutex);
        auto it = state->pending.find(*next->request_id);
        // The answer may arrive while put() is still running, or the caller may have left; then
        // there is nobody to tell.
        if (it == state->pending.end()) continue;
        if (!written) {
          error = Error::internal(written.error().what());
        } else if (state->input_closed) {
          error = closed_error();
        } else {
          it->second.written = true;
          continue;
        }
        failed.emplace(std::move(it->second));
        state->pending.erase(it);
      }
      (void)failed->reply.send(std::unexpected(std::move(*error)));
    }
  };

  // The reader ends in a wait without end, so it is the writer that finishes the select.
  co_await async::select_biased(writer(), reader(std::move(replies_tx)));
  co_return std::expected<void, Error>{};
}

}  // namespace tessild::agent::acp
