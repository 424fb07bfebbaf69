#include "cli/run_main.hpp"
#include "platform/memory.hpp"
#include "platform/process.hpp"
#include "update/launcher.hpp"

int main(int argc, char** argv) {
  // First of all: a descriptor made while 0, 1 or 2 is closed would take its
  // number, and the program would read or write it as a standard stream.
  tessild::platform::open_missing_standard_streams();
  if (auto core_status = tessild::update::launch_newest_core(argc, argv)) return *core_status;
  // Before any child is started: a closed pipe is an error, not our end, and
  // an inherited ignored SIGCHLD must not take our children's statuses.
  tessild::platform::ignore_sigpipe();
  // An update's archive read before serving starts must give its growing
  // buffers back as serving's large events do.
  tessild::platform::map_large_blocks(tessild::platform::kLargeBlockBytes);
  return tessild::cli::run_main({argv, static_cast<std::size_t>(argc)});
}
