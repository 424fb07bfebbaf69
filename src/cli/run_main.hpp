// The program's entry once the launcher has decided to run this core:
// reads the command line and runs the face it chose.
#pragma once

#include <span>

namespace tessild::cli {

// The process arguments, the program name first; gives the exit status: 0
// when the face ended normally, 1 after a failure printed on standard error,
// 2 for a refused command line.
int run_main(std::span<const char* const> argv);

}  // namespace tessild::cli
