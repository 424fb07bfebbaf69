#include "tui/draw/overview.hpp"

#include <fmt/format.h>

#include "tui/draw/style.hpp"

namespace tessild::tui::draw {

std::int64_t whole_seconds_between(const json::Timestamp& from, const json::Timestamp& to) {
  constexpr std::int64_t kNanos = 1'000'000'000;
  // Both parts fit: seconds of years 0000-9999 and nanos below 2e9.
  std::int64_t seconds = to.unix_seconds() - from.unix_seconds();
  std::int64_t nanos = std::int64_t{to.nanos()} - std::int64_t{from.nanos()};
  seconds += nanos / kNanos;
  nanos %= kNanos;
  if (seconds > 0 && nanos < 0) --seconds;
  if (seconds < 0 && nanos > 0) ++seconds;
  return seconds;
}

std::string time_ago(const json::Timestamp& moment, const json::Timestamp& now) {
  std::int64_t s = std::max<std::int64_t>(whole_seconds_between(moment, now), 0);
  if (s < 60) return fmt::format("{}s ago", s);
  if (s < 3'600) return fmt::format("{}m ago", s / 60);
  if (s < 86'400) return fmt::format("{}h ago", s / 3'600);
  return fmt::format("{}d ago", s / 86'400);
}

term::Line panel_label_line(std::string_view label, term::Span value) {
  return term::Line{term::Span(pad_right(label, 16), muted()), std::move(value)};
}

}  // namespace tessild::tui::draw
