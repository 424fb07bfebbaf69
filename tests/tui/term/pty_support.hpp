// A pseudo-terminal pair for the tests, and a program run on its slave.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fd_read.hpp"

namespace tessild::tui::test {

struct Pty {
  int master = -1, slave = -1;
  Pty() {
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 24;
    if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) ADD_FAILURE() << "openpty";
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  }
  ~Pty() {
    close_master();
    if (slave >= 0) ::close(slave);
  }
  void close_master() {
    if (master >= 0) ::close(master);
    master = -1;
  }
  termios mode() const {
    termios t{};
    ::tcgetattr(slave, &t);
    return t;
  }
  // What the master has within `ms` of waiting for each read.
  std::string read_for(int ms) const {
    std::string out;
    for (;;) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, ms) <= 0 || !test_support::read_some(master, out)) return out;
    }
  }
  // Reads until `needle` shows (true) or nothing comes for five seconds.
  bool read_until(std::string& out, const std::string& needle) const {
    while (out.find(needle) == std::string::npos) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0 || !test_support::read_some(master, out)) return false;
    }
    return true;
  }
};

inline void expect_same_mode(const termios& a, const termios& b) {
  EXPECT_EQ(a.c_iflag, b.c_iflag);
  EXPECT_EQ(a.c_oflag, b.c_oflag);
  EXPECT_EQ(a.c_cflag, b.c_cflag);
  EXPECT_EQ(a.c_lflag, b.c_lflag);
  EXPECT_EQ(0, std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc));
  EXPECT_EQ(cfgetispeed(&a), cfgetispeed(&b));
  EXPECT_EQ(cfgetospeed(&a), cfgetospeed(&b));
}

struct Child {
  pid_t pid = -1;
  int err = -1;  // its standard error
  // Waits; the exit code, or 128 plus the signal that ended it.
  int wait() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string error_text() {
    std::string out;
    while (test_support::read_some(err, out)) {
    }
    return out;
  }
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      wait();
    }
    if (err >= 0) ::close(err);
  }
};

// Runs program with `in` as standard input, `out` as standard output and a
// pipe as standard error, TERM set to `term` (unset when empty).
inline Child spawn(const std::vector<std::string>& argv, int in, int out,
                   const char* term = "xterm-256color") {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  Child child;
  child.pid = ::fork();
  if (child.pid == 0) {
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(pipe_fds[1], 2);
    if (*term)
      ::setenv("TERM", term, 1);
    else
      ::unsetenv("TERM");
    ::unsetenv("COLORTERM");
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  child.err = pipe_fds[0];
  return child;
}

}  // namespace tessild::tui::test
