/*
 * Runs a program as a child process and collects its output and exit status, with small helpers
 * that prepare files for it. The run sets up pipes, describes the child's descriptors as spawn
 * actions, spawns it, then drains both output pipes together so that neither can fill up and stall
 * the child. Reaping comes last, after the pipes end or the time bound expires.
 */
#include "cli/support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "support/fd_read.hpp"

namespace tessild::cli::test {
namespace {

using test_support::read_some;

}  // namespace

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

void write_program(const std::filesystem::path& path, std::string_view content) {
  write_file(path, content);
  ::chmod(path.c_str(), 0755);
}

Finished run(const std::filesystem::path& program, const std::vector<std::string>& args,
             const RunOptions& options) {
  int out[2], err[2];
  // Close-on-exec keeps the raw pipe ends out of the child; the dup2 copies made below lose that
  // flag and survive.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (options.stdout_closed) {
    ::close(out[0]);
    out[0] = -1;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.stdin_closed)
    posix_spawn_file_actions_addclose(&actions, STDIN_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (options.stdout_file)
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.stdout_file->c_str(),
                                     O_WRONLY, 0);
  else
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // Actions run in order, so a relative stdout_file opens from the caller's directory, while a
  // relative program path resolves in working_dir.
  if (options.working_dir)
    posix_spawn_file_actions_addchdir_np(&actions, options.working_dir->c_str());
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);

  std::string name = program.string();
  std::vector<std::string> args_copy = args;
  // These pointers refer into name and args_copy, which must stay alive and unchanged until the
  // spawn.
  std::vector<char*> argv{name.data()};
  for (auto& a : args_copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_copy = options.env;
  std::vector<char*> envp;
  for (auto& e : env_copy) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, name.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) throw std::runtime_error("posix_spawn " + name);

  Finished result;
  bool out_open = out[0] >= 0, err_open = true;
  const auto deadline = std::chrono::steady_clock::now() + options.time_bound;
  while (out_open || err_open) {
    // poll skips a negative descriptor and leaves its revents zero, so a finished pipe is ignored.
    pollfd fds[2] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}};
    int wait_ms = -1;
    if (options.time_bound.count() > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // Clamped because a negative timeout would make poll wait forever: 30 ms past the deadline
      // gives 0, not -30.
      wait_ms = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
    }
    int ready = ::poll(fds, 2, wait_ms);
    if (ready == 0) {
      result.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    if (ready < 0) continue;
    // Any event triggers a read, since a hangup can arrive without POLLIN.
    if (fds[0].revents) out_open = read_some(out[0], result.out);
    if (fds[1].revents) err_open = read_some(err[0], result.err);
  }
  if (out[0] >= 0) ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed at the time bound by SIGKILL (9) reports 137.
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::filesystem::path tessild_program() {
  return TESSILD_PROGRAM;
}

}  // namespace tessild::cli::test
