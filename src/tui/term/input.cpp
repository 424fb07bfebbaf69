#include "tui/term/input.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "platform/fd_io.hpp"
#include "tui/term/decoder.hpp"

namespace tessild::tui::term {
namespace {

void log_dropped(KeyDecoder& decoder) {
  for (const auto& d : decoder.take_dropped()) {
    const char* why = d.why == KeyDecoder::Dropped::Why::TooLong    ? "too long"
                      : d.why == KeyDecoder::Dropped::Why::CutShort ? "cut short"
                                                                    : "too long; the rest dropped";
    log::debug(kTuiInputLogTarget, fmt::format("dropped a terminal {} sequence: {}", d.kind, why),
               {{"bytes", d.bytes}});
  }
}

// Milliseconds until the deadline, rounded up so that the wait never wakes
// before it; -1 for none.
int wait_ms(const std::optional<KeyDecoder::time_point>& deadline, async::Clock& clock) {
  if (!deadline) return -1;
  const auto left = *deadline - clock.now();
  if (left <= async::Clock::duration::zero()) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

// What an event holds, for the queue's bound.
std::size_t weight(const Event& e) {
  std::size_t text = 0;
  if (const auto* paste = std::get_if<Paste>(&e)) text = paste->text.size();
  if (const auto* typed = std::get_if<Typed>(&e)) text = typed->text.size();
  return sizeof(Event) + text;
}

// How often a pump that stopped reading looks whether the loop took its
// events.
constexpr int kFullPollMs = 1;

}  // namespace

Result<InputPump> InputPump::open(int fd, async::Clock& clock) {
  auto signals = platform::SignalPipe::open();
  if (!signals) return failf("could not catch terminal signals: {}", signals.error().message());
  return InputPump(fd, std::move(*signals), clock);
}

void InputPump::run(async::Sender<Event> sender) {
  KeyDecoder decoder;
  std::vector<Event> events;
  // What was sent since the queue was last seen empty: the loop takes
  // everything queued at once, so an empty queue means all of it is taken.
  std::size_t queued = 0;
  // False once the receiver is gone.
  auto send = [&] {
    log_dropped(decoder);
    for (auto& e : events) {
      queued += weight(e);
      if (!sender.send(std::move(e))) return false;
    }
    events.clear();
    return true;
  };
  std::vector<char> buf(std::size_t{16} << 10);
  for (;;) {
    if (queued > 0 && sender.queued() == 0) queued = 0;
    const bool full = queued >= kMaxQueuedBytes;
    int timeout = wait_ms(decoder.deadline(), *clock_);
    if (full) timeout = timeout < 0 ? kFullPollMs : std::min(timeout, kFullPollMs);
    // Full, it waits for the signals alone.
    auto ready = platform::wait_input(full ? -1 : fd_, signals_.fd(), timeout);
    if (!ready) return;
    if (!*ready) {
      // Nothing more came: what is held is taken as it is.
      decoder.expire(clock_->now(), events);
      if (!send()) return;
      continue;
    }
    if ((*ready)->signals) {
      for (int sig : signals_.take()) {
        if (sig == SIGWINCH || sig == SIGCONT) {
          if (auto size = platform::tty_size(fd_);
              size && !sender.send(Resize{size->columns, size->rows}))
            return;
        } else if (sig == SIGINT) {
          if (!sender.send(KeyEvent{KeyCode::character(U'c'), false, true})) return;
        } else if (!sender.send(QuitSignal{})) {
          return;
        }
      }
    }
    if ((*ready)->closed) return;
    if (!(*ready)->input) continue;
    auto n = platform::read_some(fd_, buf);
    if (!n || *n == 0) return;
    decoder.feed(std::string_view(buf.data(), *n), clock_->now(), events);
    if (!send()) return;
  }
}

bool take_waiting(async::Receiver<Event>& events, std::vector<Event>& batch, std::size_t limit) {
  while (batch.size() < limit) {
    auto more = events.try_receive();
    if (!more) return more.error() == async::TryRecvError::Closed;
    batch.push_back(std::move(*more));
  }
  return false;
}

Result<InputPump> open_terminal_input_pump(async::Clock& clock) {
  return InputPump::open(STDIN_FILENO, clock);
}

void terminal_input_pump(InputPump pump, async::Sender<Event> sender) {
  pump.run(std::move(sender));
}

}  // namespace tessild::tui::term
