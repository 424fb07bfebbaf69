#include "cli/run_main.hpp"

#include <cstdlib>
#include <string_view>

#include "cli/command_line.hpp"
#include "cli/reports.hpp"
#include "cli/run_time.hpp"
#include "cli/service_mode.hpp"
#include "cli/stdout_lines.hpp"
#include "platform/browser.hpp"
#include "platform/os_error.hpp"
#include "tui/runner.hpp"

namespace tessild::cli {
namespace {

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
  if (!opened) return print_failure("could not open browser: ", opened.error().what());
  return 0;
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
  int operator()(const Service& service) const {
    // Outlives the run time: what its teardown logs is still written.
    ServiceOutput output(service_log_colour(std::getenv("NO_COLOR")));
    return run_on_io_thread([&] { return run_service(service, output); }, "tessild service: ");
  }
};

}  // namespace

int run_main(std::span<const char* const> argv) {
  auto parsed = parse_command_line(argv);
  if (auto* exit = std::get_if<CommandLineExit>(&parsed)) return finish_command_line(*exit);
  const Args& args = std::get<Args>(parsed);

  // The browser helper comes before any subcommand and touches nothing else.
  if (args.open_url) return open_url(*args.open_url);
  if (args.command) return std::visit(Dispatch{}, *args.command);
  return run_on_io_thread([&] { return tui::run_control_panel(args.config); },
                          "tessild exited with an error: ");
}

}  // namespace tessild::cli
