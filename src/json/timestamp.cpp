/*
 * Converts between date-time text and an instant held as whole seconds since 1970 plus
 * nanoseconds. Parsing moves one cursor through the text, checks the date and clock ranges once
 * the whole text has matched, then turns the date into a day count and subtracts the zone offset.
 * Formatting goes the other way, from seconds to days to a date. Both rest on a pair of inverse
 * day formulas whose years begin in March.
 */
#include "json/timestamp.hpp"

#include <chrono>

#include <fmt/format.h>

#include "base/text.hpp"

namespace tessild::json {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as months of the previous year, which puts the leap day last in its
  // year. 1970-01-01 thus becomes year 1969, day 306, and the result is 0.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted to round down: -1 gives era -1
  // and year 399 within it.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Counting from March as 0, (153 * month + 2) / 5 is the number of days before the month: 0, 31,
  // 61, 92 and so on.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month, day;
};

// Inverse of days_from_civil; the same shift by 719468 makes 0000-03-01 day 0.
Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Removes the leap days before dividing by 365. The last term matters only on the final day of
  // an era: 146096 gives 145999 / 365 = 399, not 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

// The month must already be known to be 1 to 12, since it indexes the table.
unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return days[m - 1];
}

constexpr std::int64_t kMinSeconds = -62167219200;  // 0000-01-01T00:00:00Z
constexpr std::int64_t kMaxSeconds = 253402300799;  // 9999-12-31T23:59:59Z

// A cursor over text it does not own. peek and advance do no bounds check, so callers test done
// first.
class Scanner {
 public:
  explicit Scanner(std::string_view t) : t_(t) {}

  static constexpr const char* premature = "premature end of input";
  static constexpr const char* invalid = "input contains invalid characters";

  bool done() const { return i_ >= t_.size(); }
  char peek() const { return t_[i_]; }
  void skip_blanks() {
    while (!done() && (peek() == ' ' || peek() == '\t')) ++i_;
  }
  // After the zone any white space may end the text, line breaks included.
  void skip_white_space() {
    while (!done() && text::is_ascii_space(peek())) ++i_;
  }
  // Exactly n digits.
  Read<unsigned> digits(int n) {
    unsigned v = 0;
    for (int k = 0; k < n; ++k) {
      if (done()) return failure(Error(premature));
      char c = peek();
      if (!text::is_ascii_digit(c)) return failure(Error(invalid));
      v = v * 10 + static_cast<unsigned>(c - '0');
      ++i_;
    }
    return v;
  }
  // A separator character, blanks allowed before it.
  ReadStatus separator(char c) {
    skip_blanks();
    if (done()) return failure(Error(premature));
    if (peek() != c) return failure(Error(invalid));
    ++i_;
    return {};
  }
  // Moves the cursor only on a match, so alternatives can be tried in turn.
  bool take(std::string_view s) {
    if (t_.substr(i_, s.size()) != s) return false;
    i_ += s.size();
    return true;
  }
  bool take_ci(std::string_view s) {
    if (!text::equals_ignoring_ascii_case(t_.substr(i_, s.size()), s)) return false;
    i_ += s.size();
    return true;
  }
  void advance() { ++i_; }

 private:
  std::string_view t_;
  std::size_t i_ = 0;
};

}  // namespace

Read<Timestamp> Timestamp::parse(std::string_view text) {
  Scanner s(text);
  auto fail = [](const char* why) { return failure(Error(why)); };
  constexpr const char* out_of_range = "input is out of range";

  auto year = s.digits(4);
  if (!year) return std::unexpected(year.error());
  if (auto r = s.separator('-'); !r) return std::unexpected(r.error());
  auto month = s.digits(2);
  if (!month) return std::unexpected(month.error());
  if (auto r = s.separator('-'); !r) return std::unexpected(r.error());
  auto day = s.digits(2);
  if (!day) return std::unexpected(day.error());

  if (s.done()) return fail(Scanner::premature);
  if (s.peek() == 'T' || s.peek() == 't') {
    s.advance();
  } else if (s.peek() == ' ') {
    // A run of blanks replacing the "T" must start with a space; tabs may follow.
    s.skip_blanks();
  } else {
    return fail(Scanner::invalid);
  }

  auto hour = s.digits(2);
  if (!hour) return std::unexpected(hour.error());
  if (auto r = s.separator(':'); !r) return std::unexpected(r.error());
  auto minute = s.digits(2);
  if (!minute) return std::unexpected(minute.error());
  if (auto r = s.separator(':'); !r) return std::unexpected(r.error());
  auto second = s.digits(2);
  if (!second) return std::unexpected(second.error());

  std::uint32_t nanos = 0;
  if (!s.done() && s.peek() == '.') {
    s.advance();
    int count = 0;
    while (!s.done() && text::is_ascii_digit(s.peek())) {
      // Further digits are dropped, not rounded, which also keeps the value within 32 bits.
      if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(s.peek() - '0');
      ++count;
      s.advance();
    }
    if (count == 0) return fail(s.done() ? Scanner::premature : Scanner::invalid);
    // Scales short fractions to nanoseconds: ".5" reads as 5, then eight multiplications give
    // 500000000.
    for (int k = count; k < 9; ++k) nanos *= 10;
  }

  s.skip_blanks();
  if (s.done()) return fail(Scanner::premature);
  std::int64_t offset = 0;
  if (s.take("Z") || s.take("z") || s.take_ci("UTC")) {
    offset = 0;
  } else {
    int sign = 0;
    if (s.take("+"))
      sign = 1;
    else if (s.take("-") || s.take("\xE2\x88\x92"))
      sign = -1;
    else
      return fail(Scanner::invalid);
    auto oh = s.digits(2);
    if (!oh) return std::unexpected(oh.error());
    s.skip_blanks();
    if (!s.done() && s.peek() == ':') s.advance();
    auto om = s.digits(2);
    if (!om) return std::unexpected(om.error());
    if (*oh > 23 || *om > 59) return fail(out_of_range);
    // The product is made signed before the sign is applied; "-05:30" gives -19800.
    offset = sign * static_cast<std::int64_t>(*oh * 3600 + *om * 60);
  }
  s.skip_white_space();
  if (!s.done()) return fail("trailing input");

  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 ||
      *second > 60)
    return fail(out_of_range);
  // Must follow the month check above, which keeps the table index in bounds.
  if (*day > days_in_month(*year, *month)) return fail(out_of_range);

  unsigned sec = *second;
  if (sec == 60) {
    // A leap second is held as the second before it with nanos past 1e9.
    sec = 59;
    nanos += 1'000'000'000;
  }
  // Local time minus offset is UTC: 1970-01-01T01:00:00+02:00 gives 3600 - 7200 = -3600.
  std::int64_t seconds =
      days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + sec - offset;
  // Checked after the offset, which can push a valid local date outside the range, as in
  // 0000-01-01T00:00:00+01:00.
  if (seconds < kMinSeconds || seconds > kMaxSeconds) return fail(out_of_range);
  return from_unix(seconds, nanos);
}

std::string Timestamp::to_string() const {
  // Rounds down so the remainder stays within 0 to 86399: -1 gives day -1 and remainder 86399, or
  // 23:59:59.
  std::int64_t days = seconds_ >= 0 ? seconds_ / 86400 : -((-seconds_ + 86399) / 86400);
  std::int64_t rem = seconds_ - days * 86400;
  Civil c = civil_from_days(days);
  unsigned hour = static_cast<unsigned>(rem / 3600);
  unsigned minute = static_cast<unsigned>(rem % 3600 / 60);
  unsigned second = static_cast<unsigned>(rem % 60);
  std::uint32_t frac = nanos_;
  // Undoes the leap second form made by parse: second 59 with 1500000000 nanos prints as "60.500".
  if (frac >= 1'000'000'000) {
    second += 1;
    frac -= 1'000'000'000;
  }
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, hour,
                                minute, second);
  if (frac != 0) {
    if (frac % 1'000'000 == 0)
      out += fmt::format(".{:03}", frac / 1'000'000);
    else if (frac % 1'000 == 0)
      out += fmt::format(".{:06}", frac / 1'000);
    else
      out += fmt::format(".{:09}", frac);
  }
  out += 'Z';
  return out;
}

Timestamp utc_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // Rounding down, unlike a cast, keeps the remainder non-negative before 1970, as the unsigned
  // nanos need.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  return Timestamp::from_unix(seconds.count(), static_cast<std::uint32_t>(nanos.count()));
}

}  // namespace tessild::json
