// Runs its arguments as on a system without child subreapers (see
// no_subreapers.hpp).
#include <unistd.h>

#include "no_subreapers.hpp"

int main(int argc, char** argv) {
  if (argc < 2 || !tessild::fakes::deny_subreapers()) return 125;
  ::execv(argv[1], argv + 1);
  return 126;
}
