// One io_context for a whole benchmark program, and running one coroutine
// on it to its end.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace tessild::bench {

inline boost::asio::io_context& io() {
  static boost::asio::io_context context;
  return context;
}

template <class Op>
void run_once(Op op) {
  bool done = false;
  boost::asio::co_spawn(
      io(),
      [&]() -> boost::asio::awaitable<void> {
        co_await op();
        done = true;
      },
      boost::asio::detached);
  while (!done) {
    io().restart();
    io().run_one();
  }
}

}  // namespace tessild::bench
