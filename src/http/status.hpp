// Status codes as people read them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessild::http {

// The standard reason phrase of a status code, if it has one.
std::optional<std::string_view> reason_phrase(int status);

// "404 Not Found"; "499 <unknown status code>" for a code without a phrase.
std::string status_text(int status);

}  // namespace tessild::http
