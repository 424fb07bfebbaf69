// Running the installed core from the launcher: the core takes the
// launcher's place in the same terminal and process group, with the
// standard streams, environment and working directory inherited, and the
// launcher passes on what is meant for the core.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

#include "platform/process.hpp"

namespace tessild::platform {

// Starts `program` with `args` after the program name. Gives the child's
// process id, or the error of the start. An ignored SIGCHLD is set back to
// its default first, so that the child's status can be waited for.
//
// From then on this process hands the operator's stop signals on to the
// child: SIGTERM, SIGHUP and SIGQUIT, and SIGINT when a process sent it
// (kill, sigqueue, tgkill). A terminal's Ctrl-C reaches the child through
// the process group already, so that SIGINT only does nothing here. Caught,
// not ignored: exec puts a caught signal back to its default, so the child
// starts with default actions. Signals that come while the child is being
// started are held and handed on once it runs.
std::expected<pid_t, std::error_code> start_inheriting(const std::filesystem::path& program,
                                                       std::span<const std::string> args);

// Waits for the child started above to end and gives how it ended. Nothing
// is handed on after the child has ended, so a signal cannot reach another
// process that took its id.
std::expected<ExitStatus, std::error_code> wait_for_exit(pid_t pid);

// Ends this process by `signal`, with its default action and without a
// core dump of its own, so that whoever waits for this process sees what it
// would have seen from the child. Returns only where that signal does not
// end a process.
void end_by_signal(int signal);

}  // namespace tessild::platform
