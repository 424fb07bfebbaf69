// A stand-in for an installed core: prints where it runs from and its
// arguments, then exits with FAKE_CORE_STATUS. With FAKE_CORE_WAIT it first
// prints "ready" and waits for signals: "handled" catches SIGINT and exits
// with the status, "default" leaves SIGINT to kill it, "record" prints
// "got SIG..." for each SIGINT, SIGHUP, SIGQUIT and SIGTERM it gets and ends
// at SIGTERM: with the status, or by that signal when FAKE_CORE_ON_TERM is
// "die".
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

volatile std::sig_atomic_t interrupted = 0;
volatile std::sig_atomic_t terminated = 0;

void on_interrupt(int) {
  interrupted = 1;
}

void record(int signal) {
  const char* name = signal == SIGINT    ? "got SIGINT\n"
                     : signal == SIGHUP  ? "got SIGHUP\n"
                     : signal == SIGQUIT ? "got SIGQUIT\n"
                                         : "got SIGTERM\n";
  (void)!::write(STDOUT_FILENO, name, std::strlen(name));
  if (signal == SIGTERM) terminated = 1;
}

void wait_for_signals(const char* mode) {
  const bool recording = std::strcmp(mode, "record") == 0;
  const int watched[] = {SIGINT, SIGHUP, SIGQUIT, SIGTERM};
  sigset_t blocked, unblocked;
  sigemptyset(&blocked);
  for (int s : watched) sigaddset(&blocked, s);
  sigprocmask(SIG_BLOCK, &blocked, &unblocked);
  if (recording) {
    // One at a time: signals that come together are printed in the order
    // the system hands them over, not the other way round.
    struct sigaction action {};
    action.sa_handler = record;
    action.sa_mask = blocked;
    for (int s : watched) sigaction(s, &action, nullptr);
  } else if (std::strcmp(mode, "handled") == 0) {
    std::signal(SIGINT, on_interrupt);
  }
  // A test that loses track of this process must not hang.
  alarm(10);
  std::puts("ready");
  std::fflush(stdout);
  for (int s : watched) sigdelset(&unblocked, s);
  while (recording ? !terminated : !interrupted) sigsuspend(&unblocked);
  if (!recording) std::puts("core interrupted");
  if (recording && std::getenv("FAKE_CORE_ON_TERM") &&
      std::strcmp(std::getenv("FAKE_CORE_ON_TERM"), "die") == 0) {
    std::signal(SIGTERM, SIG_DFL);
    sigprocmask(SIG_UNBLOCK, &blocked, nullptr);
    raise(SIGTERM);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("core %s\n", std::filesystem::read_symlink("/proc/self/exe").c_str());
  for (int i = 1; i < argc; ++i) std::printf("arg[%s]\n", argv[i]);
  if (const char* wait = std::getenv("FAKE_CORE_WAIT")) wait_for_signals(wait);
  const char* status = std::getenv("FAKE_CORE_STATUS");
  return status ? std::atoi(status) : 0;
}
