/*
 * Checks the scheme, finds the opener, spawns it and reaps it; the first step that fails ends the
 * call with a BrowserError of its own kind. The calling thread blocks until the opener has ended,
 * so a slow opener holds up the caller.
 */
#include "platform/browser.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "base/text.hpp"
#include "platform/os_error.hpp"
#include "platform/path_lookup.hpp"
#include "platform/process.hpp"

extern char** environ;

namespace tessild::platform {
namespace {

constexpr std::string_view kOpener = "xdg-open";

// posix_spawn attributes and file actions, released on every path.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  // A copy would destroy the same attributes and file actions a second time.
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

bool is_web_url(std::string_view url) {
  return text::starts_with_ignoring_ascii_case(url, "http://") ||
         text::starts_with_ignoring_ascii_case(url, "https://");
}

std::expected<void, BrowserError> open_in_browser(std::string_view url) {
  using Kind = BrowserError::Kind;
  if (!is_web_url(url))
    return std::unexpected(BrowserError(Kind::NotWebUrl, "only http and https URLs are opened"));
  auto program = find_helper_program(kOpener);
  if (!program)
    return std::unexpected(
        BrowserError(Kind::NoOpener, fmt::format("{} was not found on PATH", kOpener)));

  SpawnSetup setup;
  // Signals this process ignores (SIGPIPE) stay ignored across exec unless
  // reset here.
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  // A blocked signal stays blocked across exec, so without the empty mask the opener would inherit
  // whatever this thread blocks.
  posix_spawnattr_setsigmask(&setup.attr, &none);
  // posix_spawn heeds the two sets above only when their flags are given here.
  posix_spawnattr_setflags(&setup.attr,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  for (int fd : {0, 1, 2}) {
    posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                     0);
  }

  // argv needs writable, null-terminated strings, and a string_view promises neither, so both
  // texts are copied into locals that outlive the spawn.
  std::string program_text = program->native();
  std::string url_text(url);
  char* argv[] = {program_text.data(), url_text.data(), nullptr};
  pid_t pid = -1;
  // The error number is the return value; errno is not the place to look for it.
  int rc = posix_spawn(&pid, program_text.c_str(), &setup.actions, &setup.attr, argv, environ);
  if (rc != 0) {
    const std::error_code failed(rc, std::generic_category());
    return std::unexpected(BrowserError(
        Kind::Start, fmt::format("could not start {}: {}", kOpener, os_error_text(failed)),
        failed));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      const std::error_code failed = last_error();
      return std::unexpected(BrowserError(
          Kind::Wait, fmt::format("lost track of {}: {}", kOpener, os_error_text(failed)), failed));
    }
  }
  // Without WUNTRACED or WCONTINUED, waitpid reports only children that have ended, so one not
  // killed by a signal has exited and WEXITSTATUS is valid.
  ExitStatus ended = WIFSIGNALED(status) ? ExitStatus::signaled(WTERMSIG(status))
                                         : ExitStatus::exited(WEXITSTATUS(status));
  if (!ended.success())
    return std::unexpected(
        BrowserError(Kind::Failed, fmt::format("{} ended with {}", kOpener, ended.text())));
  return {};
}

}  // namespace tessild::platform
