// A parsed JSON value held in memory ("buffered content").
//
// It keeps what the text said and nothing more: objects are ordered lists of
// members in the order of the text, a key that occurs twice kept twice;
// integers without a minus sign are u64, with one i64 ("-0" too), everything
// else that is a number is a double. Building one by hand follows the same rule: a
// non-negative signed integer is stored as u64, so Value(5) == parse("5").
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessild::json {

enum class Kind : std::uint8_t { null, boolean, u64, i64, f64, string, array, object };

struct Member;
class Reader;

class Value {
 public:
  using Array = std::vector<Value>;
  using Object = std::vector<Member>;

  // Defined below, once Member is complete.
  Value();
  Value(std::nullptr_t);
  Value(bool b);
  template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>) Value(I i);
  Value(double d);
  Value(std::string s);
  Value(std::string_view s);
  Value(const char* s);
  Value(Array a);
  Value(Object o);

  static Value array(std::initializer_list<Value> items = {});
  static Value object(std::initializer_list<Member> members = {});

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::null; }
  bool is_bool() const { return kind() == Kind::boolean; }
  bool is_string() const { return kind() == Kind::string; }
  bool is_array() const { return kind() == Kind::array; }
  bool is_object() const { return kind() == Kind::object; }
  bool is_integer() const { return kind() == Kind::u64 || kind() == Kind::i64; }
  bool is_number() const { return is_integer() || kind() == Kind::f64; }

  // Checked views: empty or null when the value is of another kind.
  std::optional<bool> get_bool() const;
  std::optional<std::uint64_t> get_u64() const;  // a non-negative integer
  std::optional<std::int64_t> get_i64() const;   // an integer within i64
  std::optional<double> get_f64() const;         // any number
  const std::string* get_string() const { return std::get_if<std::string>(&v_); }
  std::string* get_string() { return std::get_if<std::string>(&v_); }
  const Array* get_array() const { return std::get_if<Array>(&v_); }
  Array* get_array() { return std::get_if<Array>(&v_); }
  const Object* get_object() const { return std::get_if<Object>(&v_); }
  Object* get_object() { return std::get_if<Object>(&v_); }

  // Unchecked access; the kind must match.
  bool as_bool() const { return std::get<bool>(v_); }
  std::uint64_t as_u64() const { return std::get<std::uint64_t>(v_); }
  std::int64_t as_i64() const { return std::get<std::int64_t>(v_); }
  double as_f64() const { return std::get<double>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // Object members by key. With a key given twice the last one counts, as
  // for an arbitrary JSON value. Null when this is not an object or the key
  // is absent.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // Replaces the value of the key (its last occurrence) or appends the
  // member; turns a null into an empty object first.
  Value& set(std::string key, Value value);
  // Removes every member with the key; returns how many were removed.
  std::size_t erase(std::string_view key);
  // Appends to an array; turns a null into an empty array first.
  Value& push_back(Value item);

  // The value as an arbitrary JSON value: in every object a key given twice
  // keeps the place of its first occurrence and the value of its last.
  void collapse_duplicates();

  // Compact JSON text (see writer.hpp).
  std::string dump() const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  // The reader builds each value in its final place.
  friend class Reader;

  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array,
               Object>
      v_;
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : v_(b) {}
template <std::integral I>
requires(!std::same_as<I, bool> && !std::same_as<I, char>) Value::Value(I i) {
  if constexpr (std::is_signed_v<I>) {
    if (i < 0)
      v_ = static_cast<std::int64_t>(i);
    else
      v_ = static_cast<std::uint64_t>(i);
  } else {
    v_ = static_cast<std::uint64_t>(i);
  }
}
inline Value::Value(double d) : v_(d) {}
inline Value::Value(std::string s) : v_(std::move(s)) {}
inline Value::Value(std::string_view s) : v_(std::string(s)) {}
inline Value::Value(const char* s) : v_(std::string(s)) {}
inline Value::Value(Array a) : v_(std::move(a)) {}
inline Value::Value(Object o) : v_(std::move(o)) {}

}  // namespace tessild::json
