// The program's libraries and nothing of its own: loaded, and libcurl set
// up as the program sets it up at start, then idle until its input ends.
// What it holds is the floor under any figure of the program's memory.
#include <curl/curl.h>
#include <unistd.h>

#include <cstdio>

int main() {
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
  std::puts("ready");
  std::fflush(stdout);
  char byte;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  curl_global_cleanup();
  return 0;
}
