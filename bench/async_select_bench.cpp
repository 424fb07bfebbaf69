// The async toolkit's wake-ups: a round trip between two tasks over two
// queues, waiting with receive() against waiting in a select, and a select
// whose branch is ready at once. Each iteration is one round trip, so two
// wake-ups.
#include <chrono>
#include <optional>

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>

#include "base/async/clock.hpp"
#include "base/async/queue.hpp"
#include "base/async/select.hpp"
#include "base/async/task.hpp"

namespace {

namespace asio = boost::asio;
using namespace tessild;
using namespace std::chrono_literals;

enum class Wait { Receive, Select, SelectWithTimer };

// The echo side answers every ping; the driving side counts round trips.
asio::awaitable<std::optional<int>> next(Wait how, async::Receiver<int>& rx,
                                         async::Receiver<int>& idle) {
  switch (how) {
    case Wait::Receive:
      co_return co_await rx.receive();
    case Wait::Select: {
      auto got = co_await async::select(rx.receive_branch(), idle.receive_branch());
      if (got.index() == 0) co_return std::get<0>(std::move(got));
      co_return std::nullopt;
    }
    default: {
      auto timer = async::real_clock().sleep_for(1h);
      auto got =
          co_await async::select(rx.receive_branch(), idle.receive_branch(), std::move(timer));
      if (got.index() == 0) co_return std::get<0>(std::move(got));
      co_return std::nullopt;
    }
  }
}

void round_trips(benchmark::State& state, Wait how) {
  asio::io_context io;
  auto [ping_tx, ping_rx] = async::make_queue<int>();
  auto [pong_tx, pong_rx] = async::make_queue<int>();
  auto [idle_tx, idle_rx] = async::make_queue<int>();
  auto [idle2_tx, idle2_rx] = async::make_queue<int>();
  auto echo = async::spawn(io.get_executor(), [&]() -> asio::awaitable<void> {
    while (auto n = co_await next(how, ping_rx, idle_rx)) pong_tx.send(*n);
  });
  std::int64_t trips = 0;
  auto driver = async::spawn(io.get_executor(), [&]() -> asio::awaitable<void> {
    for (auto _ : state) {
      ping_tx.send(1);
      co_await next(how, pong_rx, idle2_rx);
      ++trips;
    }
    ping_rx.close();
  });
  io.run_for(60s);
  state.SetItemsProcessed(trips);
}

void BM_RoundTripReceive(benchmark::State& state) {
  round_trips(state, Wait::Receive);
}
BENCHMARK(BM_RoundTripReceive);

void BM_RoundTripSelect(benchmark::State& state) {
  round_trips(state, Wait::Select);
}
BENCHMARK(BM_RoundTripSelect);

void BM_RoundTripSelectWithTimer(benchmark::State& state) {
  round_trips(state, Wait::SelectWithTimer);
}
BENCHMARK(BM_RoundTripSelectWithTimer);

// A select whose first branch holds a value already.
void BM_SelectReady(benchmark::State& state) {
  asio::io_context io;
  auto [tx, rx] = async::make_queue<int>();
  auto [idle_tx, idle_rx] = async::make_queue<int>();
  auto task = async::spawn(io.get_executor(), [&]() -> asio::awaitable<void> {
    for (auto _ : state) {
      tx.send(1);
      auto got = co_await async::select(rx.receive_branch(), idle_rx.receive_branch());
      benchmark::DoNotOptimize(got);
    }
  });
  io.run_for(60s);
}
BENCHMARK(BM_SelectReady);

}  // namespace
