// Standard output, shared by every writer in the process.
#pragma once

#include <expected>
#include <string_view>
#include <system_error>

namespace tessild::cli {

// Writes the text whole under the process-wide standard-output lock and
// flushes; gives the error when standard output could not take it all. A
// closed reader gives an error too, not the end of the program: SIGPIPE is
// ignored from the first call on. Callers decide what a failure means: a
// report that was not written is a failure, a service event to a reader
// that went away is not.
std::expected<void, std::error_code> write_stdout(std::string_view text);

}  // namespace tessild::cli
