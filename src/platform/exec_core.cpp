#include "platform/exec_core.hpp"

#include "platform/os_error.hpp"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <vector>

extern char** environ;

namespace tessild::platform {
namespace {

constexpr int kHandedOn[] = {SIGTERM, SIGHUP, SIGQUIT, SIGINT};

// The child that signals go to; 0 while there is none.
std::atomic<pid_t> forward_to{0};
static_assert(std::atomic<pid_t>::is_always_lock_free, "read in a signal handler");

void hand_on(int signal, siginfo_t* info, void*) {
  // A terminal's Ctrl-C (sent by the kernel) has reached the child already.
  if (signal == SIGINT && info->si_code != SI_USER && info->si_code != SI_QUEUE &&
      info->si_code != SI_TKILL)
    return;
  const pid_t pid = forward_to.load();
  if (pid > 0) ::kill(pid, signal);
}

sigset_t handed_on_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kHandedOn) sigaddset(&set, s);
  return set;
}

// Holds the handed-on signals for as long as it lives.
class HeldSignals {
 public:
  HeldSignals() {
    const sigset_t set = handed_on_set();
    ::sigprocmask(SIG_BLOCK, &set, &before_);
  }
  ~HeldSignals() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;
  const sigset_t& before() const { return before_; }

 private:
  sigset_t before_;
};

}  // namespace

std::expected<pid_t, std::error_code> start_inheriting(const std::filesystem::path& program,
                                                       std::span<const std::string> args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  std::string name = program.string();
  argv.push_back(name.data());
  // posix_spawn takes char* const[] but never writes through it.
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  // Whoever started this process may have left SIGCHLD ignored, and an
  // ignored SIGCHLD survives exec: the system would then reap the child at
  // once and its status would be lost to the wait. The child inherits the
  // default as well, which its own waits need just the same.
  struct sigaction chld {};
  if (sigaction(SIGCHLD, nullptr, &chld) == 0 && chld.sa_handler == SIG_IGN) {
    std::signal(SIGCHLD, SIG_DFL);
  }

  HeldSignals held;
  struct sigaction action {};
  action.sa_sigaction = hand_on;
  // One at a time, so they are handed on in the order they were taken.
  action.sa_mask = handed_on_set();
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  for (int s : kHandedOn) sigaction(s, &action, nullptr);

  // The child starts with the signal mask this process had.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setsigmask(&attr, &held.before());
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, name.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::error_code(rc, std::system_category()));
  forward_to.store(pid);
  return pid;
}

std::expected<ExitStatus, std::error_code> wait_for_exit(pid_t pid) {
  // Waited for without reaping: until the child is reaped its id cannot be
  // taken by another process, so handing a signal on stays safe.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return std::unexpected(last_error());
  }
  {
    HeldSignals held;
    forward_to.store(0);
  }
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) != 0) {
    if (errno != EINTR) return std::unexpected(last_error());
  }
  if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED)
    return ExitStatus::signaled(info.si_status);
  return ExitStatus::exited(static_cast<std::uint32_t>(info.si_status));
}

void end_by_signal(int signal) {
  // The child has dumped its core where that was asked for; a second dump,
  // of this process, would only be noise.
  const struct rlimit no_core { 0, 0 };
  ::setrlimit(RLIMIT_CORE, &no_core);
  std::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
}

}  // namespace tessild::platform
