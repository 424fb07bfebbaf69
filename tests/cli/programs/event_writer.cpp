// Writes service events through the service mode's output from several
// threads at once, then says "done" on standard error:
// `cli_event_writer THREADS LINES`.
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "cli/service_output.hpp"

int main(int argc, char** argv) {
  if (argc != 3) return 64;
  int threads = std::stoi(argv[1]);
  int lines = std::stoi(argv[2]);
  {
    tessild::cli::ServiceOutput output(false);
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
      writers.emplace_back([&output, t, lines] {
        for (int n = 0; n < lines; ++n) {
          // Lines far longer than a pipe's atomic write size.
          std::string message = std::to_string(t) + ":" + std::to_string(n) + ":" +
                                std::string(static_cast<std::size_t>(1 + (n * 997) % 20000), 'x');
          output.event(tessild::cli::events::Fatal{message});
        }
      });
    }
    for (auto& w : writers) w.join();
  }
  std::fputs("done\n", stderr);
  return 0;
}
