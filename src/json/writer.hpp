// Compact JSON output: no white space anywhere, strings escaped the one way
// every writer of the program uses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace tessild::json {

// Appends s as a JSON string: \" and \\, the short escapes \b \t \n \f \r,
// every other control character as \u00xx (lower-case hex), everything
// else, DEL and non-ASCII included, as it is.
void write_string(std::string& out, std::string_view s);
// Shortest text that reads back as the same double, always with a fraction
// or an exponent ("1.5", "100.0", "1e+300"); NaN and infinities as null.
void write_double(std::string& out, double d);
void write_value(std::string& out, const Value& v);
std::string to_string(const Value& v);

// Streaming writer with comma handling, for record writers and reports:
//   Writer w(out); w.begin_object().key("id").string(id).end_object();
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  Writer& begin_object() { return open('{'); }
  Writer& end_object() { return close('}'); }
  Writer& begin_array() { return open('['); }
  Writer& end_array() { return close(']'); }
  Writer& key(std::string_view k);

  Writer& null();
  Writer& boolean(bool b);
  Writer& u64(std::uint64_t v);
  Writer& i64(std::int64_t v);
  Writer& f64(double v);
  Writer& string(std::string_view s);
  Writer& value(const Value& v);
  // A complete JSON text written elsewhere, appended as one value.
  Writer& raw(std::string_view json);

  std::string& out() { return out_; }

 private:
  Writer& open(char c);
  Writer& close(char c);
  template <class F>
  Writer& scalar(F&& write) {
    separate();
    write();
    need_comma_ = true;
    return *this;
  }
  void separate() {
    if (need_comma_) out_.push_back(',');
  }

  std::string& out_;
  bool need_comma_ = false;
};

}  // namespace tessild::json
