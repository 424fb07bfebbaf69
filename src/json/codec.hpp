// Codecs: how one kind of member value is read (straight from JSON text, or
// from buffered content) and written.
//
// A codec for T is a struct with
//   static Read<T> read(Reader& r);   // direct; errors carry positions
//   static Read<T> read(Value&& v);   // buffered; consumes v
//   static void write(Writer& w, const T& v);
// json::Codec<T> is specialised here for strings, booleans, integers,
// UUIDs, timestamps, lists, optionals and arbitrary values (json::Value),
// and in record.hpp / union.hpp for described records and unions. A module
// with a type of its own (an identity parsed from a string, say) either
// specialises json::Codec<T> or passes its codec to the field explicitly.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/error.hpp"
#include "json/reader.hpp"
#include "json/timestamp.hpp"
#include "json/uuid.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace tessild::json {

template <class T>
struct Codec;

// What a buffered value is told as in an error: integer `5`, "unit value", ...
std::string found(const Value& v);

namespace detail {

template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
}

// A number (u64, i64 or double) as the integer type T; errors name `name`.
template <class T>
Read<T> integer_from(const Value& n, std::string_view name = integer_name<T>()) {
  if (n.kind() == Kind::u64) {
    if (n.as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return static_cast<T>(n.as_u64());
    return failure(invalid_value(found_integer(n.as_u64()), name));
  }
  if (n.kind() == Kind::i64) {
    std::int64_t i = n.as_i64();
    if constexpr (std::is_signed_v<T>) {
      if (i >= std::numeric_limits<T>::min()) return static_cast<T>(i);
    } else {
      // "-0", the one signed integer text gives that is not below zero.
      if (i == 0) return T{0};
    }
    return failure(invalid_value(found_integer(i), name));
  }
  return failure(invalid_type(found(n), name));
}

// Reads a string straight from text or names what was there instead.
inline Read<std::string> direct_string(Reader& r, std::string_view expected) {
  auto t = r.peek();
  if (!t) return failure(std::move(t.error()));
  if (*t != Token::string) return failure(r.invalid_type(expected));
  return r.read_string();
}

inline Read<std::string> buffered_string(Value&& v, std::string_view expected) {
  if (auto* s = v.get_string()) return std::move(*s);
  return failure(invalid_type(found(v), expected));
}

// A type read from a string by a parser whose error has no position.
template <class T, class Parse>
struct ParsedStringCodec {
  static Read<T> read(Reader& r) {
    auto s = direct_string(r, Parse::expected);
    if (!s) return failure(std::move(s.error()));
    auto v = Parse::parse(*s);
    if (!v) v.error().locate(r.position());
    return v;
  }
  static Read<T> read(Value&& v) {
    auto s = buffered_string(std::move(v), Parse::expected);
    if (!s) return failure(std::move(s.error()));
    return Parse::parse(*s);
  }
};

struct UuidParse {
  static constexpr std::string_view expected = "a formatted UUID string";
  static Read<Uuid> parse(std::string_view s) {
    auto u = Uuid::parse(s);
    if (!u) return failure(Error("UUID parsing failed: " + u.error().message()));
    return *u;
  }
};

struct TimestampParse {
  static constexpr std::string_view expected = "an RFC 3339 formatted date and time string";
  static Read<Timestamp> parse(std::string_view s) { return Timestamp::parse(s); }
};

}  // namespace detail

template <>
struct Codec<std::string> {
  static Read<std::string> read(Reader& r) { return detail::direct_string(r, "a string"); }
  static Read<std::string> read(Value&& v) {
    return detail::buffered_string(std::move(v), "a string");
  }
  static void write(Writer& w, const std::string& s) { w.string(s); }
};

template <>
struct Codec<bool> {
  static Read<bool> read(Reader& r) {
    auto t = r.peek();
    if (!t) return failure(std::move(t.error()));
    if (*t != Token::boolean) return failure(r.invalid_type("a boolean"));
    return r.read_bool();
  }
  static Read<bool> read(Value&& v) {
    if (auto b = v.get_bool()) return *b;
    return failure(invalid_type(found(v), "a boolean"));
  }
  static void write(Writer& w, bool b) { w.boolean(b); }
};

namespace detail {

// An integer of type T whose errors name `Name` as what was expected.
template <class T, std::string_view (*Name)()>
struct IntegerCodec {
  static Read<T> read(Reader& r) {
    auto t = r.peek();
    if (!t) return failure(std::move(t.error()));
    if (*t != Token::number) return failure(r.invalid_type(Name()));
    auto n = r.read_number();
    if (!n) return failure(std::move(n.error()));
    auto i = integer_from<T>(*n, Name());
    if (!i) return failure(r.locate(std::move(i.error())));
    return *i;
  }
  static Read<T> read(Value&& v) {
    if (!v.is_number()) return failure(invalid_type(found(v), Name()));
    return integer_from<T>(v, Name());
  }
  static void write(Writer& w, T v) {
    if constexpr (std::is_signed_v<T>)
      w.i64(v);
    else
      w.u64(v);
  }
};

constexpr std::string_view usize_name() {
  return "usize";
}

}  // namespace detail

template <class T>
requires(std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>) struct Codec<T>
    : detail::IntegerCodec<T, detail::integer_name<T>> {
};

// The full u64 range under the name the service gives a count ("usize").
using UsizeCodec = detail::IntegerCodec<std::uint64_t, detail::usize_name>;

template <>
struct Codec<Uuid> : detail::ParsedStringCodec<Uuid, detail::UuidParse> {
  static void write(Writer& w, const Uuid& u) { w.string(u.to_string()); }
};

template <>
struct Codec<Timestamp> : detail::ParsedStringCodec<Timestamp, detail::TimestampParse> {
  static void write(Writer& w, const Timestamp& t) { w.string(t.to_string()); }
};

// An arbitrary JSON value: kept as parsed, a repeated key keeping the place
// of its first occurrence and the value of its last.
template <>
struct Codec<Value> {
  static Read<Value> read(Reader& r) {
    auto v = r.read_value();
    if (v) v->collapse_duplicates();
    return v;
  }
  static Read<Value> read(Value&& v) {
    v.collapse_duplicates();
    return std::move(v);
  }
  static void write(Writer& w, const Value& v) { w.value(v); }
};

// A list of T, element codec C.
template <class T, class C = Codec<T>>
struct ListCodec {
  static Read<std::vector<T>> read(Reader& r) {
    auto t = r.peek();
    if (!t) return failure(std::move(t.error()));
    if (*t != Token::array) return failure(r.invalid_type("a sequence"));
    if (auto s = r.begin_array(); !s) return failure(std::move(s.error()));
    std::vector<T> out;
    for (;;) {
      auto more = r.next_element();
      if (!more) return failure(std::move(more.error()));
      if (!*more) return out;
      auto item = C::read(r);
      if (!item) return failure(std::move(item.error()));
      out.push_back(std::move(*item));
    }
  }
  static Read<std::vector<T>> read(Value&& v) {
    auto* items = v.get_array();
    if (!items) return failure(invalid_type(found(v), "a sequence"));
    std::vector<T> out;
    out.reserve(items->size());
    for (auto& item : *items) {
      auto e = C::read(std::move(item));
      if (!e) return failure(std::move(e.error()));
      out.push_back(std::move(*e));
    }
    return out;
  }
  static void write(Writer& w, const std::vector<T>& items) {
    w.begin_array();
    for (const auto& item : items) C::write(w, item);
    w.end_array();
  }
};

// None for null; anything else read by C.
template <class T, class C = Codec<T>>
struct OptionalCodec {
  static Read<std::optional<T>> read(Reader& r) {
    auto t = r.peek();
    if (!t) return failure(std::move(t.error()));
    if (*t == Token::null) {
      if (auto s = r.read_null(); !s) return failure(std::move(s.error()));
      return std::optional<T>();
    }
    auto v = C::read(r);
    if (!v) return failure(std::move(v.error()));
    return std::optional<T>(std::move(*v));
  }
  static Read<std::optional<T>> read(Value&& v) {
    if (v.is_null()) return std::optional<T>();
    auto inner = C::read(std::move(v));
    if (!inner) return failure(std::move(inner.error()));
    return std::optional<T>(std::move(*inner));
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v)
      C::write(w, *v);
    else
      w.null();
  }
};

template <class T>
struct Codec<std::vector<T>> : ListCodec<T> {};

template <class T>
struct Codec<std::optional<T>> : OptionalCodec<T> {};

// Entry points for any type with a codec.
template <class T>
Read<T> read(Reader& r) {
  return Codec<T>::read(r);
}
template <class T>
Read<T> read(Value&& v) {
  return Codec<T>::read(std::move(v));
}
// One whole JSON text read straight into T; only white space may follow.
template <class T>
Read<T> from_text(std::string_view text) {
  Reader r(text);
  auto v = Codec<T>::read(r);
  if (!v) return v;
  if (auto s = r.finish(); !s) return failure(std::move(s.error()));
  return v;
}
// One whole JSON text parsed into buffered content first and T read from
// it; errors take the position where the text reader stopped.
template <class T>
Read<T> from_text_buffered(std::string_view text) {
  Reader r(text);
  auto v = r.read_value();
  if (!v) return failure(std::move(v.error()));
  if (auto s = r.finish(); !s) return failure(std::move(s.error()));
  auto out = Codec<T>::read(std::move(*v));
  if (!out) return failure(r.locate(std::move(out.error())));
  return out;
}
template <class T>
void write(Writer& w, const T& v) {
  Codec<T>::write(w, v);
}
template <class T>
std::string to_text(const T& v) {
  std::string out;
  Writer w(out);
  Codec<T>::write(w, v);
  return out;
}

}  // namespace tessild::json
