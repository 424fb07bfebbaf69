/*
 * Accepts connections and runs one coroutine for each, which reads requests, logs them and answers
 * them in turn. `serve` holds the loop: `read_request` yields a request, the scenario picks an
 * answer, and `answer` or, as a proxy, `forward` writes it. Each of these returns an `After`,
 * which decides whether the loop goes on and whom the "closed" line names. Bytes read beyond one
 * request wait in a buffer shared by the whole connection.
 */
#include "server.hpp"

#include <algorithm>
#include <chrono>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>

#include <fmt/format.h>

#include "codec.hpp"
#include "event_stream.hpp"
#include "log.hpp"

namespace fake_service {

namespace http = boost::beast::http;

// The acceptor binds and listens here, on port 0 so that the system picks a free one; the port is
// thus known before the first accept. TLS is on only when both the certificate and the key are
// given.
Server::Server(asio::io_context& io, ServerOptions options, Scenario& scenario, Gateway& gateway)
    : io_(io),
      options_(std::move(options)),
      scenario_(scenario),
      gateway_(gateway),
      acceptor_(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
  if (options_.cert_file && options_.key_file) {
    tls_.emplace(asio::ssl::context::tls_server);
    tls_->use_certificate_chain_file(*options_.cert_file);
    tls_->use_private_key_file(*options_.key_file, asio::ssl::context::pem);
  }
}

void Server::start() {
  asio::co_spawn(io_, accept_loop(), asio::detached);
}

asio::awaitable<void> Server::accept_loop() {
  for (;;) {
    auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) continue;
    // An answer goes out in several writes; without this each waits for the
    // client's delayed acknowledgement.
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    int connection = ++connections_;
    emit({{"event", "connected"}, {"connection", connection}});
    asio::co_spawn(io_, serve(std::move(socket), connection), asio::detached);
  }
}

// Lists the fields as [name, value] pairs from the raw text, keeping their order, their spelling
// and any repeats. "Accept:  a/b " becomes ["Accept", "a/b"]; lines without a colon are left out.
nlohmann::ordered_json headers_json(std::string_view head) {
  nlohmann::ordered_json headers = nlohmann::ordered_json::array();
  head.remove_prefix(std::min(head.size(), head.find("\r\n") + 2));  // the request line
  auto trim = [](std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
  };
  while (!head.empty()) {
    std::string_view line = head.substr(0, head.find("\r\n"));
    // The last line has no "\r\n" after it, since read_request cut it off, so the step is held to
    // what remains.
    head.remove_prefix(std::min(head.size(), line.size() + 2));
    auto colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos) continue;
    headers.push_back(
        {std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1)))});
  }
  return headers;
}

// Reads one request, first from `pending` and then from the link. What follows the request stays
// in `pending` for the next call, so requests sent back to back are not lost. nullopt means that
// the connection ended between requests; an end within one, or a malformed request, throws.
asio::awaitable<std::optional<HttpRequest>> read_request(Link& link, std::string& pending,
                                                         std::string* head) {
  http::request_parser<http::string_body> parser;
  // 1 MiB of header and 1 GiB of body, both well above Beast's defaults, so that large test
  // requests get through.
  parser.header_limit(1 << 20);
  parser.body_limit(std::uint64_t{1} << 30);
  // Without eager a put would stop after the header and leave the body for another call.
  parser.eager(true);
  if (head) head->clear();
  for (;;) {
    if (!pending.empty()) {
      boost::system::error_code ec;
      bool had_header = parser.is_header_done();
      std::size_t used = parser.put(asio::buffer(pending), ec);
      // The header may arrive over several puts, and each adds its part. The put that finishes it
      // can take body bytes along, which is why the text is cut at the blank line below.
      if (head && !had_header) head->append(pending, 0, used);
      pending.erase(0, used);
      // need_more only says that the request is incomplete, so it leads to another read.
      if (ec && ec != http::error::need_more) throw boost::system::system_error(ec);
      if (parser.is_done()) {
        // Beast files repeated names together; the log wants them as sent.
        if (head) head->resize(std::min(head->size(), head->find("\r\n\r\n")));
        co_return parser.release();
      }
      // The parser made progress without asking for more, so it gets the rest of the buffer before
      // the link is read again.
      if (used > 0 && !ec) continue;
    }
    char buffer[64 * 1024];
    auto [ec, n] = co_await link.read_some(asio::buffer(buffer));
    if (ec) {
      if (pending.empty() && !parser.got_some()) co_return std::nullopt;
      throw boost::system::system_error(ec);
    }
    pending.append(buffer, n);
  }
}

// Runs one connection from the handshake to its "closed" line. Exceptions from reading or
// answering end only this connection: they are logged as "error", and "closed" still follows. A
// failed handshake logs "tls_failed" alone.
asio::awaitable<void> Server::serve(tcp::socket socket, int connection) {
  std::optional<Link> link;
  if (tls_) {
    asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls_);
    auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server,
                                                asio::as_tuple(asio::use_awaitable));
    if (ec) {
      emit({{"event", "tls_failed"}, {"connection", connection}, {"error", ec.message()}});
      co_return;
    }
    link.emplace(std::move(stream));
  } else {
    link.emplace(std::move(socket));
  }

  std::string pending;
  std::string head;
  std::string closed_by = "client";
  try {
    for (;;) {
      auto request = co_await read_request(*link, pending, &head);
      if (!request) break;
      // Counted over all connections, so a seq identifies a request on its own.
      int seq = ++requests_;
      std::optional<Answer> scripted;
      // Taken before the event is built, so that the time spent on formatting and on choosing a
      // rule falls after "ns". emit leaves a time that is already set.
      const std::int64_t read_at = monotonic_ns();
      nlohmann::ordered_json event = {{"event", "request"},
                                      {"connection", connection},
                                      {"seq", seq},
                                      {"method", std::string(request->method_string())},
                                      {"target", std::string(request->target())}};
      event["headers"] = headers_json(head);
      put_bytes(event, "body", request->body());
      if (!options_.proxy) {
        // A proxy never consults the scenario, so its "request" lines have no "rule"; otherwise
        // null there means that no rule matched.
        auto taken = scenario_.take(event["method"], event["target"]);
        event["rule"] =
            taken ? nlohmann::ordered_json(taken->first) : nlohmann::ordered_json(nullptr);
        if (taken) scripted = std::move(taken->second);
      }
      event["ns"] = read_at;
      emit(event);

      After after = options_.proxy ? co_await forward(*link, connection, seq, *request)
                                   : co_await answer(*link, connection, seq, *request,
                                                     event["headers"], scripted, pending);
      if (after == After::Gone) break;
      // A client that asked not to keep the connection gets its answer first, and then the server
      // closes.
      if (after == After::Close || !request->keep_alive()) {
        closed_by = "server";
        break;
      }
    }
  } catch (const std::exception& e) {
    emit({{"event", "error"}, {"connection", connection}, {"error", e.what()}});
  }
  link->close();
  emit({{"event", "closed"}, {"connection", connection}, {"by", closed_by}});
}

// Waits out the rule's delay, which applies to every action, and hands over to the code for the
// action. What is left falls through to respond.
asio::awaitable<After> Server::answer(Link& link, int connection, int seq,
                                      const HttpRequest& request,
                                      const nlohmann::ordered_json& headers,
                                      const std::optional<Answer>& scripted, std::string& pending) {
  if (!scripted) {
    Answer missing;
    missing.status = 404;
    missing.body = "no scripted answer";
    co_return co_await respond(link, connection, seq, request, missing);
  }
  const Answer& a = *scripted;
  if (a.delay_ms > 0) {
    asio::steady_timer timer(io_, std::chrono::milliseconds(a.delay_ms));
    co_await timer.async_wait(asio::use_awaitable);
  }
  // Actions dispatch here; a new kind of peer (an event stream, a WebSocket
  // gateway) adds its own action beside these.
  if (a.action == "close") co_return After::Close;
  // A websocket rule with another status, say 403, refuses the upgrade and is sent as an ordinary
  // answer. Bytes that came after the upgrade request already belong to the WebSocket, so
  // `pending` goes along.
  if (a.action == "websocket" && a.status == 101) {
    bool by_server =
        co_await gateway_.serve(link, connection, seq, request, headers, a, std::move(pending));
    co_return by_server ? After::Close : After::Gone;
  }
  if (a.action == "stream") co_return co_await serve_event_stream(link, connection, a);
  if (a.action == "hang") {
    // No answer ever: wait for the client to give up.
    char buffer[4096];
    for (;;) {
      auto [ec, n] = co_await link.read_some(asio::buffer(buffer));
      if (ec) co_return After::Gone;
    }
  }
  co_return co_await respond(link, connection, seq, request, a);
}

// Writes the answer as the rule describes it, including framing that is wrong on purpose, and logs
// how many bytes went out, header included. The result is Close when the rule asks for it or when
// the message was left incomplete.
asio::awaitable<After> Server::respond(Link& link, int connection, int seq,
                                       const HttpRequest& request, const Answer& a) {
  std::size_t written = 0;
  // A coroutine that holds only a view of its bytes, so every call has to be awaited at once,
  // while a temporary string passed to it is still alive.
  auto write = [&](std::string_view bytes) -> asio::awaitable<void> {
    co_await link.write(bytes);
    written += bytes.size();
  };
  auto answered = [&] {
    emit({{"event", "answered"}, {"connection", connection}, {"seq", seq}, {"bytes", written}});
  };

  // Raw bytes replace the status line, headers and body alike, for HEAD requests too.
  if (a.raw) {
    co_await write(*a.raw);
    answered();
    co_return a.close ? After::Close : After::Keep;
  }

  std::string body = a.encode ? compress(a.body, *a.encode) : a.body;
  auto has = [&](std::string_view name) {
    for (const auto& [n, v] : a.headers)
      if (boost::beast::iequals(n, name)) return true;
    return false;
  };
  std::string reason =
      a.reason.value_or(std::string(http::obsolete_reason(static_cast<http::status>(a.status))));
  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", a.status, reason);
  for (const auto& [name, value] : a.headers) head += fmt::format("{}: {}\r\n", name, value);
  if (a.encode && !has("content-encoding"))
    head += fmt::format("content-encoding: {}\r\n", *a.encode);
  bool chunked = a.chunks.has_value() || a.chunked;
  // A framing header given by the rule is sent as it stands and suppresses the computed one, so a
  // test can make the two disagree.
  if (chunked && !has("transfer-encoding")) head += "transfer-encoding: chunked\r\n";
  if (!chunked && !has("content-length"))
    head += fmt::format("content-length: {}\r\n", a.content_length.value_or(body.size()));
  head += "\r\n";
  co_await write(head);

  // HEAD gets the same header as another request would, but nothing after it.
  bool no_body = request.method() == http::verb::head;
  if (a.chunked && !no_body) {
    for (std::size_t at = 0; at < body.size(); at += a.piece) {
      std::string_view piece = std::string_view(body).substr(at, a.piece);
      // Sizes are in hex: a body of 40 bytes in pieces of 16 goes out as chunks "10", "10" and
      // "8". An empty body gives only the closing chunk.
      co_await write(fmt::format("{:x}\r\n{}\r\n", piece.size(), piece));
    }
    co_await write("0\r\n\r\n");
  } else if (chunked && !no_body) {
    for (std::size_t i = 0; i < a.chunks->size(); ++i) {
      const std::string& chunk = (*a.chunks)[i];
      if (a.cut && i + 1 == a.chunks->size()) {
        // The size line promises the whole chunk: for 8 bytes it says 8, 4 follow, and the
        // connection closes without a closing chunk.
        co_await write(fmt::format("{:x}\r\n", chunk.size()) + chunk.substr(0, chunk.size() / 2));
        answered();
        co_return After::Close;
      }
      co_await write(fmt::format("{:x}\r\n", chunk.size()) + chunk + "\r\n");
    }
    co_await write("0\r\n\r\n");
  } else if (!no_body) {
    // A declared length below the body's sends only that much: a whole
    // message whose body is cut; one above it leaves the client waiting.
    std::string_view sent =
        std::string_view(body).substr(0, a.content_length.value_or(body.size()));
    for (std::size_t at = 0; at < sent.size(); at += a.piece)
      co_await write(sent.substr(at, a.piece));
  }
  answered();
  // The client still waits for the bytes that were promised, so only closing can end the message.
  // The size compared is that after compression.
  bool short_body = a.content_length && *a.content_length > body.size();
  co_return a.close || short_body ? After::Close : After::Keep;
}

}  // namespace fake_service
