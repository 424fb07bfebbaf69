/*
 * Words a buffered value for error messages: scalars pass their value to a helper for their kind,
 * while null, arrays and objects get a fixed phrase without their contents.
 */
#include "json/codec.hpp"

namespace tessild::json {

std::string found(const Value& v) {
  switch (v.kind()) {
    case Kind::null:
      return "unit value";
    case Kind::boolean:
      return found_bool(v.as_bool());
    case Kind::u64:
      return found_integer(v.as_u64());
    case Kind::i64:
      return found_integer(v.as_i64());
    case Kind::f64:
      return found_float(v.as_f64());
    case Kind::string:
      return found_string(v.as_string());
    case Kind::array:
      return "sequence";
    case Kind::object:
      return "map";
  }
  return {};
}

}  // namespace tessild::json
