// The reading error of every JSON reader: a message and, when the value came
// from JSON text, the 1-based line and column where the reader stood.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/report.hpp"

namespace tessild::json {

struct Position {
  std::uint32_t line = 1;
  std::uint32_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

class Error {
 public:
  static constexpr std::string_view type_name = "tessild::json::Error";

  explicit Error(std::string message, std::optional<Position> position = std::nullopt)
      : message_(std::move(message)), position_(position) {}

  const std::string& message() const { return message_; }
  const std::optional<Position>& position() const { return position_; }
  // Errors raised on buffered content get the position of the text reader
  // they pass through; an error that already has one keeps it.
  void locate(Position p) {
    if (!position_) position_ = p;
  }

  // "message", or "message at line L column C".
  std::string what() const;
  Report report() const { return Report(what(), std::string(type_name)); }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
  std::optional<Position> position_;
};

template <class T>
using Read = std::expected<T, Error>;
using ReadStatus = std::expected<void, Error>;

inline std::unexpected<Error> failure(Error e) {
  return std::unexpected<Error>(std::move(e));
}

// The fixed messages of the record readers.
Error missing_field(std::string_view name);
Error duplicate_field(std::string_view name);
// "unknown variant `x`, expected `a`", "... `a` or `b`", "... one of `a`, `b`, `c`".
Error unknown_variant(std::string_view value, std::span<const std::string_view> known);
Error invalid_type(std::string_view found, std::string_view expected);
Error invalid_value(std::string_view found, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected);

// Found-value descriptions: integer `5`, floating point `1.5`, string "x", ...
std::string found_bool(bool b);
std::string found_integer(std::uint64_t v);
std::string found_integer(std::int64_t v);
std::string found_float(double v);
std::string found_string(std::string_view s);

// "N elements in sequence" / "1 element in sequence".
std::string elements_in_sequence(std::size_t n);
// "struct X with N elements" style suffix: " with N elements" / " with 1 element".
std::string with_elements(std::size_t n);

}  // namespace tessild::json

template <>
struct fmt::formatter<tessild::json::Error> : fmt::formatter<std::string_view> {
  auto format(const tessild::json::Error& e, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.what(), ctx);
  }
};
