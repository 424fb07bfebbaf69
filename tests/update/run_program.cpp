/*
 * Starts a child program with its output on two pipes and collects what it writes and how it
 * ended. The constructor makes the child the leader of its own process group, so a signal can go
 * to the program by pid or to the group by negated pid. read_line and finish share two buffers, so
 * finish still returns lines that were already taken. finish reaps the child and sets pid_ to -1,
 * so the signalling methods belong before it.
 */
#include "update/run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "support/fd_read.hpp"

extern char** environ;

namespace tessild::update::testing {
namespace {

void check(int rc, const char* what) {
  if (rc != 0) throw std::runtime_error(what);
}

using test_support::read_some;

}  // namespace

RunningProgram::RunningProgram(const std::filesystem::path& program,
                               const std::vector<std::string>& args,
                               const std::vector<std::string>& env, bool terminal) {
  int out[2], err[2];
  // Close-on-exec keeps these ends out of the child; the dup2 actions below give it copies without
  // the flag.
  check(pipe2(out, O_CLOEXEC), "pipe");
  check(pipe2(err, O_CLOEXEC), "pipe");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  std::string terminal_name;
  if (terminal) {
    terminal_fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal_fd_ < 0 || ::grantpt(terminal_fd_) != 0 || ::unlockpt(terminal_fd_) != 0)
      throw std::runtime_error("pseudo-terminal");
    terminal_name = ::ptsname(terminal_fd_);
    // The session is made before the file actions run, so opening the
    // terminal makes it the controlling one.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, terminal_name.c_str(), O_RDWR, 0);
  } else {
    // Group 0 means a new group numbered like the child's pid, which is what kill(-pid_) relies
    // on.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
  }

  std::string name = program.string();
  std::vector<char*> argv{name.data()};
  // posix_spawn takes mutable char pointers, so these point into local copies that must not change
  // before the call.
  std::vector<std::string> args_copy = args;
  for (auto& a : args_copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_copy = env;
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  for (auto& e : env_copy) envp.push_back(e.data());
  envp.push_back(nullptr);

  int rc = posix_spawn(&pid_, name.c_str(), &actions, &attr, argv.data(), envp.data());
  // The parent's write ends are closed here too: while one stays open, reading never reaches end
  // of file.
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  ::close(err[1]);
  out_fd_ = out[0];
  err_fd_ = err[0];
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("posix_spawn failed");
  }
}

RunningProgram::~RunningProgram() {
  // A positive pid_ means finish has not reaped the child, which would otherwise outlive this
  // object.
  if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
  if (terminal_fd_ >= 0) ::close(terminal_fd_);
}

// A blank line and the end of output both give an empty string. An unfinished last line stays in
// out_ for finish.
std::string RunningProgram::read_line() {
  for (;;) {
    auto nl = out_.find('\n');
    if (nl != std::string::npos) {
      std::string line = out_.substr(0, nl);
      seen_ += out_.substr(0, nl + 1);
      out_.erase(0, nl + 1);
      return line;
    }
    if (!read_some(out_fd_, out_)) return {};
  }
}

void RunningProgram::interrupt_group() const {
  ::kill(-pid_, SIGINT);
}

void RunningProgram::send(int signal) const {
  ::kill(pid_, signal);
}

void RunningProgram::stop() const {
  ::kill(pid_, SIGSTOP);
  // WUNTRACED makes waitpid report a stopped child; without it the call would wait for the exit.
  int status = 0;
  while (::waitpid(pid_, &status, WUNTRACED) < 0 && errno == EINTR) {
  }
}

void RunningProgram::type_interrupt() const {
  const char ctrl_c = '\x03';
  if (::write(terminal_fd_, &ctrl_c, 1) != 1) throw std::runtime_error("terminal write");
}

Finished RunningProgram::finish(int bound_ms) {
  Finished result;
  std::string err;
  bool out_open = true, err_open = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
  while (out_open || err_open) {
    // poll ignores a negative descriptor, so a stream at its end no longer wakes the loop.
    pollfd fds[2] = {{out_open ? out_fd_ : -1, POLLIN, 0}, {err_open ? err_fd_ : -1, POLLIN, 0}};
    int wait_ms = -1;
    if (bound_ms >= 0) {
      // The time left is worked out anew each round and held at 0, since a negative wait has no
      // limit: 500 ms allowed and 620 gone gives 0, not -120.
      wait_ms = static_cast<int>(std::max<std::int64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                std::chrono::steady_clock::now())
              .count(),
          0));
    }
    const int ready = ::poll(fds, 2, wait_ms);
    if (ready == 0) {
      result.timed_out = true;
      ::kill(-pid_, SIGKILL);
      break;
    }
    if (ready < 0) continue;
    if (fds[0].revents) out_open = read_some(out_fd_, out_);
    if (fds[1].revents) err_open = read_some(err_fd_, err);
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Reaped: the destructor must not signal a number the system may reuse.
  pid_ = -1;
  result.exited = WIFEXITED(status);
  // Exit status 3 gives exited true and code 3; death by SIGKILL gives false and 9.
  result.code = result.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  result.out = seen_ + out_;
  result.err = std::move(err);
  return result;
}

Finished run(const std::filesystem::path& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env) {
  return RunningProgram(program, args, env).finish();
}

}  // namespace tessild::update::testing
