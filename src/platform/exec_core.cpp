#include "platform/exec_core.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <vector>

extern char** environ;

namespace tessild::platform {
namespace {

void do_nothing(int) {}

}  // namespace

void ignore_interrupts() {
  struct sigaction action {};
  action.sa_handler = do_nothing;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
}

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

  pid_t pid = 0;
  int rc = posix_spawn(&pid, name.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return std::unexpected(std::error_code(rc, std::system_category()));
  return pid;
}

std::expected<int, std::error_code> wait_exit_code(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(std::error_code(errno, std::system_category()));
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace tessild::platform
