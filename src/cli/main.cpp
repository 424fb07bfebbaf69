#include <cstdio>

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::fputs("tessild: this build has no command line yet\n", stderr);
  return 1;
}
