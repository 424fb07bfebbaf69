// Parsing and writing back a 1 MiB ACP-like message with our core and with
// nlohmann-json, and relaying ACP lines one at a time (parse, write back)
// with our core and with Boost.JSON, in one run.
#include <benchmark/benchmark.h>

#include <boost/json/src.hpp>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "agent/acp/message.hpp"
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

// Agent output as it crosses the bridge: session/update notifications of
// 600 to 800 bytes, mostly English prose and code with a line feed every
// few words, now and then a quote or a tab, and a non-ASCII word about
// every 150 bytes.
const std::vector<std::string>& acp_lines() {
  static const std::vector<std::string> lines = [] {
    const std::string words[] = {
        "the",   "agent", "reads",    "the",      "files",     "and",    "writes", "code",
        "for",   "each",  "function", "it",       "finds",     "in",     "src",    "then",
        "runs",  "tests", "return",   "value;\n", "if",        "(x)",    "{\n",    "}\n",
        "const", "auto",  "\"name\"", "\tstep",   "caf\u00e9", "result", "ok",     "done"};
    std::vector<std::string> out;
    for (std::size_t i = 0; i < 256; ++i) {
      std::string text;
      const std::size_t want = 480 + (i * 37) % 200;
      std::mt19937 rng(static_cast<unsigned>(i));
      while (text.size() < want) {
        if (!text.empty()) text += ' ';
        text += words[rng() % std::size(words)];
      }
      std::string line =
          R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"sess-01HZX3K9Q2",)"
          R"("update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":)" +
          nlohmann::json(text).dump() + R"(,"annotations":{"priority":)" + std::to_string(i % 5) +
          R"(}},"seq":)" + std::to_string(i * 131) + R"(}}})";
      out.push_back(std::move(line));
    }
    return out;
  }();
  return lines;
}

constexpr std::size_t kRelayBytes = std::size_t{16} << 20;

template <class Relay>
void relay_lines(benchmark::State& state, Relay&& relay) {
  const auto& lines = acp_lines();
  std::string out;
  for (const auto& line : lines) {
    out.clear();
    relay(line, out);
    if (out != line) {
      state.SkipWithError("the relayed line differs from the input");
      return;
    }
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (std::size_t done = 0, i = 0; done < kRelayBytes; ++i) {
      const auto& line = lines[i % lines.size()];
      out.clear();
      relay(line, out);
      benchmark::DoNotOptimize(out.data());
      done += line.size();
    }
    bytes += kRelayBytes;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_RelayLines_Tessild(benchmark::State& state) {
  relay_lines(state, [](const std::string& line, std::string& out) {
    auto v = tessild::json::parse(line);
    tessild::json::write_value(out, *v);
  });
}
BENCHMARK(BM_RelayLines_Tessild);

// The agent line relay's own path: the JSON-RPC message and back.
void BM_RelayLines_TessildAcpMessage(benchmark::State& state) {
  relay_lines(state, [](const std::string& line, std::string& out) {
    auto m = tessild::agent::acp::parse_message(line);
    tessild::json::Writer w(out);
    w.begin_object();
    tessild::agent::acp::write_message_members(w, *m);
    w.end_object();
  });
}
BENCHMARK(BM_RelayLines_TessildAcpMessage);

void BM_RelayLines_BoostJson(benchmark::State& state) {
  relay_lines(state, [](const std::string& line, std::string& out) {
    boost::json::value v = boost::json::parse(line);
    out = boost::json::serialize(v);
  });
}
BENCHMARK(BM_RelayLines_BoostJson);

// Boost.JSON at its fastest: one parser kept, each line in a monotonic
// arena, serialised into the kept buffer.
void BM_RelayLines_BoostJsonKeptParser(benchmark::State& state) {
  boost::json::parser parser;
  unsigned char arena[4096];
  relay_lines(state, [&](const std::string& line, std::string& out) {
    boost::json::monotonic_resource mr(arena, sizeof arena);
    parser.reset(&mr);
    parser.write(line);
    boost::json::value v = parser.release();
    boost::json::serializer sr;
    sr.reset(&v);
    char buf[4096];
    while (!sr.done()) out.append(sr.read(buf));
  });
}
BENCHMARK(BM_RelayLines_BoostJsonKeptParser);

}  // namespace
