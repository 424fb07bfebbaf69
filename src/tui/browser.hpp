// Opening the service's pages in the operator's browser. The panel never
// starts a browser itself: a second copy of this program, given only
// "--open-url" and the address, does it detached from the panel's terminal,
// so a browser that runs in a terminal cannot take the panel's keys.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tessild::tui {

struct App;

// The bring-your-own-agent guide on the service's documentation site (a
// build setting, TESSILD_DOCS_URL).
std::string guide_url();

// Starts `opener` (the running executable when none is given) with
// "--open-url" and the address, and does not wait for it. The error is the
// start's, as the system gave it, or no_such_file_or_directory when the
// running executable's path is not known; callers show its message().
std::expected<void, std::error_code> open_url_in_browser(
    std::string_view url, const std::optional<std::filesystem::path>& opener = std::nullopt);

struct StatusMessage {
  std::string text;
  bool is_error = false;
  bool operator==(const StatusMessage&) const = default;
};

// Takes the App's pending page and opens it; nothing when none was pending.
// A failure reads "<the action's failure text> (<system error>)".
std::optional<StatusMessage> run_browser_action(App& app);

// The Quickstart's text for opening the guide.
StatusMessage guide_open_result(const std::expected<void, std::error_code>& opened);

}  // namespace tessild::tui
