// Parsing and writing back a 1 MiB ACP-like message with our core and with
// nlohmann-json, in one run.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace {

// A session/update notification carrying many content blocks: nested
// objects, long strings with escapes and non-ASCII, integers and doubles.
const std::string& acp_message() {
  static const std::string text = [] {
    std::string s =
        R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"sess-01HZX3","update":{"sessionUpdate":"agent_message_chunk","blocks":[)";
    std::string line =
        "Il \u00e9tait une fois \"un agent\" qui lisait\tdes fichiers\\dossiers et \u00e9crivait "
        "du code; ";
    std::string long_text;
    for (int i = 0; i < 12; ++i) long_text += line;
    std::string escaped = nlohmann::json(long_text).dump();
    int i = 0;
    while (s.size() < (1u << 20) - 600) {
      if (i) s += ',';
      s +=
          R"({"type":"text","index":)" + std::to_string(i) + R"(,"score":)" +
          std::to_string(i * 0.731) + R"(,"offset":-)" + std::to_string(i * 17) +
          R"(,"annotations":{"audience":["user","assistant"],"priority":0.5,"lastModified":"2026-11-10T12:00:00Z"},"text":)" +
          escaped + R"(,"meta":{"tokens":)" + std::to_string(i * 13 % 977) +
          R"(,"final":false,"tool":null}})";
      ++i;
    }
    s += R"(]}},"id":42})";
    return s;
  }();
  return text;
}

void BM_ParseTessild(benchmark::State& state) {
  const auto& text = acp_message();
  for (auto _ : state) {
    auto v = tessild::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseTessild);

void BM_ParseNlohmann(benchmark::State& state) {
  const auto& text = acp_message();
  for (auto _ : state) {
    auto v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseNlohmann);

void BM_WriteTessild(benchmark::State& state) {
  const auto& text = acp_message();
  auto v = tessild::json::parse(text).value();
  for (auto _ : state) {
    auto out = tessild::json::to_string(v);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WriteTessild);

// The relay writes into one buffer it keeps; nlohmann's dump cannot.
void BM_WriteTessildReusedBuffer(benchmark::State& state) {
  const auto& text = acp_message();
  auto v = tessild::json::parse(text).value();
  std::string out;
  for (auto _ : state) {
    out.clear();
    tessild::json::write_value(out, v);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WriteTessildReusedBuffer);

void BM_WriteNlohmann(benchmark::State& state) {
  const auto& text = acp_message();
  auto v = nlohmann::json::parse(text);
  for (auto _ : state) {
    auto out = v.dump();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WriteNlohmann);

}  // namespace
