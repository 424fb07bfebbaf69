// Runs the update checker as the control panel would, on the real clock
// and the environment's source, until the first notice; prints it.
#include <cstdio>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "update/checker.hpp"

int main() {
  boost::asio::io_context io;
  auto checker = tessild::update::spawn_update_checker(io.get_executor(), true,
                                                       {.clock = tessild::async::real_clock()});
  if (!checker) return 3;
  int status = 4;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        auto notice = co_await checker->ready.receive();
        if (notice) {
          std::printf("ready %s %s\n", notice->version.c_str(), notice->installed_core.c_str());
          status = 0;
        }
        io.stop();
      },
      boost::asio::detached);
  io.run();
  return status;
}
