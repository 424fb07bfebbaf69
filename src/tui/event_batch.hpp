// The events that were waiting before one frame, walked as one batch: a
// Ctrl+C among them quits at once, so that it never waits behind a paste
// typed before it; a paste, or a run of typed characters, goes into an open
// input as one insertion; typed text acts as its characters' keys, one
// after another, until one of them opens an input, which takes the rest.
// A paste is never keys: with no input open it is passed over. A paste
// still coming gives the status line a notice.
// The Quickstart and the panel walk their batches with it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tui/term/event.hpp"

namespace tessild::tui {

// A Ctrl+C press.
bool is_interrupt(const term::Event& event);

// What the status line says of a paste still coming.
std::string_view paste_notice(const term::PasteNotice& notice);

// One thing to do: a key to handle; typed text, or a paste, for the open
// input; a notice for the status line; or an event passed over, which only
// causes the redraw. The text is where the batch holds it, valid until the
// next step: a paste can be megabytes.
struct BatchStep {
  enum class Kind { Key, Text, Paste, Notice, Passed };
  Kind kind = Kind::Passed;
  term::KeyEvent key;
  std::string_view text;
};

class EventBatch {
 public:
  explicit EventBatch(std::span<const term::Event> events) : events_(events) {}

  // A Ctrl+C is among the events.
  bool interrupted() const;

  // The next step, given whether an input is open now; nothing at the end.
  std::optional<BatchStep> next(bool input_open);

  // The events taken so far, the one under way included.
  std::size_t consumed() const { return next_; }

 private:
  std::span<const term::Event> events_;
  std::size_t next_ = 0;
  // The rest of a typed text read as keys.
  std::string_view typing_;
  std::size_t typing_pos_ = 0;
  // The run of typed characters the last Text step joined.
  std::string run_;
};

}  // namespace tessild::tui
