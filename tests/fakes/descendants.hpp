// Descendants the fake agents leave behind: a child in the fake's group, one
// in a session of its own, or a daemon by a double fork. Each writes its pid
// to a file and sleeps a minute; the fake goes on only once the file is
// written (and the group or session left, or ending the group could still
// take it along).
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fake_io.hpp"

namespace fakes {

// Written aside and renamed into place: a process killed while it writes
// leaves no empty pid file, which a reader would take for pid 0.
inline void write_pid(const char* file, pid_t pid) {
  std::string path(file);
  const auto slash = path.rfind('/');
  std::string part = path;
  part.insert(slash == std::string::npos ? 0 : slash + 1, ".part-");
  FILE* f = std::fopen(part.c_str(), "w");
  if (!f) std::exit(4);
  std::fprintf(f, "%d\n", pid);
  if (std::fclose(f) != 0 || std::rename(part.c_str(), file) != 0) std::exit(4);
}

enum class Descendant { InGroup, OwnSession, Daemon };

// `pid_file` is called in the descendant, so it may name the file after it.
// Only the daemon lets go of the standard streams (for the null device).
template <class PidFile>
void start_descendant(Descendant kind, PidFile pid_file) {
  int ready[2];
  if (::pipe(ready) != 0) std::exit(6);
  pid_t first = ::fork();
  if (first == 0) {
    ::close(ready[0]);
    if (kind != Descendant::InGroup) ::setsid();
    if (kind == Descendant::Daemon) {
      if (::fork() != 0) ::_exit(0);
      int null_fd = ::open("/dev/null", O_RDWR);
      for (int fd = 0; fd < 3; ++fd) ::dup2(null_fd, fd);
    }
    write_pid(std::string(pid_file()).c_str(), ::getpid());
    write_all(ready[1], "1");
    ::close(ready[1]);
    ::sleep(60);
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte;
  (void)::read(ready[0], &byte, 1);
  ::close(ready[0]);
  if (kind == Descendant::Daemon) ::waitpid(first, nullptr, 0);
}

}  // namespace fakes
