// Takes the terminal on its standard input and output and leaves it in the
// way its argument names, for the tests that check it is always given back.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "base/text.hpp"
#include "tui/term/input.hpp"
#include "tui/term/terminal.hpp"
#include "tui/term/widgets.hpp"

using namespace tessild::tui::term;

namespace {

// Ends the program with status 1 if the terminal cannot be taken, so callers get a terminal they
// need not check.
std::unique_ptr<Terminal> take() {
  auto terminal = Terminal::open();
  if (!terminal) {
    std::fprintf(stderr, "%s\n", terminal.error().sentence().c_str());
    std::exit(1);
  }
  return std::move(*terminal);
}

void show(Screen& screen, const char* text) {
  auto drawn = screen.draw([&](Frame& f) { f.render(Paragraph{.text = {Line(text)}}, f.area()); });
  // Status 2 stands for a failed draw, apart from 1 for opening, 3 for the caught exception and 4
  // for a failed restore.
  if (!drawn) std::exit(2);
}

// Draws "ready", then on the first Ctrl+C "quitting", and hangs there as a
// panel would while its core stops slowly.
int quit_slowly() {
  auto pump = InputPump::open(0, tessild::async::real_clock());
  if (!pump) return 1;
  auto terminal = take();
  auto [tx, rx] = tessild::async::make_queue<Event>();
  // Input is read on a thread of its own and crosses to the coroutine through the queue, whose
  // sender moves into that thread.
  std::thread([&pump, tx = std::move(tx)]() mutable { pump->run(std::move(tx)); }).detach();
  show(*terminal, "ready");
  boost::asio::io_context ctx;
  boost::asio::co_spawn(
      ctx,
      [&]() -> boost::asio::awaitable<void> {
        // Quitting does not leave the loop: further events are still received, and the program
        // stays until it is ended from outside or the queue has no more to give.
        while (auto event = co_await rx.receive()) {
          auto* key = std::get_if<KeyEvent>(&*event);
          if ((key && key->ctrl && key->is_char(U'c')) || is_quit_signal(*event))
            show(*terminal, "quitting");
        }
      },
      boost::asio::detached);
  ctx.run();
  return 0;
}

// Ctrl is the one modifier shown, so Ctrl+C reads "ctrl+c" and Alt+X just "x". Keys without a name
// here give their enumerator number.
std::string key_name(const KeyEvent& key) {
  std::string name = key.ctrl ? "ctrl+" : "";
  if (key.code.key == Key::Char) {
    std::string text;
    tessild::text::append_utf8(text, key.code.ch);
    return name + text;
  }
  if (key.code.key == Key::Enter) return name + "enter";
  if (key.code.key == Key::Left) return name + "left";
  return name + "key " + std::to_string(static_cast<int>(key.code.key));
}

// A small panel that shows the last key; q quits.
int demo() {
  auto pump = InputPump::open(0, tessild::async::real_clock());
  if (!pump) return 1;
  auto terminal = take();
  auto [tx, rx] = tessild::async::make_queue<Event>();
  std::thread([&pump, tx = std::move(tx)]() mutable { pump->run(std::move(tx)); }).detach();
  std::string last = "none";
  auto draw = [&] {
    auto drawn = terminal->draw([&](Frame& f) {
      Block block{.borders = BorderType::Rounded,
                  .title = Line(" tessild "),
                  .padding = Padding::horizontal(1)};
      f.render(block, f.area());
      // The second line holds double-width characters and a clear-screen sequence, so the screen
      // shows how a paragraph treats both.
      f.render(Paragraph{.text = {Line("last key: " + last), Line("名前 \x1b[2J")}},
               block.inner(f.area()));
    });
    if (!drawn) std::exit(2);
  };
  draw();
  boost::asio::io_context ctx;
  boost::asio::co_spawn(
      ctx,
      [&]() -> boost::asio::awaitable<void> {
        while (auto event = co_await rx.receive()) {
          if (auto* key = std::get_if<KeyEvent>(&*event)) {
            // A q with a modifier is shown like other keys. Once the coroutine ends, ctx.run
            // returns and the terminal is restored explicitly.
            if (key->no_modifiers() && key->is_char(U'q')) co_return;
            last = key_name(*key);
          }
          draw();
        }
      },
      boost::asio::detached);
  ctx.run();
  return terminal->restore() ? 0 : 4;
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "quit-slowly") return quit_slowly();
  if (mode == "demo") return demo();
  if (mode == "exception") {
    // The terminal lives inside the try block, so unwinding destroys it before the handler runs;
    // without a handler, C++ leaves open whether the stack is unwound at all.
    try {
      auto terminal = take();
      show(*terminal, "hello");
      throw std::runtime_error("boom");
    } catch (const std::exception&) {
      return 3;
    }
  }
  auto terminal = take();
  show(*terminal, "hello");
  // These three ends skip the destructors of locals, so the terminal's own is not run.
  if (mode == "terminate") std::terminate();
  if (mode == "segv") ::raise(SIGSEGV);
  if (mode == "abort") std::abort();
  if (!terminal->restore()) return 4;
  return 0;
}
