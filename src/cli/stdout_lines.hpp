// Standard output, shared by every writer in the process.
#pragma once

#include <string_view>

namespace tessild::cli {

// Writes the text whole under the process-wide standard-output lock and
// flushes. A closed or failing standard output loses the text silently: the
// reader going away must not end the program, so SIGPIPE is ignored from the
// first call on.
void write_stdout(std::string_view text);

}  // namespace tessild::cli
