/*
 * Starts child processes and follows them to their end. spawn_process passes the work to the
 * single Spawner thread, where ProcessSpawn::run prepares pipes, arguments and environment, forks,
 * and learns from a report pipe whether the program started. A child without its own session runs
 * under a guard process when one is available: a control pipe carries kill requests to it and a
 * status pipe brings back the program's end. ChildProcess checks for the end without reaping, so
 * the id it signals stays reserved until release reaps it. start_detached forks twice instead and
 * returns no handle.
 */
#include "platform/process.hpp"

#include "platform/fd_io.hpp"
#include "platform/os_error.hpp"
#include "platform/process_guard.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace tessild::platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

// Closes the held descriptor before taking the new one, so the argument must not be the descriptor
// already held.
void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

// The copy is close-on-exec and numbered 3 or higher. A failed fcntl yields -1, so the result is
// then empty, as it is for a negative input.
UniqueFd duplicate_fd(int fd) {
  if (fd < 0) return UniqueFd();
  return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
}

std::string ExitStatus::text() const {
  if (kind == Kind::Signaled) {
    // sigabbrev_np returns null for a number without a name. Signal 9 reads "signal: 9 (SIGKILL)".
    const char* abbrev = ::sigabbrev_np(static_cast<int>(value));
    if (abbrev) return fmt::format("signal: {} (SIG{})", value, abbrev);
    return fmt::format("signal: {}", value);
  }
  // A code with its top bit set is easier to recognise in hexadecimal: 0xc0000005 instead of
  // 3221225477.
  if (value & 0x80000000u) return fmt::format("exit code: 0x{:x}", value);
  return fmt::format("exit code: {}", value);
}

namespace {

void reap(pid_t pid) {
  int status;
  // A signal may interrupt the wait; giving up then would leave a zombie behind.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// The parent-death signal fires when the thread that forked ends, not the
// process; so every fork happens on this one thread, which is never joined.
class Spawner {
 public:
  static Spawner& instance() {
    // It is deliberately not destroyed, because the detached thread may still be waiting on its
    // mutex and condition at exit.
    static Spawner* spawner = new Spawner;  // lives as long as the process
    return *spawner;
  }

  // Runs f on the spawner thread and blocks until its result is there; an exception from f is
  // rethrown here. Calling this from within a job would deadlock, as the only thread would wait
  // for itself.
  template <class F>
  auto call(F f) -> decltype(f()) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    {
      std::lock_guard lock(mutex_);
      // std::function needs a copyable target and packaged_task is move-only, so the job holds a
      // reference. The task lives on this frame, which result.get() holds open until the result is
      // set.
      jobs_.emplace_back([&task] { task(); });
    }
    ready_.notify_one();
    return result.get();
  }

 private:
  Spawner() {
    std::thread([this] { run(); }).detach();
  }

  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // The job runs with the mutex released, so other threads can queue work during a slow start.
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
};

// Pipe ends land at 3 or above so that placing them at 0, 1 and 2 in the
// child never overwrites another of them.
std::expected<UniqueFd, std::error_code> above_stdio(int fd) {
  UniqueFd owned(fd);
  if (fd > 2) return owned;
  // When 0, 1 or 2 was free, the kernel may hand out such a number. The duplicate goes to 3 or
  // above, and owned closes the low one on return.
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return std::unexpected(last_error());
  return UniqueFd(moved);
}

struct PipePair {
  UniqueFd read;
  UniqueFd write;
};

std::expected<PipePair, std::error_code> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(last_error());
  auto r = above_stdio(fds[0]);
  auto w = above_stdio(fds[1]);
  // Both ends are wrapped before either is checked, so a failure of one still closes the other.
  if (!r) return std::unexpected(r.error());
  if (!w) return std::unexpected(w.error());
  return PipePair{std::move(*r), std::move(*w)};
}

// Inherited variables that the overlay names are left out, so no name gets both values: with
// HOME=/root inherited and HOME=/tmp in the overlay, only HOME=/tmp is passed on.
std::vector<std::string> child_environment(const std::map<std::string, std::string>& overlay) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    // An entry without '=' gives npos here, and the whole entry is then taken as the name.
    std::string name(entry.substr(0, eq));
    if (!overlay.contains(name)) out.emplace_back(entry);
  }
  for (const auto& [name, value] : overlay) out.push_back(name + "=" + value);
  return out;
}

// The pointers refer to the strings' own storage, so the vector must stay alive and unchanged
// until exec. The closing null is the terminator execve requires.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Sends errno to the parent through the report pipe. errno is saved before write can change it,
// and _exit keeps the child from running exit handlers or flushing stdio buffers copied from the
// parent.
[[noreturn]] void child_fail(int report_fd) {
  int err = errno;
  ssize_t ignored = ::write(report_fd, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

// Async-signal-safe: runs between fork and exec.
void default_signals() {
  // Exec resets caught signals but keeps ignored ones and the signal mask. Without this the
  // program would inherit the ignored SIGPIPE that ignore_sigpipe sets.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  // The mask is cleared after the handlers are gone, so a signal blocked until now cannot run a
  // handler of the parent in the child.
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Descriptors opened elsewhere without close-on-exec (a lock file, a
// socket) must not reach the program.
void close_on_exec_above_stdio(int max_fd) {
  // Marking the descriptors instead of closing them keeps the report pipe usable if exec fails.
  // Where the call is not supported, the loop marks them one by one up to max_fd.
  if (::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < max_fd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
}

// Gives the upper bound for the fallback loop in close_on_exec_above_stdio; 65536 is used when the
// limit is infinite or cannot be read. It is read before the fork and handed to the child.
int open_file_limit() {
  rlimit files{};
  return ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
             ? static_cast<int>(files.rlim_cur)
             : 65536;
}

}  // namespace

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void guard::exec_child(const ExecPlan& plan, pid_t parent, bool own_session) {
  // Either branch makes the child a group leader, so its pid is also the group id that
  // ChildProcess signals. A child with its own session gets no parent-death signal and can
  // therefore outlive this process.
  if (own_session) {
    ::setsid();
  } else {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the parent died before the line above
  }
  default_signals();
  // dup2 clears close-on-exec on the copy, so 0, 1 and 2 survive exec. That relies on sources
  // numbered 3 or above: duplicating a descriptor onto itself would leave the flag set.
  for (int target = 0; target < 3; ++target) {
    if (::dup2(plan.stdio[target], target) < 0) child_fail(plan.report_fd);
  }
  // The directory changes before exec, which is why spawn_process makes the program path absolute
  // beforehand.
  if (plan.cwd && ::chdir(plan.cwd) != 0) child_fail(plan.report_fd);
  close_on_exec_above_stdio(plan.max_fd);
  ::execve(plan.path, plan.argv, plan.envp);
  // Reached only when execve has failed, since it does not return on success.
  child_fail(plan.report_fd);
}

class ProcessSpawn {
 public:
  static std::expected<ChildProcess, std::error_code> run(const SpawnOptions& options,
                                                          const std::filesystem::path& program);
};

std::expected<ChildProcess, std::error_code> ProcessSpawn::run(
    const SpawnOptions& options, const std::filesystem::path& program) {
  ChildProcess child;
  // Opened at most once and shared by all streams in Null mode. It stays owned here, so the
  // parent's copy closes when the function returns.
  UniqueFd null_fd;
  auto null_device = [&]() -> std::expected<int, std::error_code> {
    if (!null_fd) {
      int opened = ::open("/dev/null", O_RDWR | O_CLOEXEC);
      if (opened < 0) return std::unexpected(last_error());
      auto fd = above_stdio(opened);
      if (!fd) return std::unexpected(fd.error());
      null_fd = std::move(*fd);
    }
    return null_fd.get();
  };

  // Child ends, parent ends.
  UniqueFd child_ends[3];
  // An entry stays empty for a stream in Null mode, and the ChildProcess then holds no descriptor
  // for it.
  UniqueFd parent_ends[3];
  const Stdio modes[3] = {options.stdin_mode, options.stdout_mode, options.stderr_mode};
  int stdio[3];
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == Stdio::Null) {
      auto fd = null_device();
      if (!fd) return std::unexpected(fd.error());
      stdio[i] = *fd;
      continue;
    }
    auto p = make_pipe();
    if (!p) return std::unexpected(p.error());
    // The child reads its standard input and writes the other two, so the pipe's direction is
    // reversed for stream 0.
    if (i == 0) {
      child_ends[i] = std::move(p->read);
      parent_ends[i] = std::move(p->write);
    } else {
      child_ends[i] = std::move(p->write);
      parent_ends[i] = std::move(p->read);
    }
    stdio[i] = child_ends[i].get();
  }
  // Both ends are close-on-exec: a successful exec closes the child's write end and the parent
  // reads end-of-file, while a failure delivers an errno first.
  auto report = make_pipe();
  if (!report) return std::unexpected(report.error());

  // Everything that allocates is done before the fork. In a child forked from a multithreaded
  // process another thread's copy of the heap lock may be held forever, so allocating there could
  // hang.
  std::string path = program.string();
  std::vector<std::string> argv_strings;
  argv_strings.push_back(path);
  argv_strings.insert(argv_strings.end(), options.args.begin(), options.args.end());
  auto argv = c_strings(argv_strings);
  auto env_strings = child_environment(options.env);
  auto envp = c_strings(env_strings);
  std::string cwd = options.working_dir ? options.working_dir->string() : std::string();
  int max_fd = open_file_limit();
  pid_t parent = ::getpid();
  guard::ExecPlan plan{path.c_str(),
                       argv.data(),
                       envp.data(),
                       options.working_dir ? cwd.c_str() : nullptr,
                       {stdio[0], stdio[1], stdio[2]},
                       report->write.get(),
                       max_fd};
  // A child with its own session is not guarded, as it may leave processes behind that outlive it.
  const bool guarded = !options.own_session && !guard::unavailable();
  PipePair control, status;
  if (guarded) {
    auto c = make_pipe();
    if (!c) return std::unexpected(c.error());
    auto s = make_pipe();
    if (!s) return std::unexpected(s.error());
    // Control runs from this process to the guard, status from the guard to this process.
    control = std::move(*c);
    status = std::move(*s);
  }

  pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(last_error());
  if (pid == 0) {
    if (guarded) guard::run(plan, control.read.get(), status.write.get());
    guard::exec_child(plan, parent, options.own_session);
  }
  child.own_session_ = options.own_session;
  // The parent's copies of the child's ends must go. With the report end still open the read below
  // would not see end-of-file, and a reader of the child's output would wait forever after the
  // child ended.
  report->write.reset();
  for (auto& end : child_ends) end.reset();
  if (guarded) {
    // Here the forked pid is the guard's; the program's own pid arrives later in the Started
    // record.
    child.guard_ = pid;
    child.control_ = std::move(control.write);
    control.read.reset();
    status.write.reset();
  } else {
    child.pid_ = pid;
  }

  int child_errno = 0;
  // Blocks until the write end is closed everywhere or an errno arrives. Any bytes read mean that
  // the start failed.
  auto reported = read_some(report->read.get(), bytes_of(child_errno));
  bool failed = reported && *reported > 0;
  // The guard's first record must be Started and carries the program's pid. An end-of-file, a
  // short read or another kind counts as a failed start and is reported as ECHILD.
  if (guarded && !failed) {
    guard::Record started;
    auto got = read_some(status.read.get(), bytes_of(started));
    if (got && *got == sizeof started && started.kind == guard::Record::Started) {
      child.pid_ = started.value;
    } else {
      failed = true;
      child_errno = ECHILD;
    }
  }
  if (failed) {
    if (guarded) {
      // Closes the control pipe, which tells the guard to finish, and then reaps it.
      child.release();
    } else {
      reap(pid);
      // The pid is free for reuse once reaped, so it is forgotten before the destructor could
      // signal it.
      child.pid_ = -1;
    }
    return std::unexpected(std::error_code(child_errno, std::system_category()));
  }

  // Non-blocking mode is set only now because the read of the Started record had to wait. From
  // here on, try_wait and kill_all must not block on these pipes.
  if (guarded) {
    ::fcntl(status.read.get(), F_SETFL, O_NONBLOCK);
    ::fcntl(child.control_.get(), F_SETFL, O_NONBLOCK);
    child.exit_fd_ = std::move(status.read);
  } else {
    // A pidfd becomes readable when the process ends, so it can be polled. If it cannot be opened,
    // exit_fd_ stays empty; waiting still works, as it uses waitid on the pid.
    int exit_fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (exit_fd >= 0) child.exit_fd_.reset(exit_fd);
  }
  child.stdin_ = std::move(parent_ends[0]);
  child.stdout_ = std::move(parent_ends[1]);
  child.stderr_ = std::move(parent_ends[2]);
  return child;
}

namespace {

// With WNOHANG, waitid succeeds with si_pid 0 while nothing has ended, so callers pass a zeroed
// info. For a child killed by a signal, with or without a core dump, si_status holds the signal
// number.
std::optional<ExitStatus> status_of(const siginfo_t& info) {
  if (info.si_pid == 0) return std::nullopt;
  if (info.si_code == CLD_EXITED)
    return ExitStatus::exited(static_cast<std::uint32_t>(info.si_status));
  return ExitStatus::signaled(info.si_status);
}

// The status of a guard whose status pipe has ended, not reaped. Its
// descriptors close a moment before it becomes a zombie, so the wait
// gives it that moment.
std::optional<ExitStatus> guard_status(pid_t guard) {
  // Up to 50 tries with a pause of 1 ms between them, about 50 ms in total. An interrupted waitid
  // leaves info zeroed and counts as one try.
  for (int tries = 0; tries < 50; ++tries) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(guard), &info, WEXITED | WNOHANG | WNOWAIT) != 0 &&
        errno != EINTR)
      return std::nullopt;
    if (auto status = status_of(info)) return status;
    timespec pause{0, 1'000'000};
    ::nanosleep(&pause, nullptr);
  }
  return std::nullopt;
}

// A guard's status packed into the error's value, never 0.
constexpr int kGuardEnded = 1 << 20;
// The low 16 bits hold the exit code or signal number. Bit 18 says that a status is present, bit
// 19 that it is a signal, and bit 20 is set in every case so the error code tests as true.
constexpr int kGuardSignaled = 1 << 19;
constexpr int kGuardStatusKnown = 1 << 18;

class GuardEndedCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "tessild.guard"; }
  std::string message(int value) const override {
    auto status = unpack(value);
    if (!status) return "the guard process ended";
    return "the guard process ended (" + status->text() + ")";
  }
  static std::optional<ExitStatus> unpack(int value) {
    if (!(value & kGuardStatusKnown)) return std::nullopt;
    auto code = static_cast<std::uint32_t>(value & 0xffff);
    if (value & kGuardSignaled) return ExitStatus::signaled(static_cast<int>(code));
    return ExitStatus::exited(code);
  }
};

// Error categories are compared by address, so is_guard_ended depends on there being a single
// instance.
const GuardEndedCategory& guard_ended_category() {
  static const GuardEndedCategory category;
  return category;
}

}  // namespace

// A guard killed by signal 9 gives 1048576 + 524288 + 262144 + 9 = 1835017; without a status the
// value is just 1048576. An exit code is cut to 16 bits.
std::error_code guard_ended_error(std::optional<ExitStatus> guard_status) {
  int value = kGuardEnded;
  if (guard_status) {
    value |= kGuardStatusKnown | static_cast<int>(guard_status->value & 0xffff);
    if (guard_status->kind == ExitStatus::Kind::Signaled) value |= kGuardSignaled;
  }
  return {value, guard_ended_category()};
}

bool is_guard_ended(const std::error_code& error) {
  return error.category() == guard_ended_category();
}

// Empty both for an unrelated error and for a guard whose status could not be determined;
// is_guard_ended tells the two apart.
std::optional<ExitStatus> guard_ended_status(const std::error_code& error) {
  if (!is_guard_ended(error)) return std::nullopt;
  return GuardEndedCategory::unpack(error.value());
}

pid_t current_pid() {
  return ::getpid();
}

// With SIGPIPE ignored, writing to a pipe whose reader has gone fails with EPIPE instead of ending
// the process. The setup runs once, so a disposition changed later is not restored by another
// call.
void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::signal(SIGPIPE, SIG_IGN);
    // A parent may start us with SIGCHLD ignored; the kernel would then reap
    // our children itself, their exit status would be lost and a later group
    // kill could hit a reused id.
    struct sigaction current {};
    if (::sigaction(SIGCHLD, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
      ::signal(SIGCHLD, SIG_DFL);
  });
}

// A closed standard stream would let the next file or socket opened take its number, and output
// meant for stderr would then land in it. If /dev/null cannot be opened, the stream stays closed.
void open_missing_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: `fd` itself, as the ones below it are open.
    int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

std::expected<ChildProcess, std::error_code> spawn_process(const SpawnOptions& options) {
  ignore_sigpipe();
  const auto& given = options.program;
  // No PATH search happens here: a bare name such as "git" is refused, so the caller has to
  // resolve it first.
  if (given.empty() || given.native().find('/') == std::string::npos) {
    return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  }
  std::error_code ec;
  // A relative path is resolved against this process's directory, before the child changes to
  // working_dir.
  std::filesystem::path program =
      given.is_absolute() ? given : std::filesystem::absolute(given, ec);
  if (ec) return std::unexpected(ec);
  // The references captured here stay valid because call blocks until the job is done.
  return Spawner::instance().call([&] { return ProcessSpawn::run(options, program); });
}

namespace {

// Runs in the first child: async-signal-safe calls only. It leaves at once,
// so the program's parent becomes init and nothing of ours has to reap it.
[[noreturn]] void detach_and_exec(const char* path, char* const* argv, char* const* envp,
                                  int null_fd, int report_fd, int max_fd) {
  ::setsid();
  // After the second fork the program is not a session leader, so it cannot acquire a controlling
  // terminal by opening one.
  pid_t pid = ::fork();
  if (pid < 0) child_fail(report_fd);
  if (pid > 0) ::_exit(0);
  default_signals();
  for (int target = 0; target < 3; ++target) {
    if (::dup2(null_fd, target) < 0) child_fail(report_fd);
  }
  close_on_exec_above_stdio(max_fd);
  ::execve(path, argv, envp);
  child_fail(report_fd);
}

std::expected<void, std::error_code> run_detached(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args) {
  int opened = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (opened < 0) return std::unexpected(last_error());
  auto null_fd = above_stdio(opened);
  if (!null_fd) return std::unexpected(null_fd.error());
  auto report = make_pipe();
  if (!report) return std::unexpected(report.error());

  std::string path = program.string();
  std::vector<std::string> argv_strings;
  argv_strings.push_back(path);
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  auto argv = c_strings(argv_strings);
  // An empty overlay passes the environment on unchanged.
  auto env_strings = child_environment({});
  auto envp = c_strings(env_strings);
  int max_fd = open_file_limit();

  pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(last_error());
  if (pid == 0) {
    detach_and_exec(path.c_str(), argv.data(), envp.data(), null_fd->get(), report->write.get(),
                    max_fd);
  }
  report->write.reset();
  // The report pipe closes when the program has started (close-on-exec) or
  // both forks have ended; a start error arrives before that.
  int child_errno = 0;
  auto reported = read_some(report->read.get(), bytes_of(child_errno));
  // This waits for the first child only, which exits right after its own fork, and not for the
  // program.
  reap(pid);
  if (reported && *reported > 0)
    return std::unexpected(std::error_code(child_errno, std::system_category()));
  return {};
}

}  // namespace

// A path with a slash may stay relative here, because the detached child keeps the working
// directory.
std::expected<void, std::error_code> start_detached(const std::filesystem::path& program,
                                                    const std::vector<std::string>& args) {
  ignore_sigpipe();
  if (program.empty() || program.native().find('/') == std::string::npos) {
    return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  }
  return Spawner::instance().call([&] { return run_detached(program, args); });
}

// The source is left with pid and guard at -1, so its destructor neither signals nor reaps the
// child that now belongs to this object.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      guard_(std::exchange(other.guard_, -1)),
      control_(std::move(other.control_)),
      exit_fd_(std::move(other.exit_fd_)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)),
      status_(std::exchange(other.status_, std::nullopt)),
      killed_(other.killed_),
      own_session_(other.own_session_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far is ended and reaped first, so an assignment can block until that has
    // happened.
    release();
    pid_ = std::exchange(other.pid_, -1);
    guard_ = std::exchange(other.guard_, -1);
    control_ = std::move(other.control_);
    exit_fd_ = std::move(other.exit_fd_);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
    status_ = std::exchange(other.status_, std::nullopt);
    killed_ = other.killed_;
    own_session_ = other.own_session_;
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  release();
}

// Ends and reaps the child, then closes its descriptors. Both ids end up at -1, so a second call
// has nothing left to signal or reap.
void ChildProcess::release() {
  if (guard_ > 0) {
    // The end of the control pipe: the guard ends every descendant, then
    // itself.
    control_.reset();
    reap(std::exchange(guard_, -1));
  } else if (pid_ > 0) {
    // The leader is not reaped yet, so the group id is still ours to signal.
    // A leader of its own session that ended well leaves what it forked to
    // outlive it; any other takes its whole group along.
    if (!own_session_ || !ended_well()) ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    reap(pid_);
  }
  pid_ = -1;
  exit_fd_.reset();
  stdin_.reset();
  stdout_.reset();
  stderr_.reset();
}

// Does not wait: a child that is still running, or whose status cannot be read, counts as not
// having ended well.
bool ChildProcess::ended_well() {
  auto status = try_wait();
  return status && *status && (*status)->success();
}

// Sends the kill request without waiting for the end. The leader's id may still be used after it
// has ended, because the zombie is kept until release.
void ChildProcess::kill_all() {
  if (pid_ <= 0) return;
  // A status that has already been stored is final, so a later kill of leftover descendants does
  // not change it.
  if (!status_) killed_ = true;
  if (guard_ > 0) {
    // Non-blocking: a full pipe holds a request already.
    ssize_t ignored = ::write(control_.get(), &guard::kKillRequest, 1);
    (void)ignored;
    return;
  }
  ::kill(-pid_, SIGKILL);
  // The group signal misses a leader that has moved to another group, so it is also signalled
  // directly while its status is unknown.
  if (!status_) ::kill(pid_, SIGKILL);
}

// After kill_all, death by SIGKILL becomes exit code 1. A program that exited with 0 before the
// signal arrived keeps its 0, and death by another signal is reported as it is.
ExitStatus ChildProcess::adjust(ExitStatus status) const {
  // Our own kill ends the child as a terminated job does: with exit code 1.
  if (killed_ && status == ExitStatus::signaled(SIGKILL)) return ExitStatus::exited(1);
  return status;
}

// Reads one record without blocking; an empty pipe means that the program is still running.
// Callers must check status_ first: once the final record has been consumed, another read would
// find the pipe's end and report a lost guard.
std::expected<std::optional<ExitStatus>, std::error_code> ChildProcess::read_guard_status() {
  guard::Record record;
  auto n = read_some(exit_fd_.get(), bytes_of(record));
  if (!n && n.error() == std::errc::resource_unavailable_try_again) return std::nullopt;
  if (!n) return std::unexpected(n.error());
  // The guard ended without a word of the program's end.
  if (*n != sizeof record || record.kind == guard::Record::Started)
    return std::unexpected(guard_ended_error(guard_status(guard_)));
  auto value = static_cast<std::uint32_t>(record.value);
  status_ = adjust(record.kind == guard::Record::Exited ? ExitStatus::exited(value)
                                                        : ExitStatus::signaled(record.value));
  return status_;
}

std::expected<std::optional<ExitStatus>, std::error_code> ChildProcess::try_wait() {
  if (status_) return status_;
  if (pid_ <= 0) return std::unexpected(std::make_error_code(std::errc::no_child_process));
  if (guard_ > 0) return read_guard_status();
  siginfo_t info{};
  // WNOWAIT leaves the ended child as a zombie, so its pid and group id cannot be reused before
  // release reaps it.
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return std::unexpected(last_error());
  }
  if (auto s = status_of(info)) status_ = adjust(*s);
  return status_;
}

std::expected<ExitStatus, std::error_code> ChildProcess::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return std::unexpected(std::make_error_code(std::errc::no_child_process));
  if (guard_ > 0) {
    // Reads before polling, since the record may already be there. The guard's end also wakes
    // poll, through the hang-up on the pipe, and the next read turns it into an error.
    for (;;) {
      auto status = read_guard_status();
      if (!status) return std::unexpected(status.error());
      if (*status) return **status;
      pollfd ready{exit_fd_.get(), POLLIN, 0};
      if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return std::unexpected(last_error());
    }
  }
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return std::unexpected(last_error());
  }
  // Without WNOHANG, waitid succeeds only for a child that has ended, so status_of has a value
  // here.
  status_ = adjust(*status_of(info));
  return *status_;
}

const std::optional<std::string>& descendant_guard_unavailable() {
  return guard::unavailable();
}

}  // namespace tessild::platform
