// The program entry's first step alone: hand over to the newest installed
// core, or say that this program goes on as the core.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "update/launcher.hpp"

int main(int argc, char** argv) {
  // As if started by a parent that ignores SIGCHLD: an ignored disposition
  // survives exec, so setting it first thing here is the same.
  if (std::getenv("TEST_LAUNCHER_IGNORE_SIGCHLD")) std::signal(SIGCHLD, SIG_IGN);
  if (auto code = tessild::update::launch_newest_core(argc, argv)) return *code;
  std::puts("ran as the core");
  return 0;
}
