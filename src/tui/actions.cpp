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

bool begin_clipboard_copy(App& app, std::string text) {
  if (app.clipboard_copy_pending()) return false;
  // Named first: g++ 12 destroys an aggregate argument inside a co_await
  // twice.
  auto copying = platform::copy_with_clipboard_commands(text, app.env.clipboard, app.clock());
  app.copy_started(
      ClipboardCopy{std::move(text), async::spawn(app.env.executor, std::move(copying))});
  return true;
}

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

bool clipboard_copy_pending(const App& app) {
  return app.clipboard_copy_pending();
}

asio::awaitable<void> complete_clipboard_copy(App& app) {
  auto done = app.take_finished_copy();
  if (!done) co_return;
  auto copied = co_await done->task.join();
  app.clipboard_copied(done->text, copied && *copied);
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

asio::awaitable<void> settle_clipboard_copy(App& app) {
  if (!app.clipboard_copy_pending()) co_return;
  co_await app.until_copy_ended();
  co_await complete_clipboard_copy(app);
}

asio::awaitable<bool> restart_app_serving(App& app) {
  daemon::ServingState next = app.serving_restarting();
  // Named first: g++ 12 destroys temporaries inside a co_await twice.
  auto restarted =
      daemon::restart_serving(app.env.executor, next, app.env.serving_options_in_force());
  const bool started = co_await std::move(restarted);
  app.serving_restarted(std::move(next.daemon));
  co_return started;
}

}  // namespace tessild::tui
