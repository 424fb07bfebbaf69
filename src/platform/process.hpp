// Child processes that cannot outlive their owner.
//
// A child starts as the leader of a new process group, with a parent-death
// signal, its standard streams piped (or on the null device) and every other
// descriptor closed at exec. Between us and it stands a guard, a child
// subreaper of ours that copies no byte of the streams: on kill_all, once
// the handle is released, or once this process ends by any means (SIGKILL
// and crashes too), it kills every process descended from the child,
// whatever group or session it moved to. Where the system has no subreapers
// (see descendant_guard_unavailable) there is no guard, and these kill the
// group alone. The leader stays unreaped (a zombie) until the release, so
// the group id cannot be reused by an unrelated process while we may still
// signal it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace tessild::platform {

// An owned file descriptor, closed on release.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// A close-on-exec duplicate above the standard streams; invalid when `fd` is
// invalid or the system refuses.
UniqueFd duplicate_fd(int fd);

// How a child ended.
struct ExitStatus {
  enum class Kind : std::uint8_t { Exited, Signaled };
  Kind kind = Kind::Exited;
  // The exit code, or the number of the signal.
  std::uint32_t value = 0;

  static ExitStatus exited(std::uint32_t code) { return {Kind::Exited, code}; }
  static ExitStatus signaled(int signal) {
    return {Kind::Signaled, static_cast<std::uint32_t>(signal)};
  }
  bool success() const { return kind == Kind::Exited && value == 0; }
  // "exit code: 2", "exit code: 0xc0000005" for codes with the high bit set,
  // "signal: 15 (SIGTERM)" for a death by signal.
  std::string text() const;
  bool operator==(const ExitStatus&) const = default;
};

enum class Stdio : std::uint8_t { Pipe, Null };

struct SpawnOptions {
  // A path; a relative one is taken from this process's working directory.
  // A bare name is refused: PATH lookup is the caller's (see path_lookup).
  std::filesystem::path program;
  std::vector<std::string> args;  // after the program name
  std::optional<std::filesystem::path> working_dir;
  // Set on top of this process's environment, replacing same-named ones.
  std::map<std::string, std::string> env;
  Stdio stdin_mode = Stdio::Pipe;
  Stdio stdout_mode = Stdio::Pipe;
  Stdio stderr_mode = Stdio::Pipe;
  // A session of its own, without the parent-death signal or a guard.
  // Releasing the handle kills its whole process group while the leader
  // runs or once it failed; once it exited 0, what it forked to outlive it
  // (a clipboard's selection server) lives on.
  bool own_session = false;
};

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills every descendant (the group alone without a guard) and reaps the
  // leader.
  ~ChildProcess();

  bool valid() const { return pid_ > 0; }
  // The program's, not its guard's.
  pid_t pid() const { return pid_; }

  // The parent's ends of the piped streams; take them to own them.
  UniqueFd take_stdin() { return std::move(stdin_); }
  UniqueFd take_stdout() { return std::move(stdout_); }
  UniqueFd take_stderr() { return std::move(stderr_); }

  // Becomes readable once the leader has ended; -1 when the system has no
  // process descriptors, in which case callers poll try_wait.
  int exit_fd() const { return exit_fd_.get(); }

  // Kills the child and every descendant, as a kill-on-close job's
  // termination does (without a guard: every process of the group). Does not
  // wait. Failures are ignored; a leader that ended through it reports exit
  // code 1.
  void kill_all();

  // The exit status once the leader has ended, without reaping it.
  std::expected<std::optional<ExitStatus>, std::error_code> try_wait();
  // Blocks until the leader has ended; does not reap it either.
  std::expected<ExitStatus, std::error_code> wait();

 private:
  friend class ProcessSpawn;
  void release();
  bool ended_well();
  ExitStatus adjust(ExitStatus status) const;
  std::expected<std::optional<ExitStatus>, std::error_code> read_guard_status();

  pid_t pid_ = -1;
  pid_t guard_ = -1;
  // Its end tells the guard to end everything.
  UniqueFd control_;
  // The guard's status pipe, or the leader's process descriptor.
  UniqueFd exit_fd_;
  UniqueFd stdin_;
  UniqueFd stdout_;
  UniqueFd stderr_;
  std::optional<ExitStatus> status_;
  bool killed_ = false;
  bool own_session_ = false;
};

// The error of try_wait and wait when the child's guard ended without a
// word of the child's end (something outside killed it): "the guard
// process ended (signal: 9 (SIGKILL))", or without the status when the
// system could not give it.
std::error_code guard_ended_error(std::optional<ExitStatus> guard_status);
// Whether the error is one of guard_ended_error's, and the guard's status
// it holds.
bool is_guard_ended(const std::error_code& error);
std::optional<ExitStatus> guard_ended_status(const std::error_code& error);

// Why this system cannot give children a guard (no child subreapers, no
// list of a process's children); nothing when it can. Worth a warning at
// start: without a guard, what leaves the child's group outlives us.
const std::optional<std::string>& descendant_guard_unavailable();

// Starts a child. The error is that of the start itself (no such file, no
// permission, a bad working directory), as reported from inside the child.
std::expected<ChildProcess, std::error_code> spawn_process(const SpawnOptions& options);

// Starts a program that nothing of ours waits for or ends: by a double
// fork, in a session of its own, with its standard streams on the null
// device, our working directory and environment, and no parent-death
// signal. The error is that of the start (as reported from the new
// process). `program` must contain a '/'.
std::expected<void, std::error_code> start_detached(const std::filesystem::path& program,
                                                    const std::vector<std::string>& args);

// This process's id.
pid_t current_pid();

// Makes a write to a closed pipe an EPIPE error instead of the end of this
// process, and puts back an inherited ignored SIGCHLD so our children stay
// ours to reap. Safe to call many times; spawn_process calls it.
void ignore_sigpipe();

// Opens the null device on each of descriptors 0, 1 and 2 that is not open,
// so that the first descriptor the program makes cannot become "standard
// input" by accident. Call before anything else opens a descriptor.
void open_missing_standard_streams();

}  // namespace tessild::platform
