#include "cli/run_main.hpp"
#include "update/launcher.hpp"

int main(int argc, char** argv) {
  if (auto core_status = tessild::update::launch_newest_core(argc, argv)) return *core_status;
  return tessild::cli::run_main({argv, static_cast<std::size_t>(argc)});
}
