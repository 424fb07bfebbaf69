// Opening a web page in the operator's default browser. Linux form:
// xdg-open, found on PATH as a helper (never in the current directory) and
// started without a shell.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tessild::platform {

// Whether the text starts with "http://" or "https://" (scheme in any case).
bool is_web_url(std::string_view url);

// Runs xdg-open with the URL as its one argument, in a session of its own
// so the browser it starts outlives this process, with its standard streams
// on the null device, and waits for it. Only http and https URLs are opened.
// The error is a sentence for the operator.
std::expected<void, std::string> open_in_browser(std::string_view url);

}  // namespace tessild::platform
