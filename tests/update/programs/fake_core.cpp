// A stand-in for an installed core: prints where it runs from and its
// arguments, then exits with FAKE_CORE_STATUS. With FAKE_CORE_WAIT it first
// prints "ready" and waits for SIGINT: "handled" catches it and exits with
// the status, "default" leaves SIGINT to kill it.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

volatile std::sig_atomic_t interrupted = 0;
void on_interrupt(int) {
  interrupted = 1;
}

void wait_for_interrupt(bool handled) {
  sigset_t blocked, unblocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigprocmask(SIG_BLOCK, &blocked, &unblocked);
  if (handled) std::signal(SIGINT, on_interrupt);
  // A test that loses track of this process must not hang.
  alarm(10);
  std::puts("ready");
  std::fflush(stdout);
  sigdelset(&unblocked, SIGINT);
  while (!interrupted) sigsuspend(&unblocked);
  std::puts("core interrupted");
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("core %s\n", std::filesystem::read_symlink("/proc/self/exe").c_str());
  for (int i = 1; i < argc; ++i) std::printf("arg[%s]\n", argv[i]);
  if (const char* wait = std::getenv("FAKE_CORE_WAIT")) {
    wait_for_interrupt(std::strcmp(wait, "handled") == 0);
  }
  const char* status = std::getenv("FAKE_CORE_STATUS");
  return status ? std::atoi(status) : 0;
}
