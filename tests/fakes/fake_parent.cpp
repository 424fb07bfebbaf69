// Starts its arguments as a child through the platform layer, writes the
// child's pid to the file named first, and exits at once without cleaning
// up, as a daemon that crashes would.
#include <unistd.h>

#include <fstream>

#include "platform/process.hpp"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  tessild::platform::SpawnOptions options;
  options.program = argv[2];
  options.args.assign(argv + 3, argv + argc);
  auto child = tessild::platform::spawn_process(options);
  if (!child) return 3;
  std::ofstream(argv[1]) << child->pid() << "\n";
  ::_exit(0);
}
