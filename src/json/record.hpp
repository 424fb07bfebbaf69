// Records described once: their name, their members in declaration order
// with a presence class and a codec. The readers (object and array form,
// direct and buffered), the writer and every expected text come from that
// description.
//
//   struct ProjectRef {
//     json::Uuid id;
//     std::string name;
//     std::optional<std::string> note;
//     std::vector<std::string> tags;
//   };
//   // Beside the type, in its namespace (found by argument-dependent lookup):
//   constexpr auto json_description(std::type_identity<ProjectRef>) {
//     return json::record<ProjectRef>("ProjectRef",
//         json::required("id", &ProjectRef::id),
//         json::required("name", &ProjectRef::name),
//         json::optional("note", &ProjectRef::note).omit_when_none(),
//         json::defaulted("tags", &ProjectRef::tags).omit_when_empty());
//   }
//   json::from_text<ProjectRef>(text); json::read<ProjectRef>(std::move(value));
//   json::to_text(ref);
//
// The variant of a tagged union that carries its own members is described
// with json::struct_variant<T>("Union::Variant", ...) instead: the same
// reading, with the expected texts of a struct variant.
//
// A union whose members stand in the record's own object, beside the
// record's members, is a flattened member (one per record at most):
//
//   json::record<Event>("Event", json::required("event_id", &Event::event_id),
//                        json::flattened(&Event::kind));
//
// Such a record has no array form. Its own keys are read as usual; every
// other key is kept with its value, in order and duplicates included, and
// once the object has ended and the missing members are settled, the
// flattened codec reads them as one buffered object. It is written after
// the record's own members, through the codec's write_members.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "json/codec.hpp"

namespace tessild::json {

enum class Presence : std::uint8_t { required, optional, defaulted };
enum class Omit : std::uint8_t { never, when_none, when_empty };

template <class R, class T, class C>
struct Field {
  using record_type = R;
  using value_type = T;
  using codec = C;

  std::string_view name;
  T R::*member;
  Presence presence;
  Omit omit = Omit::never;
  T (*make_default)() = nullptr;

  // Writing only: a record still reads back what its writer wrote.
  constexpr Field omit_when_none() const {
    Field f = *this;
    f.omit = Omit::when_none;
    return f;
  }
  constexpr Field omit_when_empty() const {
    Field f = *this;
    f.omit = Omit::when_empty;
    return f;
  }

  bool omitted(const R& r) const {
    if (omit == Omit::when_none) {
      if constexpr (requires { (r.*member).has_value(); }) return !(r.*member).has_value();
    }
    if (omit == Omit::when_empty) {
      if constexpr (requires { (r.*member).empty(); }) return (r.*member).empty();
    }
    return false;
  }
  T default_value() const {
    // A required member of a type without a default is never asked for one.
    if constexpr (std::is_default_constructible_v<T>)
      return make_default ? make_default() : T{};
    else
      return make_default();
  }
};

// An object without it fails with "missing field".
template <class R, class T>
constexpr Field<R, T, Codec<T>> required(std::string_view name, T R::*m) {
  return {name, m, Presence::required};
}
template <class C, class R, class T>
constexpr Field<R, T, C> required(std::string_view name, T R::*m) {
  return {name, m, Presence::required};
}

// None when absent or null; in the array form its element must be there.
template <class R, class T>
constexpr Field<R, std::optional<T>, OptionalCodec<T>> optional(std::string_view name,
                                                                std::optional<T> R::*m) {
  return {name, m, Presence::optional};
}
// With the codec of the value inside.
template <class C, class R, class T>
constexpr Field<R, std::optional<T>, OptionalCodec<T, C>> optional(std::string_view name,
                                                                   std::optional<T> R::*m) {
  return {name, m, Presence::optional};
}

// Takes its default when absent (an empty list, none, or what make gives);
// may be left off the end of the array form.
template <class R, class T>
constexpr Field<R, T, Codec<T>> defaulted(std::string_view name, T R::*m, T (*make)() = nullptr) {
  return {name, m, Presence::defaulted, Omit::never, make};
}
template <class C, class R, class T>
constexpr Field<R, T, C> defaulted(std::string_view name, T R::*m, T (*make)() = nullptr) {
  return {name, m, Presence::defaulted, Omit::never, make};
}

// The members of a union (or a record) standing flat in the record's own
// object. C needs read(Value&&) and write_members(Writer&, const T&).
template <class R, class T, class C>
struct Flattened {
  using record_type = R;
  using value_type = T;
  using codec = C;

  T R::*member;
};

template <class R, class T>
constexpr Flattened<R, T, Codec<T>> flattened(T R::*m) {
  return {m};
}
template <class C, class R, class T>
constexpr Flattened<R, T, C> flattened(T R::*m) {
  return {m};
}

template <class F>
struct is_flattened : std::false_type {};
template <class R, class T, class C>
struct is_flattened<Flattened<R, T, C>> : std::true_type {};
template <class F>
constexpr bool is_flattened_v = is_flattened<std::remove_cvref_t<F>>::value;

enum class RecordKind : std::uint8_t { record, struct_variant };

template <class R, class... F>
struct RecordDescription {
  using type = R;
  static constexpr std::size_t size = sizeof...(F);
  static constexpr bool has_flattened = (is_flattened_v<F> || ...);
  static_assert((std::size_t{is_flattened_v<F>} + ... + 0) <= 1,
                "one flattened member per record: it takes every key the record does not");

  std::string_view name;
  RecordKind kind;
  std::tuple<F...> fields;

  // "struct X" or "struct variant E::V".
  std::string expected() const {
    return std::string(kind == RecordKind::record ? "struct " : "struct variant ") +
           std::string(name);
  }
  // The same with " with N elements": the array form ended too early.
  std::string expected_elements() const { return expected() + with_elements(size); }
};

template <class R, class... F>
constexpr RecordDescription<R, F...> record(std::string_view name, F... fields) {
  static_assert((std::is_same_v<typename F::record_type, R> && ...));
  return {name, RecordKind::record, std::tuple<F...>(fields...)};
}

template <class R, class... F>
constexpr RecordDescription<R, F...> struct_variant(std::string_view name, F... fields) {
  static_assert((std::is_same_v<typename F::record_type, R> && ...));
  return {name, RecordKind::struct_variant, std::tuple<F...>(fields...)};
}

// A type is described when json_description(std::type_identity<T>) is found.
template <class T>
concept Described = requires {
  json_description(std::type_identity<T>{});
};

template <class T>
constexpr auto description_of() {
  return json_description(std::type_identity<T>{});
}

template <class D>
struct is_record_description : std::false_type {};
template <class R, class... F>
struct is_record_description<RecordDescription<R, F...>> : std::true_type {};

template <class T>
concept DescribedRecord =
    Described<T> && is_record_description<decltype(description_of<T>())>::value;

namespace detail {

// Calls fn(field) for the field at runtime index i.
template <class Tuple, class Fn, std::size_t... I>
void visit_field(const Tuple& t, std::size_t i, Fn&& fn, std::index_sequence<I...>) {
  ((i == I ? (fn(std::get<I>(t)), 0) : 0), ...);
}
template <class D, class Fn>
void visit_field(const D& d, std::size_t i, Fn&& fn) {
  visit_field(d.fields, i, fn, std::make_index_sequence<D::size>{});
}

// A flattened member has no key of its own.
template <class F>
bool has_key(const F& f, std::string_view key) {
  if constexpr (is_flattened_v<F>)
    return false;
  else
    return f.name == key;
}

template <class D>
int field_index(const D& d, std::string_view key) {
  int found_at = -1;
  std::size_t i = 0;
  std::apply(
      [&](const auto&... f) {
        ((found_at < 0 && has_key(f, key) ? found_at = static_cast<int>(i) : 0, ++i), ...);
      },
      d.fields);
  return found_at;
}

// After the object: the members not seen, in declaration order.
template <class D, class R>
ReadStatus settle(const D& d, R& out, const std::array<bool, D::size>& seen) {
  ReadStatus status;
  for (std::size_t i = 0; i < D::size && status; ++i) {
    if (seen[i]) continue;
    visit_field(d, i, [&](const auto& f) {
      if constexpr (!is_flattened_v<decltype(f)>) {
        if (f.presence == Presence::required)
          status = failure(missing_field(f.name));
        else
          out.*f.member = f.default_value();
      }
    });
  }
  return status;
}

// The array form ended at member `from`: defaulted members take their
// default; the first other one fails with its position.
template <class D, class R>
ReadStatus settle_short(const D& d, R& out, std::size_t from) {
  ReadStatus status;
  for (std::size_t i = from; i < D::size && status; ++i) {
    visit_field(d, i, [&](const auto& f) {
      if constexpr (!is_flattened_v<decltype(f)>) {
        if (f.presence == Presence::defaulted)
          out.*f.member = f.default_value();
        else
          status = failure(invalid_length(i, d.expected_elements()));
      }
    });
  }
  return status;
}

// Reads member i of out from src (a Reader, or a buffered Value&&).
template <class D, class R, class Source>
ReadStatus read_field(const D& d, std::size_t i, R& out, Source&& src) {
  ReadStatus status;
  visit_field(d, i, [&](const auto& f) {
    if constexpr (!is_flattened_v<decltype(f)>) {
      auto v = std::decay_t<decltype(f)>::codec::read(std::forward<Source>(src));
      if (v)
        out.*f.member = std::move(*v);
      else
        status = failure(std::move(v.error()));
    }
  });
  return status;
}

// The keys the record did not take, read by its flattened member.
template <class D, class R>
ReadStatus read_flattened(const D& d, R& out, Value::Object&& rest) {
  ReadStatus status;
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              if constexpr (is_flattened_v<decltype(f)>) {
                auto v = std::decay_t<decltype(f)>::codec::read(Value(std::move(rest)));
                if (v)
                  out.*f.member = std::move(*v);
                else
                  status = failure(std::move(v.error()));
              }
            }(),
            ...);
      },
      d.fields);
  return status;
}

template <class D>
Read<typename D::type> read_record(const D& d, Reader& r) {
  using R = typename D::type;
  auto t = r.peek();
  if (!t) return failure(std::move(t.error()));
  R out{};
  if (*t == Token::object) {
    if (auto s = r.begin_object(); !s) return failure(std::move(s.error()));
    std::array<bool, D::size> seen{};
    [[maybe_unused]] Value::Object rest;  // for the flattened member
    std::string key;
    for (;;) {
      auto more = r.next_key(key);
      if (!more) return failure(std::move(more.error()));
      if (!*more) break;
      int i = field_index(d, key);
      if (i < 0) {
        if constexpr (D::has_flattened) {
          auto v = r.read_value();
          if (!v) return failure(std::move(v.error()));
          rest.push_back(Member{std::move(key), std::move(*v)});
        } else if (auto s = r.skip_value(); !s) {
          return failure(std::move(s.error()));
        }
        continue;
      }
      if (seen[i]) return failure(Error(duplicate_field(key).message(), r.key_position()));
      seen[i] = true;
      if (auto s = read_field(d, static_cast<std::size_t>(i), out, r); !s)
        return failure(std::move(s.error()));
    }
    if (auto s = settle(d, out, seen); !s) return failure(r.locate(std::move(s.error())));
    if constexpr (D::has_flattened) {
      if (auto s = read_flattened(d, out, std::move(rest)); !s)
        return failure(r.locate(std::move(s.error())));
    }
    return out;
  }
  // The flattened member takes keys, which an array does not have.
  if constexpr (D::has_flattened) return failure(r.invalid_type(d.expected()));
  if (*t == Token::array) {
    if (auto s = r.begin_array(); !s) return failure(std::move(s.error()));
    for (std::size_t i = 0; i < D::size; ++i) {
      auto more = r.next_element();
      if (!more) return failure(std::move(more.error()));
      if (!*more) {
        if (auto s = settle_short(d, out, i); !s) return failure(r.locate(std::move(s.error())));
        return out;
      }
      if (auto s = read_field(d, i, out, r); !s) return failure(std::move(s.error()));
    }
    auto more = r.next_element();
    if (!more) return failure(std::move(more.error()));
    if (*more) return failure(r.error_at_next("trailing characters"));
    return out;
  }
  return failure(r.invalid_type(d.expected()));
}

// Buffered: members of an object (array form: elements) consumed in order.
template <class D>
Read<typename D::type> read_record(const D& d, Value&& v) {
  using R = typename D::type;
  R out{};
  if (auto* members = v.get_object()) {
    std::array<bool, D::size> seen{};
    [[maybe_unused]] Value::Object rest;  // for the flattened member
    for (auto& m : *members) {
      int i = field_index(d, m.key);
      if (i < 0) {
        if constexpr (D::has_flattened) rest.push_back(std::move(m));
        continue;
      }
      if (seen[i]) return failure(duplicate_field(m.key));
      seen[i] = true;
      if (auto s = read_field(d, static_cast<std::size_t>(i), out, std::move(m.value)); !s)
        return failure(std::move(s.error()));
    }
    if (auto s = settle(d, out, seen); !s) return failure(std::move(s.error()));
    if constexpr (D::has_flattened) {
      if (auto s = read_flattened(d, out, std::move(rest)); !s)
        return failure(std::move(s.error()));
    }
    return out;
  }
  if constexpr (D::has_flattened) return failure(invalid_type(found(v), d.expected()));
  if (auto* items = v.get_array()) {
    const std::size_t n = items->size();
    for (std::size_t i = 0; i < D::size && i < n; ++i) {
      if (auto s = read_field(d, i, out, std::move((*items)[i])); !s)
        return failure(std::move(s.error()));
    }
    if (n < D::size) {
      if (auto s = settle_short(d, out, n); !s) return failure(std::move(s.error()));
      return out;
    }
    if (n > D::size) return failure(invalid_length(n, elements_in_sequence(D::size)));
    return out;
  }
  return failure(invalid_type(found(v), d.expected()));
}

// The record's own members, then those of its flattened member.
template <class D>
void write_members(const D& d, Writer& w, const typename D::type& r) {
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              if constexpr (!is_flattened_v<decltype(f)>) {
                if (f.omitted(r)) return;
                w.key(f.name);
                std::decay_t<decltype(f)>::codec::write(w, r.*f.member);
              }
            }(),
            ...);
        (
            [&] {
              if constexpr (is_flattened_v<decltype(f)>)
                std::decay_t<decltype(f)>::codec::write_members(w, r.*f.member);
            }(),
            ...);
      },
      d.fields);
}

}  // namespace detail

// The declaration-order position of the member a key names (compared byte
// for byte); nothing for a key the record does not know.
template <DescribedRecord R>
std::optional<std::size_t> member_index(std::string_view key) {
  int i = detail::field_index(description_of<R>(), key);
  if (i < 0) return std::nullopt;
  return static_cast<std::size_t>(i);
}

template <DescribedRecord R>
struct Codec<R> {
  static Read<R> read(Reader& r) { return detail::read_record(description_of<R>(), r); }
  static Read<R> read(Value&& v) { return detail::read_record(description_of<R>(), std::move(v)); }
  // The members alone, for a variant whose members stand beside a tag.
  static void write_members(Writer& w, const R& r) {
    detail::write_members(description_of<R>(), w, r);
  }
  static void write(Writer& w, const R& r) {
    w.begin_object();
    write_members(w, r);
    w.end_object();
  }
};

}  // namespace tessild::json
