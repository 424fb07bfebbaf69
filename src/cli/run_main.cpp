#include "cli/run_main.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "cli/command_line.hpp"
#include "cli/reports.hpp"
#include "cli/service_mode.hpp"
#include "cli/stdout_lines.hpp"
#include "platform/browser.hpp"
#include "platform/os_error.hpp"

namespace tessild::cli {
namespace {

int print_failure(std::string_view prefix, std::string_view text) {
  fmt::print(stderr, "{}{}\n", prefix, text);
  std::fflush(stderr);
  return 1;
}

// A report that did not reach standard output is a failure: a script that
// reads it must be able to tell.
int print_report(std::string_view prefix, const std::string& report) {
  if (auto written = write_stdout(report + "\n"); !written)
    return print_failure(prefix, "could not write the report to standard output: " +
                                     platform::os_error_text(written.error()));
  return 0;
}

int open_url(const std::string& url) {
  auto opened = platform::open_in_browser(url);
  if (!opened) return print_failure("could not open browser: ", opened.error());
  return 0;
}

// Service mode's run time: max(2, hardware threads) workers, this thread one
// of them. Once the mode has its status the context is stopped, the workers
// joined and the context destroyed, so the tasks it never awaited unwind
// (killing their agents' process groups) before the process ends.
int run_service_mode(const Service& service) {
  std::optional<int> status;
  {
    boost::asio::io_context io;
    // One strand for the mode and every task it spawns: the toolkit's select
    // is not safe with its branches completing on two threads at once.
    boost::asio::co_spawn(boost::asio::make_strand(io), run_service(service),
                          [&](std::exception_ptr error, int code) {
                            if (error) {
                              try {
                                std::rethrow_exception(error);
                              } catch (const std::exception& e) {
                                print_failure("tessild service: ", e.what());
                              }
                              code = 1;
                            }
                            status = code;
                            io.stop();
                          });
    const unsigned workers = std::max(2u, std::thread::hardware_concurrency());
    std::vector<std::thread> threads;
    threads.reserve(workers - 1);
    for (unsigned i = 1; i < workers; ++i) threads.emplace_back([&io] { io.run(); });
    io.run();
    for (auto& thread : threads) thread.join();
  }
  return status.value_or(1);
}

struct Dispatch {
  int operator()(const DetectAgents&) const {
    return print_report("tessild detect-agents: ", detect_agents_report());
  }
  int operator()(const Inspect& inspect) const {
    auto report = inspect_config(inspect);
    if (!report) return print_failure("tessild inspect: ", report.error().render_detailed());
    return print_report("tessild inspect: ", *report);
  }
  int operator()(const Service& service) const { return run_service_mode(service); }
};

}  // namespace

int run_main(std::span<const char* const> argv) {
  auto parsed = parse_command_line(argv);
  if (auto* exit = std::get_if<CommandLineExit>(&parsed)) return finish_command_line(*exit);
  const Args& args = std::get<Args>(parsed);

  // The browser helper comes before any subcommand and touches nothing else.
  if (args.open_url) return open_url(*args.open_url);
  if (args.command) return std::visit(Dispatch{}, *args.command);
  return print_failure("tessild: ", "the control panel is not available in this build");
}

}  // namespace tessild::cli
