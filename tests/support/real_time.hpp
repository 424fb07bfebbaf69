// Running coroutines in real time beside the fake service, for the tests of
// any library that talks HTTP to it.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "support/fake_service.hpp"

namespace tessild::test_support {

inline FakeService start_fake(Json rules = Json::array(), FakeServiceOptions options = {}) {
  options.scenario = Json{{"rules", std::move(rules)}};
  return FakeService(FAKE_SERVICE_PROGRAM, std::move(options));
}

// Runs the context in real time until `done` holds; false after `limit`.
inline bool run_until(boost::asio::io_context& io, const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (io.stopped()) io.restart();
    io.run_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Runs the coroutine to its end on the context, in real time.
template <class T>
T run(boost::asio::io_context& io, boost::asio::awaitable<T> op) {
  std::optional<T> out;
  std::exception_ptr error;
  bool finished = false;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await std::move(op)); },
      [&](std::exception_ptr e) {
        error = e;
        finished = true;
      });
  if (!run_until(io, [&] { return finished; })) throw std::runtime_error("the coroutine stalled");
  if (error) std::rethrow_exception(error);
  return std::move(*out);
}

}  // namespace tessild::test_support
