// Running the installed core from the launcher: the core takes the
// launcher's place in the same terminal and process group, with the
// standard streams, environment and working directory inherited.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

namespace tessild::platform {

// Makes Ctrl-C (SIGINT) do nothing in this process from now on. This is a
// handler that does nothing rather than SIG_IGN: exec resets a caught signal
// to its default, so a child started afterwards still gets the terminal's
// SIGINT, while an ignored one would stay ignored in it.
void ignore_interrupts();

// Starts `program` with `args` after the program name. Gives the child's
// process id, or the error of the start. An ignored SIGCHLD is set back to
// its default first, so that the child's status can be waited for.
std::expected<pid_t, std::error_code> start_inheriting(const std::filesystem::path& program,
                                                       std::span<const std::string> args);

// Waits for the child to end and gives its exit code, or 128 plus the number
// of the signal that killed it.
std::expected<int, std::error_code> wait_exit_code(pid_t pid);

}  // namespace tessild::platform
