// The guard between this process and a child it starts: a forked copy of
// this process that never execs. It is a child subreaper, starts the program
// as the leader of a new group, and ends every process descended from it,
// whatever group or session it moved to, once the read end of its control
// pipe reaches its end: when the handle is released, or when this process
// ends by any means. Internal to the process layer.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tessild::platform::guard {

// All prepared before the fork: what runs after it is async-signal-safe.
struct ExecPlan {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* cwd = nullptr;  // none: ours
  int stdio[3] = {-1, -1, -1};
  int report_fd = -1;  // gets errno when the start fails
  int max_fd = 0;
};

// Puts the streams in place and execs; in a new group with a parent-death
// signal from `parent`, or in a session of its own. Writes errno to the
// report descriptor and exits with 127 when it fails.
[[noreturn]] void exec_child(const ExecPlan& plan, pid_t parent, bool own_session);

// What the guard writes on its status pipe, each in one write.
struct Record {
  enum Kind : std::int32_t { Started = 1, Exited = 2, Signaled = 3 };
  std::int32_t kind = 0;
  // The program's pid, its exit code, or the signal that ended it.
  std::int32_t value = 0;
};

// Asks the guard to kill the program and every descendant; the guard stays
// until the control pipe ends.
inline constexpr char kKillRequest = 'k';

// Runs in the forked guard: starts the program, reports its start and its
// end on `status_fd`, and ends everything once `control_fd` ends.
[[noreturn]] void run(const ExecPlan& plan, int control_fd, int status_fd);

// Why guards cannot be had on this system; nothing when they can.
const std::optional<std::string>& unavailable();

}  // namespace tessild::platform::guard
