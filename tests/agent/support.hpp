// Helpers for the agent tests: running a coroutine to its end, temporary
// directories, and starting the fake agent.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "fakes/process_probe.hpp"
#include "support/scoped_env.hpp"

namespace tessild::agent::testing {

inline const std::string FAKE_AGENT = TESSILD_FAKE_AGENT;
inline const std::string FAKE_NPM = TESSILD_FAKE_NPM;
inline const std::string FAKE_PARENT = TESSILD_FAKE_PARENT;

// Runs the coroutine on the context until it has finished; other work
// left on the context stays there.
template <class T>
T run(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
  std::optional<T> out;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await std::move(task)); },
      boost::asio::detached);
  while (!out) {
    if (io.stopped()) io.restart();  // an earlier run left it out of work
    io.run_one();
  }
  return std::move(*out);
}

using fakes::TempDir;

using test_support::ScopedEnv;

}  // namespace tessild::agent::testing
