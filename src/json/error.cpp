/*
 * Builds the texts of JSON reading errors. The functions that make an Error give it no position,
 * so what() returns the bare message until Error::locate() sets one. The found_* functions word
 * the value that was met, which Reader::invalid_type() passes on as `found`.
 */
#include "json/error.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "json/writer.hpp"

namespace tessild::json {

std::string Error::what() const {
  if (!position_) return message_;
  return fmt::format("{} at line {} column {}", message_, position_->line, position_->column);
}

Error missing_field(std::string_view name) {
  return Error(fmt::format("missing field `{}`", name));
}

Error duplicate_field(std::string_view name) {
  return Error(fmt::format("duplicate field `{}`", name));
}

Error unknown_variant(std::string_view value, std::span<const std::string_view> known) {
  std::string expected;
  // An empty list is accepted and reads "expected no variants"; one and two names have their own
  // forms, so "one of" starts only at three.
  if (known.empty()) {
    expected = "no variants";
  } else if (known.size() == 1) {
    expected = fmt::format("`{}`", known[0]);
  } else if (known.size() == 2) {
    expected = fmt::format("`{}` or `{}`", known[0], known[1]);
  } else {
    expected = "one of ";
    for (std::size_t i = 0; i < known.size(); ++i) {
      if (i) expected += ", ";
      expected += fmt::format("`{}`", known[i]);
    }
  }
  return Error(fmt::format("unknown variant `{}`, expected {}", value, expected));
}

// `found` goes in without backticks because the found_* texts bring their own: "invalid type:
// integer `5`, expected ...".
Error invalid_type(std::string_view found, std::string_view expected) {
  return Error(fmt::format("invalid type: {}, expected {}", found, expected));
}

Error invalid_value(std::string_view found, std::string_view expected) {
  return Error(fmt::format("invalid value: {}, expected {}", found, expected));
}

Error invalid_length(std::size_t length, std::string_view expected) {
  return Error(fmt::format("invalid length {}, expected {}", length, expected));
}

std::string found_bool(bool b) {
  return b ? "boolean `true`" : "boolean `false`";
}
std::string found_integer(std::uint64_t v) {
  return fmt::format("integer `{}`", v);
}
std::string found_integer(std::int64_t v) {
  return fmt::format("integer `{}`", v);
}

std::string found_float(double v) {
  std::string text;
  // The number is worded by write_double() from the JSON writer, not by fmt's own float format.
  write_double(text, v);
  return fmt::format("floating point `{}`", text);
}

std::string found_string(std::string_view s) {
  // Byte by byte, as serde shows a string: C1 controls and bytes that are
  // no UTF-8 pass as they are.
  return "string " + text::quoted(s, {.c1 = false});
}

// Only 1 takes the singular; 0 gives "0 elements in sequence".
std::string elements_in_sequence(std::size_t n) {
  return n == 1 ? std::string("1 element in sequence") : fmt::format("{} elements in sequence", n);
}

// The leading space lets the result follow a name directly, as in "struct X with 2 elements".
std::string with_elements(std::size_t n) {
  return n == 1 ? std::string(" with 1 element") : fmt::format(" with {} elements", n);
}

}  // namespace tessild::json
