// Starts its arguments as a child through the platform layer, writes the
// child's pid to the file named first, and exits at once without cleaning
// up, as a daemon that crashes would. With --after-line first, it exits
// once the child wrote a line to its standard output (or closed it).
#include <unistd.h>

#include <fstream>
#include <string_view>

#include "platform/process.hpp"

int main(int argc, char** argv) {
  bool after_line = argc > 1 && std::string_view(argv[1]) == "--after-line";
  if (after_line) {
    --argc;
    ++argv;
  }
  if (argc < 3) return 2;
  tessild::platform::SpawnOptions options;
  options.program = argv[2];
  options.args.assign(argv + 3, argv + argc);
  auto child = tessild::platform::spawn_process(options);
  if (!child) return 3;
  std::ofstream(argv[1]) << child->pid() << "\n";
  if (after_line) {
    auto out = child->take_stdout();
    char byte = 0;
    while (byte != '\n' && ::read(out.get(), &byte, 1) == 1) {
    }
  }
  ::_exit(0);
}
