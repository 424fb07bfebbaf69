// Reading the terminal: bytes to key events, and the input thread's loop.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/async/queue.hpp"
#include "base/report.hpp"
#include "platform/tty.hpp"
#include "tui/term/event.hpp"

struct TermKey;

namespace tessild::tui::term {

// Key sequences as the terminal named by TERM sends them (UTF-8; a lone ESC
// is a key of its own once `kEscWaitMs` passed without more).
class KeyDecoder {
 public:
  static constexpr int kEscWaitMs = 50;

  KeyDecoder();
  ~KeyDecoder();
  KeyDecoder(const KeyDecoder&) = delete;
  KeyDecoder& operator=(const KeyDecoder&) = delete;

  // Takes what fits of the bytes; returns how many it took.
  std::size_t push(std::string_view bytes);
  // The next whole key, if one is there. Sequences that are no key (mouse
  // and other reports) are skipped.
  std::optional<KeyEvent> next();
  // True when the bytes so far may be the start of a longer sequence: wait
  // kEscWaitMs for more, then call force().
  bool waiting() const { return waiting_; }
  // The key of the bytes held so far, taken as they are.
  std::optional<KeyEvent> force();

 private:
  TermKey* tk_;
  bool waiting_ = false;
};

// The input thread's loop over one terminal descriptor: keys from it,
// Resize on SIGWINCH, and a Ctrl+C press on SIGINT, SIGTERM or SIGHUP, so
// that another process ending the panel stops it as the operator would.
class InputPump {
 public:
  // Catches the signals from now on.
  static Result<InputPump> open(int fd);

  // Sends events until the input ends (end of file, a read error, hang-up)
  // or the receiver is gone, then drops the sender.
  void run(async::Sender<Event> sender);

 private:
  InputPump(int fd, platform::SignalPipe signals) : fd_(fd), signals_(std::move(signals)) {}
  int fd_;
  platform::SignalPipe signals_;
};

// Events a loop handles before one frame at most; the rest wait for the
// next.
inline constexpr std::size_t kMaxBatch = std::size_t{1} << 16;

// Appends the events already queued, up to kMaxBatch in the batch, so that
// a loop draws once for all of them; true once the queue has ended.
bool take_waiting(async::Receiver<Event>& events, std::vector<Event>& batch);

// A pump on standard input, opened before the terminal is taken: a quit
// signal that came before its handler would end the process with the
// terminal raw.
Result<InputPump> open_terminal_input_pump();

// The input thread's body.
void terminal_input_pump(InputPump pump, async::Sender<Event> sender);

}  // namespace tessild::tui::term
