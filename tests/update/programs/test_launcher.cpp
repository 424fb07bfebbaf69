// The program entry's first step alone: hand over to the newest installed
// core, or say that this program goes on as the core.
#include <cstdio>

#include "update/launcher.hpp"

int main(int argc, char** argv) {
  if (auto code = tessild::update::launch_newest_core(argc, argv)) return *code;
  std::puts("ran as the core");
  return 0;
}
