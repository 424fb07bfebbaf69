/*
 * Starts a program with piped streams and lets a test wait on what it writes and how it ends.
 * Reader threads move output from the pipes into members guarded by one mutex and signal a
 * condition variable; every wait for output sleeps on that variable. Starting a reader hands it
 * the descriptor, so an empty descriptor member means the stream is closed or already being read.
 */
#include "cli/service_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>

#include <stdexcept>
#include <string>

#include "support/fd_read.hpp"

namespace tessild::cli::test {

using test_support::read_some;

namespace {

// Fills the pipe whose reading end is `fd`, through a writing end of the
// test's own.
void fill_pipe(int fd) {
  // Opening the /proc entry of a pipe's reading end for writing yields a separate open
  // description, so O_NONBLOCK here leaves the child's own writing end blocking.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  platform::UniqueFd end(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  if (!end) throw std::runtime_error("could not open " + path);
  const std::string fill(1 << 16, '\n');
  // A full pipe makes the non-blocking write return -1, which ends the loop.
  while (::write(end.get(), fill.data(), fill.size()) > 0) {
  }
}

}  // namespace

ServiceProcess::ServiceProcess(const std::filesystem::path& program, std::vector<std::string> args,
                               ServiceProcessOptions options) {
  platform::SpawnOptions spawn;
  spawn.program = program;
  spawn.args = std::move(args);
  if (options.without_subreapers) {
    spawn.args.insert(spawn.args.begin(), program.string());
    spawn.program = TESSILD_NO_SUBREAPERS;
  }
  // Wrappers nest, each taking the previous command as its first arguments: with both options,
  // `program service` runs as TESSILD_NO_PERMISSION_OVERRIDES TESSILD_NO_SUBREAPERS program
  // service.
  if (options.without_permission_overrides) {
    spawn.args.insert(spawn.args.begin(), spawn.program.string());
    spawn.program = TESSILD_NO_PERMISSION_OVERRIDES;
  }
  spawn.env = std::move(options.env);
  spawn.working_dir = options.working_dir;
  if (options.stdin_null) spawn.stdin_mode = platform::Stdio::Null;
  auto child = platform::spawn_process(spawn);
  if (!child) throw std::runtime_error("could not start " + program.string());
  child_ = std::move(*child);
  stdin_ = child_.take_stdin();
  stdout_ = child_.take_stdout();
  stderr_ = child_.take_stderr();
  if (options.stdout_closed) stdout_.reset();
  if (options.unread_full && options.stdout_unread && stdout_) fill_pipe(stdout_.get());
  if (options.unread_full && options.stderr_unread) fill_pipe(stderr_.get());
  // No reader will run for a closed stream, so its end is recorded here; otherwise wait_exit()
  // would wait for it in vain.
  if (!stdout_)
    out_ended_ = true;
  else if (!options.stdout_unread)
    start_out_reader();
  if (!options.stderr_unread) start_err_reader();
}

void ServiceProcess::start_out_reader() {
  if (!stdout_) return;
  out_reader_ = std::thread([this, fd = std::move(stdout_)] {
    std::string chunk;
    while (read_some(fd.get(), chunk)) {
      std::lock_guard lock(mutex_);
      partial_ += chunk;
      chunk.clear();
      // One chunk may hold several lines or part of one: "ab\ncd" adds "ab" and keeps "cd" in
      // partial_ until its line feed comes.
      for (auto nl = partial_.find('\n'); nl != std::string::npos; nl = partial_.find('\n')) {
        lines_.push_back(partial_.substr(0, nl));
        partial_.erase(0, nl + 1);
      }
      changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    out_ended_ = true;
    changed_.notify_all();
  });
}

void ServiceProcess::start_err_reader() {
  if (!stderr_) return;
  err_reader_ = std::thread([this, fd = std::move(stderr_)] {
    std::string chunk;
    while (read_some(fd.get(), chunk)) {
      std::lock_guard lock(mutex_);
      err_ += chunk;
      chunk.clear();
      changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    err_ended_ = true;
    changed_.notify_all();
  });
}

void ServiceProcess::read_stdout() {
  start_out_reader();
}

void ServiceProcess::read_stderr() {
  start_err_reader();
}

ServiceProcess::~ServiceProcess() {
  stdin_.reset();
  // Must come before the joins: a reader returns only at the end of its stream, which a living
  // writer holds off.
  child_ = platform::ChildProcess();  // kills the group and reaps it
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
}

// `done` runs with mutex_ held, so it must read the members directly; lines() or err() would lock
// the mutex again.
bool ServiceProcess::wait_until(const std::function<bool()>& done,
                                std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, scaled(limit), done);
}

std::optional<std::string> ServiceProcess::wait_for_line(std::size_t n,
                                                         std::chrono::milliseconds limit) {
  if (!wait_until([&] { return lines_.size() >= n; }, limit)) return std::nullopt;
  // The wait has released the lock, but lines_ only grows, so the n-th line is still there.
  std::lock_guard lock(mutex_);
  return lines_[n - 1];
}

bool ServiceProcess::wait_for_err(const std::string& text, std::chrono::milliseconds limit) {
  return wait_until([&] { return err_.find(text) != std::string::npos; }, limit);
}

void ServiceProcess::close_stdin() {
  stdin_.reset();
}

void ServiceProcess::signal(int number) {
  ::kill(child_.pid(), number);
}

// The limit covers the process's end alone; the streams then get up to five seconds more, also
// scaled.
std::optional<int> ServiceProcess::wait_exit(std::chrono::milliseconds limit) {
  pollfd fd{child_.exit_fd(), POLLIN, 0};
  if (::poll(&fd, 1, static_cast<int>(scaled(limit).count())) <= 0) return std::nullopt;
  auto status = child_.wait();
  if (!status) return std::nullopt;
  // Output left in a pipe outlives its writer, so a stream unread until now can still be
  // collected. A stream that already has a reader is left alone.
  start_out_reader();
  start_err_reader();
  // The streams end once every process holding them has ended; one left
  // behind holding them counts as not ended.
  if (!wait_until([&] { return out_ended_ && err_ended_; }, std::chrono::seconds(5)))
    return std::nullopt;
  using Kind = platform::ExitStatus::Kind;
  // A process ended by SIGTERM (15) gives 143, as a shell would report it.
  return status->kind == Kind::Exited ? static_cast<int>(status->value)
                                      : 128 + static_cast<int>(status->value);
}

std::vector<std::string> ServiceProcess::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::string ServiceProcess::err() const {
  std::lock_guard lock(mutex_);
  return err_;
}

}  // namespace tessild::cli::test
