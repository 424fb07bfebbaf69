#include "cli/run_time.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "base/report.hpp"

namespace tessild::cli {

int run_on_io_threads(const std::function<boost::asio::awaitable<int>()>& flow,
                      std::string_view prefix) {
  const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
  std::optional<int> status;
  {
    boost::asio::io_context io(static_cast<int>(threads));
    // One strand for the flow and what it spawns without a strand of its
    // own: the toolkit's select is not safe with its branches completing on
    // two threads at once.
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
                            io.stop();
                          });
    std::vector<std::thread> workers;
    workers.reserve(threads - 1);
    for (unsigned i = 1; i < threads; ++i) workers.emplace_back([&io] { io.run(); });
    io.run();
    for (auto& worker : workers) worker.join();
  }
  return status.value_or(1);
}

}  // namespace tessild::cli
