// `tessild service` run as a real process for a test: its standard input a
// pipe the test holds (or the null device), its standard output read as
// lines and its standard error as text, each on a thread of its own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"

namespace tessild::cli::test {

// The sanitized build runs the program several times slower, and CI runs it
// on two cores: every real-time limit of these tests is for the normal build
// and grows by this factor there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int kBuildSlowdown = 3;
#else
inline constexpr int kBuildSlowdown = 1;
#endif

constexpr std::chrono::milliseconds scaled(std::chrono::milliseconds limit) {
  return limit * kBuildSlowdown;
}

struct ServiceProcessOptions {
  // Set on top of the test's environment.
  std::map<std::string, std::string> env;
  bool stdin_null = false;     // standard input at its end from the start
  bool stdout_closed = false;  // the reader closes standard output at once
  // Not read until read_stdout() or read_stderr(), or the process's end:
  // a reader that does not read.
  bool stdout_unread = false;
  bool stderr_unread = false;
  // The unread ones filled up at the start (with line feeds, which a line
  // reader takes for empty lines): a reader that has not read for a while.
  bool unread_full = false;
  std::optional<std::filesystem::path> working_dir;
  // Started as on a system without child subreapers.
  bool without_subreapers = false;
  // Started without root's overrides of file permissions: a directory's
  // mode holds it back as any user.
  bool without_permission_overrides = false;
};

class ServiceProcess {
 public:
  ServiceProcess(const std::filesystem::path& program, std::vector<std::string> args,
                 ServiceProcessOptions options);
  // Kills the process's group if it still runs.
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  pid_t pid() const { return child_.pid(); }
  // Readable once the process has ended.
  int exit_fd() const { return child_.exit_fd(); }

  // Each wait below takes its limit through scaled().

  // Waits in real time for the n-th (from 1) line of standard output.
  std::optional<std::string> wait_for_line(
      std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Waits for standard error to hold the text.
  bool wait_for_err(const std::string& text,
                    std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Starts reading an unread stream; once read, it is read to its end.
  void read_stdout();
  void read_stderr();

  void close_stdin();
  void signal(int number);

  // The exit status (128 plus the signal after a signal), once it ended
  // and its streams are read to their ends (an unread one from its end on);
  // none after the limit.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(10));

  std::vector<std::string> lines() const;
  std::string err() const;

 private:
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit);
  void start_out_reader();
  void start_err_reader();

  platform::ChildProcess child_;
  platform::UniqueFd stdin_;
  platform::UniqueFd stdout_, stderr_;  // until read
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::string partial_;
  std::string err_;
  bool out_ended_ = false, err_ended_ = false;
  std::thread out_reader_, err_reader_;
};

}  // namespace tessild::cli::test
