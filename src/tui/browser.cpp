/*
 * Turns the page the App has pending into a started helper process and a line for the status
 * display. The action is first taken out of the App, then mapped to its address and its two
 * outcome texts, and the address is handed to a detached copy of the program. The result of that
 * start picks the text.
 */
#include "tui/browser.hpp"

#include <system_error>
#include <variant>

#include <fmt/format.h>

#include "base/overloaded.hpp"
#include "platform/process.hpp"
#include "platform/self_exe.hpp"
#include "tui/app.hpp"

namespace tessild::tui {

namespace {

struct ActionTexts {
  std::string url;
  std::string_view success;
  std::string_view failure;
};

// One lambda for each alternative of BrowserAction: a page added to the variant without its texts
// here does not compile. The two views point at string literals, so they outlive the action; the
// address is a copy.
ActionTexts texts_of(const BrowserAction& action) {
  return std::visit(
      overloaded{
          [](const browser_action::ApprovalPage& a) {
            return ActionTexts{a.url, "sent the approval page to your browser",
                               "could not launch a browser; use the pairing link"};
          },
          [](const browser_action::MachineSettings& a) {
            return ActionTexts{
                a.url, "opened the machine settings in your browser",
                "could not launch a browser; open the settings link shown in Config"};
          },
          [](const browser_action::Guide&) {
            return ActionTexts{
                guide_url(), "opened the bring your own agent guide",
                "could not launch a browser; open the bring your own agent guide manually"};
          },
      },
      action);
}

}  // namespace

std::string guide_url() {
  return TESSILD_DOCS_URL "/AI/bring-your-own";
}

std::expected<void, std::error_code> open_url_in_browser(
    std::string_view url, const std::optional<std::filesystem::path>& opener) {
  auto program = opener ? opener : platform::self_exe_path();
  if (!program) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  return platform::start_detached(*program, {"--open-url", std::string(url)});
}

std::optional<StatusMessage> run_browser_action(App& app) {
  auto taken = app.take_browser_action();
  if (!taken) return std::nullopt;
  BrowserAction action = std::move(*taken);
  auto texts = texts_of(action);
  auto opened = open_url_in_browser(texts.url, app.env.opener);
  // Success means that the helper process started, not that a page was shown. A failed approval
  // page reads, for example, "could not launch a browser; use the pairing link (No such file or
  // directory)".
  if (opened) return StatusMessage{std::string(texts.success), false};
  return StatusMessage{fmt::format("{} ({})", texts.failure, opened.error().message()), true};
}

StatusMessage guide_open_result(const std::expected<void, std::error_code>& opened) {
  if (opened) return {"Opened the bring your own agent guide", false};
  return {fmt::format("Could not launch a browser: {}", opened.error().message()), true};
}

}  // namespace tessild::tui
