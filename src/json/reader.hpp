// JSON text reader: a pull interface over UTF-8 text for the direct record
// readers, and parsing into buffered content.
//
// Positions are 1-based; the column counts bytes and names the last byte the
// reader consumed (for syntax errors, the offending byte). Every array and
// object counts one level of nesting, the outermost included; 127 levels are
// accepted and the 128th is refused with "recursion limit exceeded".
// Strings must be valid UTF-8 and escapes may not leave a lone surrogate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/error.hpp"
#include "json/value.hpp"

namespace tessild::json {

// What the next value is, seen from its first byte.
enum class Token : std::uint8_t { object, array, string, number, boolean, null };

class Reader {
 public:
  static constexpr int kMaxDepth = 128;

  explicit Reader(std::string_view text) : text_(text) {}

  // The kind of the next value; "EOF while parsing a value" at the end and
  // "expected value" on a byte that starts none.
  Read<Token> peek();
  // Only white space is left.
  bool at_end();
  // Refuses anything but white space after the top value ("trailing characters").
  ReadStatus finish();

  // Objects: begin_object(), then next_key(key) until it gives false.
  ReadStatus begin_object();
  Read<bool> next_key(std::string& key);
  // Arrays: begin_array(), then next_element() until it gives false; after
  // each true, read or skip one value.
  ReadStatus begin_array();
  Read<bool> next_element();

  Read<std::string> read_string();
  ReadStatus read_string_into(std::string& out);
  Read<bool> read_bool();
  ReadStatus read_null();
  // A number as u64, i64 or double (see value.hpp).
  Read<Value> read_number();
  // The next value as buffered content.
  Read<Value> read_value();
  ReadStatus skip_value();

  // Where the reader stands: the last byte consumed.
  Position position() const { return position_at(pos_); }
  std::size_t offset() const { return pos_; }
  // An error at the current position.
  Error error(std::string message) const { return Error(std::move(message), position()); }
  // An error at the byte the reader is looking at (after white space), such
  // as "trailing characters" at a left-over array element.
  Error error_at_next(std::string_view message) {
    skip_ws();
    return syntax(message);
  }
  // Where the last key read by next_key() ended: a duplicate is told there.
  Position key_position() const { return position_at(key_end_); }
  // Gives an error without a position (from buffered content) this one.
  Error locate(Error e) const {
    e.locate(position());
    return e;
  }
  // Reads the scalar at point to name it and gives "invalid type: {found},
  // expected {expected}" at the position after it. Arrays and objects are
  // not consumed ("sequence", "map"); null is told as "null".
  Error invalid_type(std::string_view expected);

 private:
  Position position_at(std::size_t index) const;
  Error syntax(std::string_view message) const;  // at the byte being looked at
  Error eof(std::string_view message) const;
  void skip_ws() {
    // Compact text has none: one look at a byte above the blank settles it.
    if (pos_ < text_.size() && static_cast<unsigned char>(text_[pos_]) > ' ') return;
    skip_spaces();
  }
  void skip_spaces();
  ReadStatus enter();
  ReadStatus literal(std::string_view word);
  template <bool Keep>
  ReadStatus parse_string(std::string& out);
  // Decodes the escape after a backslash to `out` (when kept) and moves it on.
  template <bool Keep>
  ReadStatus parse_escape(char*& out);
  // These fill a null value in place. A container is read into a vector of
  // its own first: the scratch stacks its members pass through may move.
  ReadStatus parse_into(Value& v);
  ReadStatus parse_scalar(Token t, Value& v);
  ReadStatus parse_members(Value::Object& out);
  ReadStatus parse_items(Value::Array& out);
  ReadStatus number_into(Value& v);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t key_end_ = 0;
  int depth_ = 0;
  bool first_[kMaxDepth + 1] = {};
};

// Parses one whole JSON text (only white space may follow the value).
// Members keep their order; duplicate keys are kept.
Read<Value> parse(std::string_view text);
// The same, as an arbitrary JSON value: a repeated key keeps the place of
// its first occurrence and the value of its last.
Read<Value> parse_collapsed(std::string_view text);

}  // namespace tessild::json
