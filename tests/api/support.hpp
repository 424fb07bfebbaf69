// Helpers for the tests of the HTTP facility and the service clients:
// running coroutines in real time beside the fake service, and scoped
// environment variables.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "support/fake_service.hpp"

namespace tessild::api::testing {

using test_support::FakeService;
using test_support::FakeServiceOptions;
using test_support::Json;

inline FakeService start_fake(Json rules = Json::array(), FakeServiceOptions options = {}) {
  options.scenario = Json{{"rules", std::move(rules)}};
  return FakeService(test_support::FAKE_SERVICE_PROGRAM, std::move(options));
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

// Sets (or, with nothing, removes) an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = ::getenv(name_.c_str())) old_ = old;
    if (value)
      ::setenv(name_.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The header list of a logged request, as [[name, value], ...].
inline Json headers_of(const Json& request) {
  return request.at("headers");
}

}  // namespace tessild::api::testing
