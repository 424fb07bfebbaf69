#include "platform/tty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>

#include "platform/fd_io.hpp"
#include "platform/os_error.hpp"

namespace tessild::platform {
namespace {

// Everything the crash paths need, prepared while nothing is wrong: a signal
// handler may only read it.
struct HeldTty {
  std::atomic<bool> held{false};
  // Given back for a stop and not taken again yet.
  std::atomic<bool> stopped{false};
  int in_fd = -1;
  int out_fd = -1;
  termios saved{};
  termios raw{};
  char leave[64] = {};
  std::size_t leave_size = 0;
  char resume[64] = {};
  std::size_t resume_size = 0;
};
HeldTty held_tty;
std::atomic<std::uint64_t> continued{0};
// The signal pipe's writing end, -1 while there is none.
std::atomic<int> signal_write_fd{-1};

// The crashes, caught even over a handler of the run time (a sanitizer's),
// which then runs after ours.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGQUIT};
// Every other signal whose default action ends the process, but SIGINT,
// SIGTERM and SIGHUP, which the signal pipe turns into a quit, and SIGKILL;
// the real-time ones follow at run time. Caught only while at their
// default, so one the program ignores (SIGPIPE) stays ignored.
constexpr int kEndingSignals[] = {SIGTRAP,   SIGSYS,  SIGXCPU, SIGXFSZ,   SIGUSR1, SIGUSR2, SIGALRM,
                                  SIGVTALRM, SIGPROF, SIGPIPE, SIGSTKFLT, SIGPWR,  SIGPOLL};
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
struct sigaction previous_action[NSIG];
bool armed[NSIG] = {};
std::terminate_handler previous_terminate = nullptr;
alignas(16) char alt_stack[64 * 1024];

// Writes without retrying forever; only async-signal-safe calls.
void put_back() {
  if (!held_tty.held.exchange(false)) return;
  if (held_tty.stopped.load()) return;  // the shell has it already
  (void)write_all(held_tty.out_fd, std::string_view(held_tty.leave, held_tty.leave_size));
  ::tcsetattr(held_tty.in_fd, TCSANOW, &held_tty.saved);
}

void on_fatal_signal(int sig) {
  int saved_errno = errno;
  put_back();
  errno = saved_errno;
  // SA_RESETHAND made the default action current again; raise it now so the
  // process ends by this signal, as it would have without us.
  ::raise(sig);
}

// Only async-signal-safe calls: the screen may be gone, draw it whole.
void tell_continued() {
  continued.fetch_add(1);
  int fd = signal_write_fd.load();
  if (fd >= 0) {
    auto byte = static_cast<unsigned char>(SIGCONT);
    (void)!::write(fd, &byte, 1);
  }
}

bool in_foreground() {
  pid_t group = ::tcgetpgrp(held_tty.in_fd);
  return group < 0 || group == ::getpgrp();
}

// The shell gets its screen and mode back before the stop, and the panel
// takes them again only once it is in the foreground: one continued in the
// background stops again.
void on_stop_signal(int) {
  int saved_errno = errno;
  if (held_tty.held.load() && !held_tty.stopped.exchange(true)) {
    (void)write_all(held_tty.out_fd, std::string_view(held_tty.leave, held_tty.leave_size));
    ::tcsetattr(held_tty.in_fd, TCSANOW, &held_tty.saved);
  }
  // SIGSTOP, not the default action of the signal caught: the kernel drops
  // that in a process group without a parent shell in the session.
  do {
    ::raise(SIGSTOP);
  } while (held_tty.held.load() && !in_foreground());
  if (held_tty.held.load() && held_tty.stopped.load()) {
    ::tcsetattr(held_tty.in_fd, TCSANOW, &held_tty.raw);
    (void)write_all(held_tty.out_fd, std::string_view(held_tty.resume, held_tty.resume_size));
    held_tty.stopped.store(false);
    tell_continued();
  }
  errno = saved_errno;
}

// The continue itself may run on another thread at once, before the stop
// handler has taken the terminal again; a frame drawn then would be wiped
// by the resume sequence. While the terminal is given back, the stop
// handler tells of the continue once it is taken again.
void on_continue(int) {
  int saved_errno = errno;
  if (!held_tty.stopped.load()) tell_continued();
  errno = saved_errno;
}

void arm(int sig, void (*handler)(int), int flags, const sigset_t& mask, bool only_default) {
  struct sigaction current {};
  if (::sigaction(sig, nullptr, &current) != 0) return;
  if (only_default && current.sa_handler != SIG_DFL) return;
  struct sigaction sa {};
  sa.sa_handler = handler;
  sa.sa_mask = mask;
  sa.sa_flags = flags;
  if (::sigaction(sig, &sa, &previous_action[sig]) == 0) armed[sig] = true;
}

void on_terminate() {
  put_back();
  if (previous_terminate) previous_terminate();
  std::abort();
}

void arm_crash_paths() {
  // A thread that has a signal stack already keeps it: a sanitizer gives
  // every thread one and unmaps it when the thread ends, and unmapping our
  // static one instead aborts the process.
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
    stack_t ss{};
    ss.ss_sp = alt_stack;
    ss.ss_size = sizeof alt_stack;
    ::sigaltstack(&ss, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  constexpr int kFatal = SA_ONSTACK | SA_RESETHAND;
  for (int sig : kCrashSignals) arm(sig, on_fatal_signal, kFatal, none, false);
  for (int sig : kEndingSignals) arm(sig, on_fatal_signal, kFatal, none, true);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) arm(sig, on_fatal_signal, kFatal, none, true);
  // No other stop, nor a continue on its thread, runs inside the stop handler.
  sigset_t stopping;
  sigemptyset(&stopping);
  for (int sig : kStopSignals) sigaddset(&stopping, sig);
  sigaddset(&stopping, SIGCONT);
  for (int sig : kStopSignals) arm(sig, on_stop_signal, SA_ONSTACK | SA_RESTART, stopping, true);
  arm(SIGCONT, on_continue, SA_RESTART, none, true);
  previous_terminate = std::set_terminate(on_terminate);
}

void disarm_crash_paths() {
  for (int sig = 1; sig < NSIG; ++sig) {
    if (!std::exchange(armed[sig], false)) continue;
    struct sigaction current {};
    // A fatal signal that already fired has reset itself; leave that alone.
    if (::sigaction(sig, nullptr, &current) == 0 &&
        (current.sa_handler == on_fatal_signal || current.sa_handler == on_stop_signal ||
         current.sa_handler == on_continue))
      ::sigaction(sig, &previous_action[sig], nullptr);
  }
  if (std::get_terminate() == on_terminate) std::set_terminate(previous_terminate);
}

}  // namespace

bool is_terminal(int fd) {
  return ::isatty(fd) == 1;
}

bool same_file(int a, int b) {
  struct stat sa {
  }, sb{};
  if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino && sa.st_rdev == sb.st_rdev;
}

std::expected<TtySize, std::error_code> tty_size(int fd) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) return std::unexpected(last_error());
  return TtySize{ws.ws_col, ws.ws_row};
}

std::expected<RawMode, std::error_code> RawMode::enter(int in_fd, int out_fd, std::string leave,
                                                       std::string resume) {
  if (held_tty.held.load())
    return std::unexpected(std::make_error_code(std::errc::device_or_resource_busy));
  if (leave.size() >= sizeof held_tty.leave || resume.size() >= sizeof held_tty.resume)
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  termios saved{};
  if (::tcgetattr(in_fd, &saved) != 0) return std::unexpected(last_error());
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;

  held_tty.in_fd = in_fd;
  held_tty.out_fd = out_fd;
  held_tty.saved = saved;
  held_tty.raw = raw;
  held_tty.stopped.store(false);
  std::memcpy(held_tty.leave, leave.data(), leave.size());
  held_tty.leave_size = leave.size();
  std::memcpy(held_tty.resume, resume.data(), resume.size());
  held_tty.resume_size = resume.size();
  if (::tcsetattr(in_fd, TCSANOW, &raw) != 0) {
    auto err = last_error();
    ::tcsetattr(in_fd, TCSANOW, &saved);
    return std::unexpected(err);
  }
  held_tty.held.store(true);
  arm_crash_paths();
  RawMode mode;
  mode.held_ = true;
  return mode;
}

std::expected<void, std::error_code> RawMode::restore() {
  if (!std::exchange(held_, false)) return {};
  disarm_crash_paths();
  if (!held_tty.held.exchange(false)) return {};  // a crash path already did it
  std::expected<void, std::error_code> result;
  auto wrote = write_all(held_tty.out_fd, std::string_view(held_tty.leave, held_tty.leave_size));
  if (!wrote) result = wrote;
  if (::tcsetattr(held_tty.in_fd, TCSANOW, &held_tty.saved) != 0 && result)
    result = std::unexpected(last_error());
  return result;
}

std::uint64_t tty_continued_count() {
  return continued.load();
}

namespace {

std::atomic<int> quit_signals{0};
constexpr int kPipeSignals[] = {SIGWINCH, SIGINT, SIGTERM, SIGHUP};
struct sigaction previous_pipe[std::size(kPipeSignals)];

void on_pipe_signal(int sig) {
  int saved_errno = errno;
  if (sig != SIGWINCH && quit_signals.fetch_add(1) >= 1) {
    put_back();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    errno = saved_errno;
    return;
  }
  int fd = signal_write_fd.load();
  if (fd >= 0) {
    auto byte = static_cast<unsigned char>(sig);
    (void)!::write(fd, &byte, 1);
  }
  errno = saved_errno;
}

}  // namespace

std::expected<SignalPipe, std::error_code> SignalPipe::open() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(last_error());
  if (signal_write_fd.exchange(fds[1]) >= 0) {
    signal_write_fd.store(-1);
    ::close(fds[0]);
    ::close(fds[1]);
    return std::unexpected(std::make_error_code(std::errc::device_or_resource_busy));
  }
  quit_signals.store(0);
  struct sigaction sa {};
  sa.sa_handler = on_pipe_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kPipeSignals); ++i)
    ::sigaction(kPipeSignals[i], &sa, &previous_pipe[i]);
  SignalPipe pipe;
  pipe.read_fd_ = fds[0];
  return pipe;
}

SignalPipe::SignalPipe(SignalPipe&& other) noexcept : read_fd_(std::exchange(other.read_fd_, -1)) {}

SignalPipe::~SignalPipe() {
  if (read_fd_ < 0) return;
  for (std::size_t i = 0; i < std::size(kPipeSignals); ++i)
    ::sigaction(kPipeSignals[i], &previous_pipe[i], nullptr);
  int write_fd = signal_write_fd.exchange(-1);
  if (write_fd >= 0) ::close(write_fd);
  ::close(read_fd_);
}

std::vector<int> SignalPipe::take() {
  std::vector<int> out;
  char buf[64];
  for (;;) {
    auto n = read_some(read_fd_, buf);
    if (!n || *n == 0) break;
    for (std::size_t i = 0; i < *n; ++i) out.push_back(static_cast<unsigned char>(buf[i]));
  }
  return out;
}

std::expected<std::optional<InputWait>, std::error_code> wait_input(int input_fd, int signal_fd,
                                                                    int timeout_ms) {
  pollfd fds[2] = {{input_fd, POLLIN, 0}, {signal_fd, POLLIN, 0}};
  for (;;) {
    int n = ::poll(fds, 2, timeout_ms);
    if (n < 0 && errno == EINTR) continue;  // a signal's byte, if any, shows on the next poll
    if (n < 0) return std::unexpected(last_error());
    if (n == 0) return std::nullopt;
    InputWait w;
    w.input = fds[0].revents & (POLLIN | POLLHUP | POLLERR);
    w.closed = fds[0].revents & POLLNVAL;
    w.signals = fds[1].revents & POLLIN;
    return w;
  }
}

}  // namespace tessild::platform
