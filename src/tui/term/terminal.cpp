/*
 * Holds the real terminal raw on the alternate screen and draws frames on it. Screen::draw takes
 * the current size, lets the caller fill a buffer of that size, and writes the bytes the renderer
 * returns. The renderer assumes that its bytes arrive and that the screen stays as drawn, so it is
 * invalidated when either fails to hold. raw_ is set exactly while the terminal still has to be
 * given back.
 */
#include "tui/term/terminal.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "platform/fd_io.hpp"

namespace tessild::tui::term {

Status Screen::draw(const std::function<void(Frame&)>& draw) {
  auto size = this->size();
  if (!size) return std::unexpected(size.error());
  if (screen_lost()) renderer_.invalidate();
  Buffer buffer(Rect{0, 0, size->width, size->height});
  Frame frame(buffer);
  draw(frame);
  std::string bytes = renderer_.render(std::move(buffer), frame.cursor());
  auto wrote = write(bytes);
  // render() has already recorded this frame as drawn, so after a failed write the next one must
  // start from a clear screen.
  if (!wrote) renderer_.invalidate();
  return wrote;
}

Result<std::unique_ptr<Terminal>> Terminal::open() {
  auto refuse = [](std::string_view why) {
    return failf("failed to initialize terminal: {}", why);
  };
  if (!platform::is_terminal(STDIN_FILENO) || !platform::is_terminal(STDOUT_FILENO) ||
      !platform::same_file(STDIN_FILENO, STDOUT_FILENO))
    return refuse("standard input and output are not one terminal");
  const char* term = std::getenv("TERM");
  if (!term || !*term) return refuse("TERM is not set");
  if (std::string_view(term) == "dumb") return refuse("TERM is \"dumb\"");
  auto mode = detect_color_mode();
  auto raw = platform::RawMode::enter(STDIN_FILENO, STDOUT_FILENO, std::string(kLeaveSequence),
                                      std::string(kEnterSequence));
  if (!raw) return refuse(raw.error().message());
  // The object owns the raw mode before the enter sequence is written, so that restore() can undo
  // both if the write fails.
  std::unique_ptr<Terminal> terminal(new Terminal(mode, std::move(*raw)));
  if (auto wrote = platform::write_all(STDOUT_FILENO, kEnterSequence); !wrote) {
    (void)terminal->restore();
    return refuse(wrote.error().message());
  }
  return terminal;
}

Terminal::~Terminal() {
  (void)restore();
}

Result<Size> Terminal::size() {
  auto size = platform::tty_size(STDOUT_FILENO);
  if (!size) return failf("could not read the terminal size: {}", size.error().message());
  return Size{size->columns, size->rows};
}

Status Terminal::restore() {
  if (!raw_) return {};
  auto restored = raw_->restore();
  // Cleared even after a failure, so the destructor neither tries again nor prints the message
  // twice.
  raw_.reset();
  if (restored) return {};
  auto text = restored.error().message();
  fmt::print(stderr, "Failed to restore terminal: {}\n", text);
  std::fflush(stderr);
  return fail(text);
}

bool Terminal::screen_lost() {
  const auto now = platform::tty_continued_count();
  // Storing the new count at once makes several stops between two frames cost a single redraw.
  return std::exchange(continued_, now) != now;
}

Status Terminal::write(std::string_view bytes) {
  if (bytes.empty()) return {};
  if (auto wrote = platform::write_all(STDOUT_FILENO, bytes); !wrote)
    return failf("could not write to the terminal: {}", wrote.error().message());
  return {};
}

}  // namespace tessild::tui::term
