/*
 * Reads TOML text with toml++ behind a nesting check and turns a refusal into text for a terminal.
 * parse_toml gives a table or an error whose line and column count from 1. positioned later looks
 * those numbers up in a document, so it must get the text that was refused. There excerpt finds
 * the line, cuts a window around the fault, masks parts of it and measures the marker in columns
 * as shown, not in bytes.
 */
#include "config/toml_error.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.hpp"
#include "config/toml_lexer.hpp"
#include "config/toml_scan.hpp"

namespace tessild::config {
namespace {

// The excerpt's width in terminal columns, and how much of it may lie
// before the fault; a cut end shows as "...".
constexpr std::size_t kExcerptWidth = 100;
constexpr std::size_t kExcerptBefore = 40;
// Not counted in kExcerptWidth: a full window cut at both ends takes 106 columns.
constexpr std::string_view kCut = "...";

// Messages and excerpts show control characters (C0, DEL and C1, which a
// terminal may take as the start of an escape sequence) and bytes that are
// no UTF-8 escaped.
constexpr text::Quoting kShown{.marks = false, .invalid = text::Quoting::Invalid::Hex};

// Returns how many bytes of `s` the shown character took, which callers use as their step to the
// next one.
std::size_t append_shown(std::string& out, std::string_view s, std::size_t i) {
  return text::append_quoted_char(out, s, i, kShown);
}

// Terminal columns of a shown piece: one a character.
std::size_t columns(std::string_view shown) {
  return text::code_point_count(shown);
}

// Measures by rendering into a scratch string, so an escaped character counts with the full width
// of its escape.
std::size_t shown_columns(std::string_view s, std::size_t i, std::size_t* bytes = nullptr) {
  std::string piece;
  const std::size_t n = append_shown(piece, s, i);
  if (bytes) *bytes = n;
  return columns(piece);
}

std::string escape_controls(std::string_view text) {
  return text::quoted(text, kShown);
}

// The start of the character before `i`, not before `floor`.
std::size_t previous_start(std::string_view s, std::size_t i, std::size_t floor) {
  // Needs `i` above `floor`. If the sequence found at `p` does not end exactly at `i`, the bytes
  // before `i` form no whole character and the step back is a single byte.
  const std::size_t p = std::max(text::boundary_before(s, i - 1), floor);
  return text::sequence_length(s, p) == i - p ? p : i - 1;
}

struct Excerpt {
  std::string text;
  // Spaces to print before the marker, a leading "..." included.
  std::size_t marker_column = 0;
  std::size_t marker_width = 1;
};

// The faulty line, cut around the fault and with secrets hidden.
Excerpt excerpt(std::string_view document, std::size_t line, std::size_t column, std::size_t length,
                bool parsed) {
  std::size_t line_begin = 0;
  for (std::size_t n = 1; n < line && line_begin != std::string_view::npos; ++n) {
    line_begin = document.find('\n', line_begin);
    if (line_begin != std::string_view::npos) ++line_begin;
  }
  if (line_begin == std::string_view::npos) line_begin = document.size();
  std::size_t line_end = std::min(document.find('\n', line_begin), document.size());
  if (line_end > line_begin && document[line_end - 1] == '\r') --line_end;
  std::size_t content_begin = line_begin;
  if (line_begin == 0 && document.substr(0, line_end).starts_with(kByteOrderMark))
    content_begin = kByteOrderMark.size();

  // The fault's byte; columns past the line's end stay as a count.
  std::size_t fault = content_begin;
  // For `a = ` and column 7, six steps are wanted and the line has four characters: the fault
  // lands on the line end and 2 stays in `beyond`, to be added to the marker's column later.
  std::size_t beyond = column > 0 ? column - 1 : 0;
  while (beyond > 0 && fault < line_end) {
    fault += std::max<std::size_t>(text::sequence_length(document, fault), 1);
    --beyond;
  }
  fault = std::min(fault, line_end);

  // Grows leftwards by whole characters until the next would pass kExcerptBefore, so an escape is
  // never cut in half.
  std::size_t window_begin = fault, before = 0;
  while (window_begin > content_begin) {
    const std::size_t p = previous_start(document, window_begin, content_begin);
    const std::size_t w = shown_columns(document, p);
    if (before + w > kExcerptBefore) break;
    before += w;
    window_begin = p;
  }
  // Columns unused on the left go to the right: with 10 columns before the fault, 90 are left from
  // it on. The character at the fault is taken whatever its width.
  std::size_t window_end = fault, width = before;
  while (window_end < line_end) {
    std::size_t n = 0;
    const std::size_t w = shown_columns(document, window_end, &n);
    if (width + w > kExcerptWidth && window_end > fault) break;
    width += w;
    window_end += n;
  }

  const LineSpans spans = scan_line(document, line_begin, line_end, window_begin, window_end);
  // Decides by the span a byte lies in; text in no span stays readable. On a secret line of
  // unparsed text, a key that ends at or before the fault is still shown, while one reaching past
  // it is hidden whole.
  auto hidden = [&](std::size_t at) {
    return std::any_of(spans.in_window.begin(), spans.in_window.end(), [&](const TomlSpan& s) {
      if (at < s.begin || at >= s.end) return false;
      switch (s.kind) {
        case TomlSpan::Kind::Comment:
          return true;
        case TomlSpan::Kind::Key:
          // From the fault on, what reads as a key may be anything.
          return s.token_like || (spans.secret && !parsed && s.end > fault);
        default:
          return spans.secret || s.token_like;
      }
    });
  };

  Excerpt out;
  if (window_begin > content_begin) out.text = kCut;
  std::size_t shown = columns(out.text);
  std::size_t marked = 0, marker_end = 0;
  for (std::size_t i = window_begin; i < window_end;) {
    if (i == fault) out.marker_column = shown;
    const std::size_t size_before = out.text.size();
    std::size_t n = 1;
    if (hidden(i)) {
      out.text += '*';
      // One star stands for one character, not one byte. The minimum of 1 keeps the loop moving
      // where no valid sequence starts.
      n = std::max<std::size_t>(text::sequence_length(document, i), 1);
    } else {
      n = append_shown(out.text, document, i);
    }
    shown += columns(std::string_view(out.text).substr(size_before));
    // `length` counts source characters but the marker ends at a shown column: a marked character
    // shown four columns wide gets four carets.
    if (i >= fault && marked < length) {
      ++marked;
      marker_end = shown;
    }
    i += n;
  }
  // The loop never meets a fault at the line end, so its column is set here.
  if (fault >= window_end) out.marker_column = shown + beyond;
  if (marker_end > out.marker_column) out.marker_width = marker_end - out.marker_column;
  if (window_end < line_end) out.text += kCut;
  return out;
}

}  // namespace

std::string TomlReadError::what() const {
  std::string out = escape_controls(message) + "\n";
  if (!keys.empty()) {
    out += "in `";
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i) out += '.';
      out += escape_controls(keys[i]);
    }
    out += "`\n";
  }
  return out;
}

std::string TomlReadError::positioned(std::string_view document) const {
  const Excerpt shown = excerpt(document, line, column, length, parsed);
  const std::string number = std::to_string(line);
  const std::string gutter(number.size(), ' ');
  return fmt::format("TOML parse error at line {}, column {}\n{} |\n{} | {}\n{} | {}{}\n{}\n", line,
                     column, gutter, number, shown.text, gutter,
                     std::string(shown.marker_column, ' '), std::string(shown.marker_width, '^'),
                     escape_controls(message));
}

TomlReadError from_parse_error(const toml::parse_error& error) {
  TomlReadError e;
  e.message = std::string(error.description());
  // toml++ uses 0 for an unknown position; the minimum keeps both numbers 1-based.
  e.line = std::max<std::size_t>(error.source().begin.line, 1);
  e.column = std::max<std::size_t>(error.source().begin.column, 1);
  return e;
}

std::expected<toml::table, TomlReadError> parse_toml(std::string_view text) {
  // Must come before toml::parse, because running out of stack cannot be caught as an exception.
  if (auto at = find_excess_nesting(text)) {
    TomlReadError e;
    e.message = fmt::format("keys and values nest more than {} levels deep", kMaxTomlDepth);
    const std::string_view before = text.substr(0, *at);
    const std::size_t line_begin = before.rfind('\n') == std::string_view::npos
                                       ? (before.starts_with(kByteOrderMark) ? 3 : 0)
                                       : before.rfind('\n') + 1;
    e.line = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
    e.column = columns(before.substr(line_begin)) + 1;
    return std::unexpected(std::move(e));
  }
  // Only syntax errors become a result; other exceptions, such as a failed allocation, pass
  // through to the caller.
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    return std::unexpected(from_parse_error(e));
  }
}

}  // namespace tessild::config
