// Reading a GitHub delivery whose payload object has many members, some of
// them repeated: collapsing the repeats must stay linear in the member count.
#include <benchmark/benchmark.h>

#include <string>

#include "json/reader.hpp"
#include "records/github.hpp"

namespace {

std::string delivery_text(int members) {
  std::string text = R"({"event":"push","payload":{)";
  for (int i = 0; i < members; ++i)
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // Every tenth name again at the end.
  for (int i = 0; i < members; i += 10) text += "\"k" + std::to_string(i) + "\":\"again\",";
  text += R"("last":true}})";
  return text;
}

void BM_ReadDeliveryPayload(benchmark::State& state) {
  const std::string text = delivery_text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto buffered = tessild::json::parse(text);
    state.ResumeTiming();
    auto delivery = tessild::records::read_github_delivery(std::move(*buffered));
    benchmark::DoNotOptimize(delivery);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReadDeliveryPayload)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity();

}  // namespace
