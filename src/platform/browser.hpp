// Opening a web page in the operator's default browser. Linux form:
// xdg-open, found on PATH as a helper (never in the current directory) and
// started without a shell.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/kinded_error.hpp"

namespace tessild::platform {

// The sorts of BrowserError; its code() is the system's error of Start and Wait.
struct BrowserFailure {
  enum class Kind : std::uint8_t {
    NotWebUrl,  // the address is not http or https
    NoOpener,   // xdg-open is not on PATH
    Start,      // xdg-open could not be started
    Wait,       // waiting for xdg-open failed
    Failed,     // xdg-open ended without success
  };
  static constexpr std::string_view type_name = "tessild::platform::BrowserError";
};
// Why no browser was opened, in a sentence for the operator.
using BrowserError = KindedError<BrowserFailure>;

// Whether the text starts with "http://" or "https://" (scheme in any case).
bool is_web_url(std::string_view url);

// Runs xdg-open with the URL as its one argument, in a session of its own
// so the browser it starts outlives this process, with its standard streams
// on the null device, and waits for it. Only http and https URLs are opened.
std::expected<void, BrowserError> open_in_browser(std::string_view url);

}  // namespace tessild::platform
