#include "tui/actions.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "platform/clipboard.hpp"

namespace tessild::tui {

namespace asio = boost::asio;

namespace {

// A copy belongs to the popup that shows its code.
bool copy_still_shown(const App& app, const ClipboardCopy& copy) {
  const auto* pairing = std::get_if<app_mode::Pairing>(&app.mode);
  return pairing && pairing->pairing.code == copy.text;
}

}  // namespace

void App::copy_started(ClipboardCopy started) {
  copying_.emplace(std::move(started));
}

std::optional<ClipboardCopy> App::take_finished_copy() {
  if (!copying_) return std::nullopt;
  // Its outcome would replace a newer status and name a code no longer
  // shown; dropping the task ends its command.
  if (!copy_still_shown(*this, *copying_)) {
    copying_.reset();
    return std::nullopt;
  }
  if (!copying_->task.is_finished()) return std::nullopt;
  return std::exchange(copying_, std::nullopt);
}

void App::clipboard_copied(const std::string& text, bool copied) {
  if (copied) {
    set_status("copied " + text);
    return;
  }
  terminal_output += platform::osc52_sequence(text);
  set_status_error(std::string(kCopyFailed));
}

asio::awaitable<void> App::until_copy_ended() {
  if (copying_ && copy_still_shown(*this, *copying_)) co_await copying_->task.ready();
}

}  // namespace tessild::tui
