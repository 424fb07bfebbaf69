// RFC 3339 timestamps, held as an instant in UTC.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/error.hpp"

namespace tessild::json {

class Timestamp {
 public:
  Timestamp() = default;
  // nanos may reach 1e9 and beyond only for a leap second (":60").
  static Timestamp from_unix(std::int64_t seconds, std::uint32_t nanos = 0) {
    Timestamp t;
    t.seconds_ = seconds;
    t.nanos_ = nanos;
    return t;
  }

  // Reads "YYYY-MM-DD", then "T", "t" or blanks, then "hh:mm:ss" with an
  // optional fraction (the first nine digits count), then "Z", "z", "UTC" in
  // any case, or an offset of hours and minutes signed with "+", "-" or
  // U+2212, a ":" between them optional. Blanks may stand before each "-"
  // and ":" separator and before the zone; any white space may follow the
  // zone. An instant outside the
  // years 0000-9999 in UTC is refused: it could not be written back. The
  // error is the parser's reason ("premature end of input", ...), with no
  // position.
  static Read<Timestamp> parse(std::string_view text);

  std::int64_t unix_seconds() const { return seconds_; }
  std::uint32_t nanos() const { return nanos_; }

  // "YYYY-MM-DDThh:mm:ss", a fraction of 3, 6 or 9 digits only when it is
  // not zero (the fewest that hold it), then "Z".
  std::string to_string() const;

  friend auto operator<=>(const Timestamp&, const Timestamp&) = default;

 private:
  std::int64_t seconds_ = 0;
  std::uint32_t nanos_ = 0;
};

// The system clock's present instant.
Timestamp utc_now();

}  // namespace tessild::json
