// Helpers for the ACP tests: coroutines without a result run to their end,
// and assertions that leave a coroutine.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "base/async/clock.hpp"
#include "support/processes.hpp"

namespace tessild::agent::testing {

inline const std::string FAKE_ACP_AGENT = TESSILD_FAKE_ACP_AGENT;

using test_support::process_alive;
using test_support::read_pid_file;

// Runs the test body on the context until it has finished.
inline void run_body(boost::asio::io_context& io, boost::asio::awaitable<void> body,
                     async::ManualClock* clock = nullptr) {
  bool done = false;
  std::exception_ptr failure;
  boost::asio::co_spawn(io, std::move(body), [&](std::exception_ptr e) {
    failure = e;
    done = true;
  });
  while (!done) {
    if (clock) {
      io.restart();
      if (!clock->run(io, std::chrono::seconds(30)) && !done) break;
    } else {
      io.run_one();
    }
  }
  if (failure) std::rethrow_exception(failure);
  EXPECT_TRUE(done) << "the test body did not finish";
}

}  // namespace tessild::agent::testing

// ASSERT_* for coroutines.
#define CO_ASSERT_TRUE(cond)            \
  do {                                  \
    bool ok_ = static_cast<bool>(cond); \
    EXPECT_TRUE(ok_) << #cond;          \
    if (!ok_) co_return;                \
  } while (0)
#define CO_ASSERT_FALSE(cond) CO_ASSERT_TRUE(!(cond))
