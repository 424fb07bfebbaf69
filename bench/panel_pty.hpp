// The built program on a pseudo-terminal of its own: started with forkpty,
// so that it is the session leader with the terminal as its controlling
// one, and read from the master side.
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "proc_status.hpp"
#include "support/closed_port.hpp"

namespace tessild::bench {

// An https_proxy setting at a loopback port that nothing listens on: the
// panel's update check (and any https request) ends there, not on the
// internet.
inline std::string closed_https_proxy() {
  return "https_proxy=http://127.0.0.1:" + std::to_string(test_support::closed_port());
}

class PanelPty {
 public:
  using Clock = std::chrono::steady_clock;

  // `env` is the whole environment, as "NAME=value".
  PanelPty(const std::string& program, const std::vector<std::string>& args,
           const std::vector<std::string>& env, unsigned short columns = 80,
           unsigned short rows = 24) {
    std::vector<char*> argv, envp;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    winsize size{};
    size.ws_col = columns;
    size.ws_row = rows;
    // Everything the child needs is built before the fork.
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) throw std::runtime_error("forkpty failed");
    if (pid_ == 0) {
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
  }
  ~PanelPty() {
    if (!status_) {
      ::kill(pid_, SIGKILL);
      (void)wait();
    }
    ::close(master_);
  }
  PanelPty(const PanelPty&) = delete;
  PanelPty& operator=(const PanelPty&) = delete;

  pid_t pid() const { return pid_; }
  // Everything the program wrote so far.
  const std::string& output() const { return output_; }

  // Reads until the output holds `text`; false at the end of the output or
  // after `limit`.
  bool read_until(std::string_view text, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    std::size_t from = 0;
    for (;;) {
      if (output_.find(text, from) != std::string::npos) return true;
      from = output_.size() > text.size() ? output_.size() - text.size() : 0;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0 || read_some(left) == 0) return false;
    }
  }

  // Reads until nothing came for `quiet` or the output ended; the bytes read.
  std::size_t read_until_quiet(std::chrono::milliseconds quiet) {
    std::size_t total = 0;
    while (std::size_t n = read_some(quiet)) total += n;
    return total;
  }

  // Reads until the output ends; false after `limit`.
  bool read_to_end(std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (!ended_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) return false;
      read_some(left);
    }
    return true;
  }

  // Reads for `span`; the bytes read.
  std::size_t read_for(std::chrono::milliseconds span) {
    const auto until = Clock::now() + span;
    std::size_t total = 0;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) return total;
      std::size_t n = read_some(left);
      if (n == 0 && ended_) {
        ::poll(nullptr, 0, static_cast<int>(left.count()));
        return total;
      }
      total += n;
    }
  }

  void type(std::string_view keys) {
    while (!keys.empty()) {
      ssize_t n = ::write(master_, keys.data(), keys.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      keys.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Waits for the program's end; its wait status.
  int wait() {
    if (status_) return *status_;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = status;
    return status;
  }

  // Time the process spent on a processor so far, user and system.
  std::chrono::milliseconds cpu_time() const { return proc_cpu_time(pid_); }

 private:
  // One read of at most `limit`; 0 on time-out or at the end.
  std::size_t read_some(std::chrono::milliseconds limit) {
    if (ended_) return 0;
    pollfd p{master_, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(limit.count()));
    if (ready <= 0) return 0;
    char buf[4096];
    ssize_t n = ::read(master_, buf, sizeof buf);
    // EIO once the last holder of the terminal's other side is gone.
    if (n <= 0) {
      ended_ = true;
      return 0;
    }
    output_.append(buf, static_cast<std::size_t>(n));
    return static_cast<std::size_t>(n);
  }

  pid_t pid_ = -1;
  int master_ = -1;
  std::string output_;
  bool ended_ = false;
  std::optional<int> status_;
};

}  // namespace tessild::bench
