// Reading the terminal: bytes to key events, and the input thread's loop.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "base/async/clock.hpp"
#include "base/async/queue.hpp"
#include "base/report.hpp"
#include "platform/tty.hpp"
#include "tui/term/event.hpp"

namespace tessild::tui::term {

// The input thread's loop over one terminal descriptor: keys from it,
// Resize on SIGWINCH, a Ctrl+C press on SIGINT, as the operator would
// type it, and QuitSignal on SIGTERM or SIGHUP, which must not wait.
// Each turn reads at most one buffer and decodes it in time linear in its
// size, so the signals are looked at again soon whatever the bytes were.
class InputPump {
 public:
  // Catches the signals from now on. The clock times a lone Esc, also the
  // one that drops a paste that does not end.
  static Result<InputPump> open(int fd, async::Clock& clock);

  // Sends events until the input ends (end of file, a read error, hang-up)
  // or the receiver is gone, then drops the sender.
  void run(async::Sender<Event> sender);

 private:
  InputPump(int fd, platform::SignalPipe signals, async::Clock& clock)
      : fd_(fd), signals_(std::move(signals)), clock_(&clock) {}
  int fd_;
  platform::SignalPipe signals_;
  async::Clock* clock_;
};

// While the loop has not taken the events sent, the pump stops reading
// once they hold this much (counted as their size and their text's); the
// terminal keeps the rest. A loop busy in a long turn so never makes the
// queue grow without bound, whatever the terminal sends meanwhile.
inline constexpr std::size_t kMaxQueuedBytes = std::size_t{4} << 20;

// Events a loop handles before one frame at most; the rest wait for the
// next.
inline constexpr std::size_t kMaxBatch = std::size_t{1} << 16;

// Appends the events already queued, up to `limit` in the batch, so that
// a loop draws once for all of them; true once the queue has ended.
bool take_waiting(async::Receiver<Event>& events, std::vector<Event>& batch,
                  std::size_t limit = kMaxBatch);

// A pump on standard input, opened before the terminal is taken: a quit
// signal that came before its handler would end the process with the
// terminal raw.
Result<InputPump> open_terminal_input_pump(async::Clock& clock);

// The input thread's body.
void terminal_input_pump(InputPump pump, async::Sender<Event> sender);

}  // namespace tessild::tui::term
