#include "cli/run_time.hpp"

#include <exception>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "base/async/blocking.hpp"
#include "base/report.hpp"
#include "platform/cpus.hpp"

namespace tessild::cli {

int run_on_io_thread(const std::function<boost::asio::awaitable<int>()>& flow,
                     std::string_view prefix) {
  async::size_blocking_pool(platform::usable_cpu_count());
  std::optional<int> status;
  {
    // The flow and everything it spawns take turns on one strand, so more
    // threads would only hand each completion to one another, a wake-up a
    // hop; measured, one thread spends less per trigger than two or eight
    // and answers no later. The hint tells the scheduler so; it still
    // takes posts from other threads.
    boost::asio::io_context io(1);
    // One strand for the flow and what it spawns without a strand of its
    // own: the toolkit's select is not safe with its branches completing on
    // two threads at once, should the context ever run on more.
    boost::asio::co_spawn(boost::asio::make_strand(io), flow(),
                          [&](std::exception_ptr error, int code) {
                            if (error) {
                              try {
                                std::rethrow_exception(error);
                              } catch (const std::exception& e) {
                                code = print_failure(prefix, e.what());
                              }
                            }
                            status = code;
                            // Safe while other threads still wake the flow's
                            // tasks: their wake-ups are over before the
                            // context can go.
                            io.stop();
                          });
    io.run();
  }
  return status.value_or(1);
}

}  // namespace tessild::cli
