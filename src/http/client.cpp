/*
 * Sends a request and follows its redirects until there is an answer to hand back or an error.
 * Each hop sets up a transfer, wraps it in a Response, starts it and waits for the head; the
 * redirect policy then says whether to stop, go on or fail. To go on, the request itself is
 * rewritten for the next hop, so its changes carry over to all later ones. Deadlines are fixed
 * once, before the first hop, and shared by the whole chain.
 */
#include "http/client.hpp"

#include <chrono>
#include <utility>
#include <variant>

#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>

#include "base/overloaded.hpp"
#include "base/text.hpp"
#include "http/pool.hpp"
#include "http/redirect.hpp"
#include "http/transfer.hpp"

namespace tessild::http {

namespace asio = boost::asio;
using async::Clock;

namespace {

// A redirect answer's body is read before the next hop so that its
// connection can be used again; a larger one is dropped with it.
constexpr std::size_t kRedirectBodyKept = 64 * 1024;

}  // namespace

Client::Client(ClientOptions options) : pool_(std::make_shared<detail::Pool>(std::move(options))) {}

asio::awaitable<HttpResult<Response>> Client::send(Request request) const {
  pool_->bind(co_await asio::this_coro::executor);
  Clock& clock = pool_->clock();
  const auto started = clock.now();
  std::optional<Clock::time_point> deadline;
  Response::Limit limit{"did not finish within "};
  if (!request.time_limit) request.time_limit = pool_->options().default_time_limit;
  if (request.time_limit) {
    deadline = started + *request.time_limit;
    limit.length = *request.time_limit;
  }
  std::optional<Clock::time_point> head_deadline = deadline;
  Response::Limit head_limit = limit;
  // The head limit counts only when it ends strictly before the whole limit, so the error names
  // the limit that really ran out. With 30 s in all and 10 s for the head, the head gets 10 s; a
  // head limit of 40 s would be ignored.
  if (request.head_time_limit && (!deadline || started + *request.head_time_limit < *deadline)) {
    head_deadline = started + *request.head_time_limit;
    head_limit = {"got no answer within ", *request.head_time_limit};
  }
  const RedirectPolicy policy = request.redirects.value_or(pool_->options().redirects);
  // Made once, never copied: each hop's transfer shares it.
  std::shared_ptr<const std::string> body = std::move(request.shared_body);
  if (!body) body = std::make_shared<const std::string>(std::move(request.body));

  for (int followed = 0;;) {
    auto prepared = detail::set_up_transfer(request, body, pool_->options(), clock);
    if (!prepared) co_return std::unexpected(prepared.error());
    auto& [transfer, events] = *prepared;
    // The Response exists before the transfer starts, so that every way out of this loop, a
    // dropped coroutine included, stops the transfer.
    Response response(pool_, transfer, std::move(events), clock, deadline, limit);
    pool_->start(transfer);

    co_await response.wait_event(head_deadline);
    if (auto head = response.take_head(head_deadline, head_limit); !head)
      co_return std::unexpected(head.error());

    auto decision = redirect::decide(policy, followed, request.method, request.url,
                                     response.status(), response.headers().get("location"));
    // Both pointers lead into decision, which has to outlive their use below.
    redirect::Hop* hop_to = nullptr;
    const Error* error = nullptr;
    std::visit(overloaded{
                   [](redirect::Stop&) {},
                   [&](redirect::Hop& h) { hop_to = &h; },
                   [&](Error& e) { error = &e; },
               },
               decision);
    if (error) co_return std::unexpected(*error);
    if (!hop_to) co_return std::move(response);

    auto& hop = *hop_to;
    (void)co_await response.read_all(kRedirectBodyKept);
    request.method = hop.method;
    request.url = hop.url;
    if (hop.drop_body) {
      // A new empty string replaces the shared one, which is const and may still be held by the
      // earlier transfer or the caller.
      body = std::make_shared<const std::string>();
      request.headers.remove("content-type");
      request.headers.remove("content-length");
    }
    if (hop.cross_origin) {
      // The headers are erased from the request itself, so a later hop that leads back to the
      // first origin goes without them too.
      std::erase_if(request.headers.list(), [](const Header& h) {
        return h.secret || text::equals_ignoring_ascii_case(h.name, "authorization") ||
               text::equals_ignoring_ascii_case(h.name, "cookie") ||
               text::equals_ignoring_ascii_case(h.name, "proxy-authorization");
      });
    }
    ++followed;
  }
}

}  // namespace tessild::http
