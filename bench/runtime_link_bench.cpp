// The runtime link against a bare Beast client, over loopback to an
// in-process Beast server with TCP_NODELAY on both ends:
// - 20,000 round trips of a 200-byte "acp" request;
// - 200,000 one-way 1 KiB messages;
// - reading a 1 MiB session/update frame against parsing its JSON.
// The link is opened as the program opens it, through link::connect from a
// coroutine on a strand. The link writes and reads every message's JSON,
// which the bare client does not; the bare client is measured a second time doing the same, so
// that the link's own cost shows apart from the JSON's.
// The last benchmark reports the ratios of the earlier ones.
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "json/reader.hpp"
#include "runtime/link.hpp"
#include "runtime/messages.hpp"
#include "runtime/websocket.hpp"

namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace tessild;

constexpr int kRoundTrips = 20'000;
constexpr int kOneWay = 200'000;
constexpr int kBurst = 64;

// Echoes every message, or, as a sink, counts them and answers once with
// a probe request when it has them all.
class Server {
 public:
  explicit Server(int sink_count = 0)
      : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        sink_count_(sink_count) {
    asio::co_spawn(io_, serve(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Server() {
    io_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::awaitable<void> serve() {
    websocket::stream<tcp::socket> ws(co_await acceptor_.async_accept(asio::use_awaitable));
    ws.next_layer().set_option(tcp::no_delay(true));
    ws.auto_fragment(false);
    ws.read_message_max(runtime::kMaxMessageBytes);
    co_await ws.async_accept(asio::use_awaitable);
    boost::beast::flat_buffer buffer;
    int seen = 0;
    for (;;) {
      auto [ec, n] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      if (sink_count_ == 0) {
        ws.text(ws.got_text());
        co_await ws.async_write(buffer.data(), asio::use_awaitable);
      } else if (++seen == sink_count_) {
        co_await ws.async_write(asio::buffer(std::string_view(R"({"type":"modelProbeRequest"})")),
                                asio::use_awaitable);
      }
      buffer.consume(buffer.size());
    }
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  int sink_count_;
  std::thread thread_;
};

asio::awaitable<runtime::PlainWebSocket> connect(std::uint16_t port) {
  tcp::socket socket(co_await asio::this_coro::executor);
  co_await socket.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                                asio::use_awaitable);
  socket.set_option(tcp::no_delay(true));
  runtime::PlainWebSocket ws(std::move(socket));
  runtime::configure_websocket(ws);
  co_await ws.async_handshake("127.0.0.1", "/runtime/ws", asio::use_awaitable);
  co_return ws;
}

// The link's side as the program runs it: the application on a strand,
// the link from link::connect.
asio::awaitable<runtime::RuntimeChannel> open_link(std::uint16_t port) {
  auto outcome = co_await runtime::link::connect(
      "ws://127.0.0.1:" + std::to_string(port) + "/runtime/ws", "bench-token",
      runtime::LinkOptions{.clock = async::real_clock()});
  auto* connected = std::get_if<runtime::Connected>(&outcome);
  if (!connected) throw std::runtime_error("the link did not connect: " + outcome.describe());
  co_return std::move(connected->channel);
}

template <class F>
void run(F body, bool on_strand = false) {
  asio::io_context io;
  bool done = false;
  asio::any_io_executor ex = io.get_executor();
  if (on_strand) ex = asio::make_strand(io);
  asio::co_spawn(ex, std::move(body), [&](std::exception_ptr e) {
    done = true;
    io.stop();
    if (e) std::rethrow_exception(e);
  });
  io.run();
  if (!done) throw std::runtime_error("the benchmark did not finish");
}

runtime::FromRuntimeMessage request_with(std::int64_t id, std::size_t fill) {
  json::Value::Object params;
  params.reserve(2);
  params.push_back({"sessionId", json::Value("sess_1")});
  params.push_back({"text", json::Value(std::string(fill, 'x'))});
  return runtime::Acp{agent::acp::Request{agent::acp::RequestId(id), "session/prompt",
                                          json::Value(std::move(params))}};
}

// An "acp" request whose written form is `size` bytes (ids of six digits).
runtime::FromRuntimeMessage request(std::int64_t id, std::size_t size) {
  static const std::size_t bare =
      runtime::write_from_runtime_message(request_with(100000, 0))->size();
  return request_with(id, size > bare ? size - bare : 0);
}

// Lets the other coroutines of the context run.
asio::awaitable<void> yield() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

struct Latencies {
  std::vector<double> us;
  double at(double q) {
    std::sort(us.begin(), us.end());
    return us[static_cast<std::size_t>(q * static_cast<double>(us.size() - 1))];
  }
};

double micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

struct Results {
  double bare_median = 0, bare_json_median = 0, channel_median = 0, channel_p99 = 0;
  double bare_one_way = 0, bare_json_one_way = 0, channel_one_way = 0;  // median seconds
  double read_frame = 0, parse = 0;  // median microseconds per call
} results;

void report(benchmark::State& state, Latencies& l, double& median, double* p99 = nullptr) {
  median = l.at(0.5);
  state.counters["median_us"] = median;
  state.counters["p99_us"] = l.at(0.99);
  if (p99) *p99 = l.at(0.99);
}

void BM_RoundTripBareBeast(benchmark::State& state) {
  Latencies l;
  for (auto _ : state) {
    Server server;
    const std::string text = *runtime::write_from_runtime_message(request(100000, 200));
    auto start = Clock::now();
    run([&]() -> asio::awaitable<void> {
      auto ws = co_await connect(server.port());
      ws.text(true);
      boost::beast::flat_buffer buffer;
      for (int i = 0; i < kRoundTrips; ++i) {
        auto t0 = Clock::now();
        co_await ws.async_write(asio::buffer(text), asio::use_awaitable);
        co_await ws.async_read(buffer, asio::use_awaitable);
        buffer.consume(buffer.size());
        l.us.push_back(micros(Clock::now() - t0));
      }
    });
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  report(state, l, results.bare_median);
}

// The bare client writing each request and reading each answer as the
// link does.
void BM_RoundTripBareBeastJson(benchmark::State& state) {
  Latencies l;
  for (auto _ : state) {
    Server server;
    auto start = Clock::now();
    run([&]() -> asio::awaitable<void> {
      auto ws = co_await connect(server.port());
      ws.text(true);
      boost::beast::flat_buffer buffer;
      std::string text;
      for (int i = 0; i < kRoundTrips; ++i) {
        auto message = request(100000 + i, 200);
        auto t0 = Clock::now();
        (void)runtime::write_from_runtime_message(message, text);
        co_await ws.async_write(asio::buffer(text), asio::use_awaitable);
        co_await ws.async_read(buffer, asio::use_awaitable);
        auto data = buffer.cdata();
        auto echoed = runtime::read_to_runtime_message(
            std::string_view(static_cast<const char*>(data.data()), data.size()));
        buffer.consume(buffer.size());
        l.us.push_back(micros(Clock::now() - t0));
        if (!echoed) throw std::runtime_error("the echo did not read");
      }
    });
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  report(state, l, results.bare_json_median);
}

void BM_RoundTripChannel(benchmark::State& state) {
  Latencies l;
  for (auto _ : state) {
    Server server;
    auto start = Clock::now();
    run(
        [&]() -> asio::awaitable<void> {
          auto channel = co_await open_link(server.port());
          for (int i = 0; i < kRoundTrips; ++i) {
            auto message = request(100000 + i, 200);
            auto t0 = Clock::now();
            (void)channel.outgoing.send(std::move(message));
            auto echoed = co_await channel.incoming.receive();
            l.us.push_back(micros(Clock::now() - t0));
            if (!echoed) throw std::runtime_error("the link ended");
          }
        },
        true);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  report(state, l, results.channel_median, &results.channel_p99);
}

double one_way_bare() {
  Server server(kOneWay);
  const std::string text = *runtime::write_from_runtime_message(request(100000, 1024));
  auto start = Clock::now();
  run([&]() -> asio::awaitable<void> {
    auto ws = co_await connect(server.port());
    ws.text(true);
    for (int i = 0; i < kOneWay; ++i)
      co_await ws.async_write(asio::buffer(text), asio::use_awaitable);
    boost::beast::flat_buffer buffer;
    co_await ws.async_read(buffer, asio::use_awaitable);
  });
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Made beforehand, as the bare loop's text is: making them is the
// application's work, not the link's.
std::vector<runtime::FromRuntimeMessage> one_way_messages() {
  std::vector<runtime::FromRuntimeMessage> messages;
  messages.reserve(kOneWay);
  for (int i = 0; i < kOneWay; ++i) messages.push_back(request(100000 + i, 1024));
  return messages;
}

double one_way_bare_json() {
  Server server(kOneWay);
  auto messages = one_way_messages();
  auto start = Clock::now();
  run([&]() -> asio::awaitable<void> {
    auto ws = co_await connect(server.port());
    ws.text(true);
    std::string text;
    for (auto& message : messages) {
      // Dropped once written, as the link drops what it sent.
      auto taken = std::move(message);
      (void)runtime::write_from_runtime_message(taken, text);
      co_await ws.async_write(asio::buffer(text), asio::use_awaitable);
    }
    boost::beast::flat_buffer buffer;
    co_await ws.async_read(buffer, asio::use_awaitable);
  });
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double one_way_channel() {
  Server server(kOneWay);
  auto messages = one_way_messages();
  auto start = Clock::now();
  run(
      [&]() -> asio::awaitable<void> {
        auto channel = co_await open_link(server.port());
        // In bursts, as a producer's output comes.
        for (int i = 0; i < kOneWay; ++i) {
          (void)channel.outgoing.send(std::move(messages[static_cast<std::size_t>(i)]));
          if (i % kBurst == kBurst - 1) co_await yield();
        }
        if (!co_await channel.incoming.receive()) throw std::runtime_error("the link ended");
      },
      true);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// By turns, three times each, so that the machine's drift weighs on both
// alike; the medians are compared.
void BM_OneWay(benchmark::State& state) {
  std::vector<double> bare, bare_json, channel;
  for (auto _ : state) {
    for (int round = 0; round < 3; ++round) {
      bare.push_back(one_way_bare());
      bare_json.push_back(one_way_bare_json());
      channel.push_back(one_way_channel());
    }
  }
  auto median = [](std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  results.bare_one_way = median(bare);
  results.bare_json_one_way = median(bare_json);
  results.channel_one_way = median(channel);
  state.counters["bare_per_second"] = kOneWay / results.bare_one_way;
  state.counters["bare_json_per_second"] = kOneWay / results.bare_json_one_way;
  state.counters["channel_per_second"] = kOneWay / results.channel_one_way;
}

// A tool call's output as the agent reports it: about a thousand content
// blocks of text with quotes and line breaks, 1 MiB in all.
const std::string& update_frame() {
  static const std::string frame = [] {
    std::string block = R"({"type":"content","content":{"type":"text","text":")";
    for (int i = 0; i < 20; ++i) block += R"(line \"quoted\" with some text in it, )";
    block += R"(\n"}})";
    std::string f =
        R"({"type":"acp","jsonrpc":"2.0","method":"session/update","params":{"sessionId":)"
        R"("sess_0123456789","update":{"sessionUpdate":"tool_call_update","toolCallId":"call_7",)"
        R"("status":"completed","content":[)";
    while (f.size() + block.size() < (std::size_t{1} << 20) - 8) {
      if (f.back() != '[') f += ',';
      f += block;
    }
    return f + "]}}}";
  }();
  return frame;
}

// Reading and parsing by turns, so that the machine's drift and the
// allocator's state weigh on both alike; the medians are compared.
void BM_ReadAgainstParse(benchmark::State& state) {
  const auto& frame = update_frame();
  Latencies read, parse;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto v = json::parse(frame);
    benchmark::DoNotOptimize(v);
    auto t1 = Clock::now();
    auto m = runtime::read_to_runtime_message(frame);
    benchmark::DoNotOptimize(m);
    auto t2 = Clock::now();
    if (!v || !m) state.SkipWithError("the frame did not read");
    parse.us.push_back(micros(t1 - t0));
    read.us.push_back(micros(t2 - t1));
  }
  results.parse = parse.at(0.5);
  results.read_frame = read.at(0.5);
  state.counters["parse_median_us"] = results.parse;
  state.counters["read_median_us"] = results.read_frame;
  state.SetBytesProcessed(state.iterations() * 2 * static_cast<std::int64_t>(frame.size()));
}

// Targets: round-trip median ratio at most 1.3 and channel p99 under 2 ms;
// one-way throughput at least 0.8 of the bare loop's; reading at most 1.3
// times the parse. The "same_json" figures compare with the bare client
// that writes and reads the JSON too.
void BM_Ratios(benchmark::State& state) {
  for (auto _ : state) {
  }
  state.counters["round_trip_median_ratio"] = results.channel_median / results.bare_median;
  state.counters["channel_p99_ms"] = results.channel_p99 / 1000.0;
  state.counters["one_way_throughput_share"] = results.bare_one_way / results.channel_one_way;
  state.counters["round_trip_ratio_same_json"] = results.channel_median / results.bare_json_median;
  state.counters["one_way_share_same_json"] = results.bare_json_one_way / results.channel_one_way;
  state.counters["read_over_parse"] = results.read_frame / results.parse;
}

BENCHMARK(BM_RoundTripBareBeast)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoundTripBareBeastJson)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoundTripChannel)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneWay)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAgainstParse)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Ratios)->Iterations(1);

}  // namespace
