#include "platform/process_guard.hpp"

#include "platform/fd_io.hpp"
#include "platform/guard_name.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fmt/format.h>

#include "base/text.hpp"

// Everything up to unavailable() runs in the guard, a fork of a process
// with many threads: async-signal-safe calls only, no allocation.
namespace tessild::platform::guard {

namespace {

void write_record(int fd, Record record) {
  (void)write_all(fd, std::string_view(bytes_of(record).data(), sizeof record));
}

Record record_of(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return {Record::Exited, info.si_status};
  return {Record::Signaled, info.si_status};
}

// Handlers we inherited are this process's code and have no business in the
// guard; stop signals are for this process, not for the guard, which must
// live to clean up after it (a terminal's Ctrl-C reaches it too).
void quiet_signals() {
  struct sigaction act {};
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    switch (sig) {
      case SIGHUP:
      case SIGINT:
      case SIGQUIT:
      case SIGTERM:
      case SIGPIPE:
      case SIGTSTP:
      case SIGTTIN:
      case SIGTTOU:
      case SIGUSR1:
      case SIGUSR2:
        act.sa_handler = SIG_IGN;
        break;
      default:
        act.sa_handler = SIG_DFL;
    }
    ::sigaction(sig, &act, nullptr);
  }
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGCHLD);
  ::sigprocmask(SIG_SETMASK, &mask, nullptr);
}

// Closes first..last, or first and everything above it when last is -1.
void close_fds(int first, int last, int max_fd) {
  if (last != -1 && first > last) return;
  unsigned top = last == -1 ? ~0u : static_cast<unsigned>(last);
  if (::close_range(static_cast<unsigned>(first), top, 0) == 0) return;
  for (int fd = first; (last == -1 || fd <= last) && fd < max_fd; ++fd) ::close(fd);
}

// Holds nothing of this process open: not its sockets, not its standard
// streams, not the pipes of other children.
void close_all_but(int* keep, int count, int max_fd) {
  for (int i = 1; i < count; ++i)
    for (int j = i; j > 0 && keep[j - 1] > keep[j]; --j) {
      int t = keep[j];
      keep[j] = keep[j - 1];
      keep[j - 1] = t;
    }
  int next = 0;
  for (int i = 0; i < count; ++i) {
    if (keep[i] < next) continue;
    close_fds(next, keep[i] - 1, max_fd);
    next = keep[i] + 1;
  }
  close_fds(next, -1, max_fd);
}

void put_decimal(char*& out, long value) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (n > 0) *out++ = digits[--n];
}

// The kernel's list of our children, ended ones not yet reaped included.
struct ChildList {
  char path[64];

  explicit ChildList(pid_t self) {
    const char head[] = "/proc/self/task/";
    const char tail[] = "/children";
    char* out = path;
    for (const char* c = head; *c;) *out++ = *c++;
    put_decimal(out, self);
    for (const char* c = tail; *c;) *out++ = *c++;
    *out = '\0';
  }

  template <class F>
  void each(F f) const {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char buf[512];
    pid_t pid = 0;
    bool digits = false;
    for (;;) {
      auto got = read_some(fd, buf);
      if (!got || *got == 0) break;
      for (std::size_t i = 0; i < *got; ++i) {
        if (text::is_ascii_digit(buf[i])) {
          pid = pid * 10 + (buf[i] - '0');
          digits = true;
        } else if (digits) {
          f(pid);
          pid = 0;
          digits = false;
        }
      }
    }
    if (digits) f(pid);
    ::close(fd);
  }
};

void drain(int sig_fd) {
  signalfd_siginfo info;
  while (sig_fd >= 0 && ::read(sig_fd, &info, sizeof info) > 0) {
  }
}

struct Guard {
  pid_t program;
  ChildList children;
  int sig_fd;
  int status_fd;
  bool reported = false;

  // The program stays unreaped until the end: its group id cannot go to
  // another process while we may still signal it.
  void check_program() {
    if (reported) return;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(program), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == program)
      report(info);
  }

  void report(const siginfo_t& info) {
    if (reported) return;
    write_record(status_fd, record_of(info));
    reported = true;
  }

  // Orphans that ended while the program runs: a daemon an MCP server left.
  void reap_others() {
    children.each([this](pid_t pid) {
      if (pid == program) return;
      siginfo_t info{};
      ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG);
    });
  }

  // Our kill, as a kill-on-close job's termination: the program and every
  // descendant end, wherever they went. The program stays unreaped; a child
  // only ends once its own children have come to us, so a list that holds
  // the program alone, ended, leaves nothing behind.
  void end_descendants() {
    ::kill(-program, SIGKILL);
    ::kill(program, SIGKILL);
    for (;;) {
      bool others = false;
      children.each([&](pid_t pid) {
        if (pid == program) return;
        others = true;
        ::kill(pid, SIGKILL);
      });
      reap_others();
      check_program();
      if (!others && reported) return;
      pollfd wake{sig_fd, POLLIN, 0};
      ::poll(&wake, 1, 50);
      drain(sig_fd);
    }
  }

  // Kills and reaps until no child is left; the orphans of whatever is
  // killed come to us meanwhile, so each round finds the next generation.
  void end_all() {
    ::kill(-program, SIGKILL);
    ::kill(program, SIGKILL);
    for (;;) {
      children.each([](pid_t pid) { ::kill(pid, SIGKILL); });
      for (;;) {
        siginfo_t info{};
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG) != 0) {
          if (errno == EINTR) continue;
          return;  // no child left
        }
        if (info.si_pid == 0) break;
        if (info.si_pid == program) report(info);
      }
      // A child that the list missed, or one not yet gone: look again soon.
      pollfd wake{sig_fd, POLLIN, 0};
      ::poll(&wake, 1, 50);
      drain(sig_fd);
    }
  }
};

}  // namespace

[[noreturn]] void run(const ExecPlan& plan, int control_fd, int status_fd) {
  quiet_signals();
  ::prctl(PR_SET_NAME, kGuardProcessName.data());
  int keep[] = {plan.stdio[0], plan.stdio[1], plan.stdio[2], plan.report_fd, control_fd, status_fd};
  close_all_but(keep, 6, plan.max_fd);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  pid_t self = ::getpid();
  // No fork handlers here: they belong to the threads of the process we
  // were forked from.
  pid_t program = ::_Fork();
  if (program < 0) {
    int err = errno;
    ssize_t ignored = ::write(plan.report_fd, &err, sizeof err);
    (void)ignored;
    ::_exit(127);
  }
  if (program == 0) {
    ::close(control_fd);
    ::close(status_fd);
    exec_child(plan, self, false);
  }
  // Ours would keep the program's output open after it ended.
  for (int fd : plan.stdio) ::close(fd);
  ::close(plan.report_fd);
  write_record(status_fd, {Record::Started, program});

  sigset_t chld;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  int sig_fd = ::signalfd(-1, &chld, SFD_NONBLOCK | SFD_CLOEXEC);
  Guard guard{program, ChildList(self), sig_fd, status_fd};
  for (;;) {
    guard.check_program();
    pollfd fds[2] = {{control_fd, POLLIN, 0}, {sig_fd, POLLIN, 0}};
    // Without a signal descriptor the program is looked at on every tick.
    if (::poll(fds, 2, sig_fd < 0 ? 20 : -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) {
      drain(sig_fd);
      guard.reap_others();
    }
    if (fds[0].revents) {
      char request;
      auto n = read_some(control_fd, bytes_of(request));
      if (!n && n.error() == std::errc::resource_unavailable_try_again) continue;
      if (!n || *n == 0) break;  // released, or this process ended
      if (request == kKillRequest) guard.end_descendants();
    }
  }
  guard.end_all();
  ::_exit(0);
}

const std::optional<std::string>& unavailable() {
  static const std::optional<std::string> why = []() -> std::optional<std::string> {
    int on = 0;
    if (::prctl(PR_GET_CHILD_SUBREAPER, &on) != 0)
      return fmt::format("PR_SET_CHILD_SUBREAPER: {}", std::strerror(errno));
    std::string children = fmt::format("/proc/self/task/{}/children", ::gettid());
    if (::access(children.c_str(), R_OK) != 0)
      return fmt::format("{}: {}", children, std::strerror(errno));
    sigset_t chld;
    sigemptyset(&chld);
    int probe = ::signalfd(-1, &chld, SFD_CLOEXEC);
    if (probe < 0) return fmt::format("signalfd: {}", std::strerror(errno));
    ::close(probe);
    return std::nullopt;
  }();
  return why;
}

}  // namespace tessild::platform::guard
