// The event stream: the SSE parser against a plain memchr line split of the
// same bytes, one large event in small chunks against one chunk, and
// envelopes from the fake service through next_stream_event against the
// envelope reader alone. Compare the pairs within one run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "api/stream.hpp"
#include "http/sse.hpp"
#include "support/fake_service.hpp"

namespace {

namespace asio = boost::asio;
using tessild::http::SseEvent;
using tessild::http::SseParser;
using tessild::test_support::Json;

std::string envelope(std::size_t size) {
  std::string head =
      R"({"event_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","schema_version":1,"event_type":"agent_trigger.new","metadata":{"source":"mentioned","bot_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","message":{"parent":{"type":"channel","id":"67e55044-10b1-426f-9247-bb680e5fe0c8"},"message_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","thread_id":null,"root_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","sender":"tessil|ada@x.io","triggered_by":null,"content":")";
  std::string tail = R"(","mentions":[],"attachments":[],"created_at":"2024-05-01T12:00:00Z"}}})";
  std::string pad =
      size > head.size() + tail.size() ? std::string(size - head.size() - tail.size(), 'p') : "";
  return head + pad + tail;
}

// 64 MiB of events of 1 KiB on the wire.
const std::string& many_events() {
  static const std::string text = [] {
    std::string e = "id: 1\ndata: " + std::string(1024 - 14, 'x') + "\n\n";
    std::string s;
    while (s.size() < (64u << 20)) s += e;
    return s;
  }();
  return text;
}

// `fresh`: a new parser (a new stream) for each pass; else one stream
// carries the text again and again.
void feed_in(benchmark::State& state, const std::string& text, std::size_t chunk,
             bool fresh = true) {
  std::size_t events = 0;
  std::size_t data = 0;
  std::optional<SseParser> parser;
  for (auto _ : state) {
    if (fresh || !parser) parser.emplace();
    for (std::size_t at = 0; at < text.size(); at += chunk) {
      (void)parser->feed(std::string_view(text).substr(at, chunk), [&](const SseEvent& e) {
        ++events;
        data += e.data.size();
      });
    }
  }
  benchmark::DoNotOptimize(events);
  benchmark::DoNotOptimize(data);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_SseParser_1KiBEvents_16KiBChunks(benchmark::State& state) {
  feed_in(state, many_events(), 16 << 10);
}
BENCHMARK(BM_SseParser_1KiBEvents_16KiBChunks)->Unit(benchmark::kMillisecond);

void BM_MemchrLineSplit_SameBytes(benchmark::State& state) {
  const std::string& text = many_events();
  std::size_t lines = 0;
  for (auto _ : state) {
    const char* p = text.data();
    const char* end = p + text.size();
    while (const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
      ++lines;
      p = static_cast<const char*>(nl) + 1;
    }
  }
  benchmark::DoNotOptimize(lines);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MemchrLineSplit_SameBytes)->Unit(benchmark::kMillisecond);

// One event of 16 MiB (scaled down from the 64 MiB limit).
const std::string& one_event() {
  static const std::string text = "data: " + std::string((16u << 20) - 8, 'x') + "\n\n";
  return text;
}

// Large events on one stream, back to back: the room of one serves the
// next, so only the first on a stream pays for fresh pages (_FirstOnAStream).
void BM_SseParser_OneEvent_1KiBChunks(benchmark::State& state) {
  feed_in(state, one_event(), 1 << 10, false);
}
BENCHMARK(BM_SseParser_OneEvent_1KiBChunks)->Unit(benchmark::kMillisecond);

void BM_SseParser_OneEvent_OneChunk(benchmark::State& state) {
  feed_in(state, one_event(), one_event().size(), false);
}
BENCHMARK(BM_SseParser_OneEvent_OneChunk)->Unit(benchmark::kMillisecond);

void BM_SseParser_OneEvent_1KiBChunks_FirstOnAStream(benchmark::State& state) {
  feed_in(state, one_event(), 1 << 10);
}
BENCHMARK(BM_SseParser_OneEvent_1KiBChunks_FirstOnAStream)->Unit(benchmark::kMillisecond);

constexpr std::size_t kEnvelopes = 20000;

void BM_ReadEnvelope_Alone(benchmark::State& state) {
  const std::string text = envelope(1024);
  for (auto _ : state) {
    for (std::size_t i = 0; i < kEnvelopes; ++i) {
      auto e = tessild::records::read_agent_trigger_envelope(text);
      benchmark::DoNotOptimize(e);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kEnvelopes));
}
BENCHMARK(BM_ReadEnvelope_Alone)->Unit(benchmark::kMillisecond);

void BM_EnvelopesFromTheFake_NextStreamEvent(benchmark::State& state) {
  using namespace tessild;
  std::string harness =
      R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","kind":"local","name":"b","owner":{"type":"user","user_id":"u"},"created_by":"a","created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-01T12:00:00Z","connected":true})";
  test_support::FakeServiceOptions options;
  options.scenario = Json{
      {"rules", Json::array({Json{{"path", "/harnesses/me"}, {"body", harness}},
                             Json{{"path", "/webhook/events/stream"}, {"action", "stream"}}})}};
  test_support::FakeService fake(test_support::FAKE_SERVICE_PROGRAM, options);
  const api::ApiClient client{fake.url(), "tok", http::Client({.clock = async::real_clock()})};
  const auto filters = api::stream::build_stream_filters({});
  const std::string data = envelope(1024);
  async::CancellationToken token;
  asio::io_context io;  // the client stays on the context of its first request
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<api::stream::TriggerStream> stream;
    bool connected = false;
    std::string failure;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto s = co_await api::stream::connect(client, filters);
          if (s)
            stream.emplace(std::move(*s));
          else
            failure = s.error().render_plain();
          connected = true;
        },
        asio::detached);
    // The open transfer keeps the context busy: run it until the step is done.
    while (!connected) {
      if (io.stopped()) io.restart();
      io.run_one();
    }
    if (!stream) {
      state.SkipWithError(failure.c_str());
      return;
    }
    fake.command({{"cmd", "stream"},
                  {"events", {Json{{"data", data}}}},
                  {"repeat", kEnvelopes},
                  {"end", "fin"}});
    state.ResumeTiming();
    std::size_t events = 0;
    bool ended = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto& clock = async::real_clock();
          for (;;) {
            auto w = co_await api::stream::next_stream_event(*stream, token, clock,
                                                             clock.now() + std::chrono::hours(1));
            if (!std::holds_alternative<api::stream::StreamWakeup::Event>(w)) break;
            ++events;
          }
          ended = true;
        },
        asio::detached);
    while (!ended) {
      if (io.stopped()) io.restart();
      io.run_one();
    }
    if (events != kEnvelopes) state.SkipWithError("events lost");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kEnvelopes));
}
BENCHMARK(BM_EnvelopesFromTheFake_NextStreamEvent)->Unit(benchmark::kMillisecond);

}  // namespace
