// Service mode's standard output and standard error, each written by a
// thread of its own: an embedder that reads one of them late, or never,
// holds up neither the daemon's work nor its stop.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/log.hpp"
#include "cli/service_event.hpp"
#include "platform/background_writer.hpp"

namespace tessild::cli {

// Log lines held for standard error. A trigger that goes well logs nothing
// at INFO; one that fails, or a line an agent garbles, logs a WARN of 100
// to 650 bytes. So this holds more than a second and a half of the heaviest
// burst the daemon relays (1,000 triggers a second), each with its WARN,
// for a reader that pauses; and it is all that a reader that never reads
// costs. Beyond it, records are dropped and counted, and a note tells
// their number once what is held has been written.
inline constexpr std::size_t kLogHeldBytes = std::size_t{1} << 20;

// Events held for standard output, which are never dropped. A run emits a
// handful, most under a few hundred bytes, so none comes near this; one
// that did would wait for the reader to make room.
inline constexpr std::size_t kEventHeldBytes = std::size_t{1} << 20;

// How long both streams are still written once the mode has ended; what
// they could not take by then is given up, so that the process ends.
inline constexpr std::chrono::milliseconds kOutputGrace{500};

// The note written after dropped log lines, as a log line of its own.
std::string dropped_records_line(std::uint64_t dropped, bool colour);

class ServiceOutput {
 public:
  // Over standard output and standard error (or the descriptors given in
  // their place); installs the log sink, of records of level INFO and above
  // whatever the environment says.
  explicit ServiceOutput(bool colour);
  ServiceOutput(int out_fd, int err_fd, bool colour);
  // Removes the sink, then gives both streams kOutputGrace to be written.
  ~ServiceOutput();
  ServiceOutput(const ServiceOutput&) = delete;
  ServiceOutput& operator=(const ServiceOutput&) = delete;

  // The event as one line; waits while kEventHeldBytes are held.
  void event(const ServiceEvent& event);
  // The failure line, prefix and text, on standard error once the events
  // before it are written (kOutputGrace at most); gives 1.
  int failure(std::string_view prefix, std::string_view text);

 private:
  class Sink;
  platform::BackgroundWriter out_;
  platform::BackgroundWriter err_;
  std::shared_ptr<log::Sink> sink_;
};

}  // namespace tessild::cli
