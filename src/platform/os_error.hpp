// How an operating-system error is shown to the operator.
#pragma once

#include <string>
#include <system_error>

namespace tessild::platform {

// The calling thread's errno as an error code. Read it before any other call
// that may set errno.
std::error_code last_error();

// The system's message for an error followed by its number, as in
// "No such file or directory (os error 2)".
std::string os_error_text(const std::error_code& error);

}  // namespace tessild::platform
