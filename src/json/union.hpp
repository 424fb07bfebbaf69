// Tagged unions and enumerations, described once like records.
//
// A union type is a std::variant, or a struct deriving from one
// (`struct Origin : std::variant<A, B, C> { using variant::variant; };`).
// Its description names the union, the tag member and one tag value per
// alternative, in the variant's order:
//
//   constexpr auto json_description(std::type_identity<Origin>) {
//     return json::internally_tagged<Origin>("Origin", "origin", "mentioned", "routine",
//                                            "unknown")
//         .with_fallback("unknown");
//   }
//
// An alternative is a described record (its members stand flat beside the
// tag; json::struct_variant for a variant's own members, json::record for a
// carried record), another internally tagged union, or an empty struct: a
// unit variant. A fallback names the unit variant that unknown tag values
// give (only where the union has one).
//
//   json::adjacently_tagged<Parent>("Parent", "type", "id", "channel", "document")
//
// keeps the variant's value in a content member ("id"); each alternative is
// read by its own codec. Enumerations map names to the values 0..K-1 of a
// C++ enum in declaration order:
//
//   json::enumeration<ChannelType>("ChannelType", "public", "private", "team")
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "json/codec.hpp"
#include "json/record.hpp"

namespace tessild::json {

namespace detail {

template <class... T>
std::variant<T...> variant_base_of(const std::variant<T...>*);

}  // namespace detail

// The std::variant a union type is or derives from.
template <class U>
using variant_of = decltype(detail::variant_base_of(static_cast<const U*>(nullptr)));

template <class U>
constexpr std::size_t variant_count = std::variant_size_v<variant_of<U>>;

template <class U, std::size_t I>
using alternative_t = std::variant_alternative_t<I, variant_of<U>>;

// The members that remain of an internally tagged object once its tag is
// taken out, for a unit variant: an object (every member ignored) or an
// empty array.
ReadStatus read_unit_variant_content(Value&& content, std::string_view union_name,
                                     std::string_view variant_name);

// Maps a tag value to its variant. Names are compared byte for byte.
template <std::size_t K>
struct TagNames {
  std::array<std::string_view, K> names;

  int index_of(std::string_view s) const {
    for (std::size_t i = 0; i < K; ++i)
      if (names[i] == s) return static_cast<int>(i);
    return -1;
  }
  Error unknown(std::string_view s) const { return unknown_variant(s, names); }
};

template <class U, std::size_t K>
struct InternallyTagged {
  using type = U;
  std::string_view name;
  std::string_view tag;
  TagNames<K> tags;
  int fallback = -1;

  constexpr InternallyTagged with_fallback(std::string_view tag_value) const {
    InternallyTagged d = *this;
    for (std::size_t i = 0; i < K; ++i)
      if (tags.names[i] == tag_value) d.fallback = static_cast<int>(i);
    return d;
  }
  std::string expected() const { return "internally tagged enum " + std::string(name); }
};

template <class U, class... S>
constexpr InternallyTagged<U, sizeof...(S)> internally_tagged(std::string_view name,
                                                              std::string_view tag,
                                                              S... tag_values) {
  static_assert(sizeof...(S) == variant_count<U>, "one tag value per alternative");
  return {name, tag, {{std::string_view(tag_values)...}}};
}

template <class U, std::size_t K>
struct AdjacentlyTagged {
  using type = U;
  std::string_view name;
  std::string_view tag;
  std::string_view content;
  TagNames<K> tags;
  std::string expected() const { return "adjacently tagged enum " + std::string(name); }
};

template <class U, class... S>
constexpr AdjacentlyTagged<U, sizeof...(S)> adjacently_tagged(std::string_view name,
                                                              std::string_view tag,
                                                              std::string_view content,
                                                              S... tag_values) {
  static_assert(sizeof...(S) == variant_count<U>, "one tag value per alternative");
  return {name, tag, content, {{std::string_view(tag_values)...}}};
}

template <class E, std::size_t K>
struct Enumeration {
  using type = E;
  std::string_view name;
  TagNames<K> tags;
};

template <class E, class... S>
constexpr Enumeration<E, sizeof...(S)> enumeration(std::string_view name, S... names) {
  static_assert(std::is_enum_v<E>);
  return {name, {{std::string_view(names)...}}};
}

template <class D>
struct is_internally_tagged : std::false_type {};
template <class U, std::size_t K>
struct is_internally_tagged<InternallyTagged<U, K>> : std::true_type {};
template <class D>
struct is_adjacently_tagged : std::false_type {};
template <class U, std::size_t K>
struct is_adjacently_tagged<AdjacentlyTagged<U, K>> : std::true_type {};
template <class D>
struct is_enumeration : std::false_type {};
template <class E, std::size_t K>
struct is_enumeration<Enumeration<E, K>> : std::true_type {};

template <class T>
concept InternallyTaggedUnion =
    Described<T> && is_internally_tagged<decltype(description_of<T>())>::value;
template <class T>
concept AdjacentlyTaggedUnion =
    Described<T> && is_adjacently_tagged<decltype(description_of<T>())>::value;
template <class T>
concept DescribedEnumeration = Described<T> && is_enumeration<decltype(description_of<T>())>::value;

namespace detail {

// Enumeration names, read the way a plain enumeration member and the tag of
// an adjacently tagged union are: a string, or an object of one member
// whose key is the name.
template <std::size_t K>
Read<std::size_t> read_name(const TagNames<K>& tags, Reader& r) {
  auto t = r.peek();
  if (!t) return failure(std::move(t.error()));
  if (*t == Token::string) {
    auto s = r.read_string();
    if (!s) return failure(std::move(s.error()));
    int i = tags.index_of(*s);
    if (i < 0) return failure(r.locate(tags.unknown(*s)));
    return static_cast<std::size_t>(i);
  }
  if (*t != Token::object) return failure(r.error_at_next("expected value"));
  if (auto s = r.begin_object(); !s) return failure(std::move(s.error()));
  std::string key;
  auto more = r.next_key(key);
  if (!more) return failure(std::move(more.error()));
  if (!*more) return failure(r.error("expected value"));
  int i = tags.index_of(key);
  if (i < 0) return failure(Error(tags.unknown(key).message(), r.key_position()));
  auto u = r.peek();
  if (!u) return failure(std::move(u.error()));
  if (*u != Token::null) return failure(r.invalid_type("unit"));
  if (auto s = r.read_null(); !s) return failure(std::move(s.error()));
  more = r.next_key(key);
  if (!more) return failure(std::move(more.error()));
  if (*more) return failure(r.error("expected value"));
  return static_cast<std::size_t>(i);
}

template <std::size_t K>
Read<std::size_t> read_name(const TagNames<K>& tags, Value&& v) {
  if (auto* s = v.get_string()) {
    int i = tags.index_of(*s);
    if (i < 0) return failure(tags.unknown(*s));
    return static_cast<std::size_t>(i);
  }
  auto* members = v.get_object();
  if (!members) return failure(invalid_type(found(v), "string or map"));
  if (members->size() != 1) return failure(invalid_value("map", "map with a single key"));
  auto& m = members->front();
  int i = tags.index_of(m.key);
  if (i < 0) return failure(tags.unknown(m.key));
  const bool empty_object = m.value.is_object() && m.value.as_object().empty();
  if (!m.value.is_null() && !empty_object) return failure(invalid_type(found(m.value), "unit"));
  return static_cast<std::size_t>(i);
}

// A tag value from buffered content: a string, or a non-negative integer
// giving the variant by position.
template <std::size_t K>
Read<std::size_t> buffered_tag(const TagNames<K>& tags, int fallback, const Value& v) {
  if (auto* s = v.get_string()) {
    int i = tags.index_of(*s);
    if (i >= 0) return static_cast<std::size_t>(i);
    if (fallback >= 0) return static_cast<std::size_t>(fallback);
    return failure(tags.unknown(*s));
  }
  if (v.kind() == Kind::u64) {
    if (v.as_u64() < K) return static_cast<std::size_t>(v.as_u64());
    if (fallback >= 0) return static_cast<std::size_t>(fallback);
    return failure(invalid_value(found(v), "variant index 0 <= i < " + std::to_string(K)));
  }
  return failure(invalid_type(found(v), "variant identifier"));
}

// A tag value straight from text: strings only.
template <std::size_t K>
Read<std::size_t> direct_tag(const TagNames<K>& tags, int fallback, Reader& r) {
  auto t = r.peek();
  if (!t) return failure(std::move(t.error()));
  if (*t != Token::string) return failure(r.invalid_type("variant identifier"));
  auto s = r.read_string();
  if (!s) return failure(std::move(s.error()));
  int i = tags.index_of(*s);
  if (i >= 0) return static_cast<std::size_t>(i);
  if (fallback >= 0) return static_cast<std::size_t>(fallback);
  return failure(r.locate(tags.unknown(*s)));
}

template <class T>
concept UnitAlternative = std::is_empty_v<T> && !Described<T>;

template <class A>
void write_flat(Writer& w, const A& a) {
  if constexpr (!UnitAlternative<A>) Codec<A>::write_members(w, a);
}

// Reads the rest of a tagged value (an object without the tag, or the array
// after it) as the chosen alternative.
template <class D, std::size_t I>
Read<typename D::type> read_alternative(const D& d, Value&& rest) {
  using U = typename D::type;
  using A = alternative_t<U, I>;
  if constexpr (UnitAlternative<A>) {
    if (auto s = read_unit_variant_content(std::move(rest), d.name, d.tags.names[I]); !s)
      return failure(std::move(s.error()));
    return U(std::in_place_index<I>, A{});
  } else {
    auto a = Codec<A>::read(std::move(rest));
    if (!a) return failure(std::move(a.error()));
    return U(std::in_place_index<I>, std::move(*a));
  }
}

template <class D, std::size_t... I>
Read<typename D::type> dispatch(const D& d, std::size_t index, Value&& rest,
                                std::index_sequence<I...>) {
  Read<typename D::type> out = failure(Error("no variant"));
  ((index == I ? (out = read_alternative<D, I>(d, std::move(rest)), 0) : 0), ...);
  return out;
}

template <class D>
Read<typename D::type> dispatch(const D& d, std::size_t index, Value&& rest) {
  return dispatch(d, index, std::move(rest),
                  std::make_index_sequence<variant_count<typename D::type>>{});
}

template <class D>
Read<typename D::type> read_internally_tagged(const D& d, Value&& v) {
  if (auto* members = v.get_object()) {
    std::optional<std::size_t> index;
    Value::Object rest;
    rest.reserve(members->size());
    for (auto& m : *members) {
      if (m.key != d.tag) {
        rest.push_back(std::move(m));
        continue;
      }
      if (index) return failure(duplicate_field(d.tag));
      auto i = buffered_tag(d.tags, d.fallback, m.value);
      if (!i) return failure(std::move(i.error()));
      index = *i;
    }
    if (!index) return failure(missing_field(d.tag));
    return dispatch(d, *index, Value(std::move(rest)));
  }
  if (auto* items = v.get_array()) {
    if (items->empty()) return failure(missing_field(d.tag));
    auto i = buffered_tag(d.tags, d.fallback, items->front());
    if (!i) return failure(std::move(i.error()));
    items->erase(items->begin());
    return dispatch(d, *i, std::move(v));
  }
  return failure(invalid_type(found(v), d.expected()));
}

template <class D>
Read<typename D::type> read_internally_tagged(const D& d, Reader& r) {
  auto t = r.peek();
  if (!t) return failure(std::move(t.error()));
  if (*t == Token::object) {
    // The tag may stand anywhere: everything else is buffered until the
    // object ends.
    if (auto s = r.begin_object(); !s) return failure(std::move(s.error()));
    std::optional<std::size_t> index;
    Value::Object rest;
    std::string key;
    for (;;) {
      auto more = r.next_key(key);
      if (!more) return failure(std::move(more.error()));
      if (!*more) break;
      if (key == d.tag) {
        if (index) return failure(Error(duplicate_field(d.tag).message(), r.key_position()));
        auto i = direct_tag(d.tags, d.fallback, r);
        if (!i) return failure(std::move(i.error()));
        index = *i;
        continue;
      }
      auto v = r.read_value();
      if (!v) return failure(std::move(v.error()));
      rest.push_back(Member{std::move(key), std::move(*v)});
    }
    if (!index) return failure(r.error(missing_field(d.tag).message()));
    auto out = dispatch(d, *index, Value(std::move(rest)));
    if (!out) return failure(r.locate(std::move(out.error())));
    return out;
  }
  if (*t == Token::array) {
    if (auto s = r.begin_array(); !s) return failure(std::move(s.error()));
    auto more = r.next_element();
    if (!more) return failure(std::move(more.error()));
    if (!*more) return failure(r.error(missing_field(d.tag).message()));
    auto i = direct_tag(d.tags, d.fallback, r);
    if (!i) return failure(std::move(i.error()));
    Value::Array rest;
    for (;;) {
      more = r.next_element();
      if (!more) return failure(std::move(more.error()));
      if (!*more) break;
      auto v = r.read_value();
      if (!v) return failure(std::move(v.error()));
      rest.push_back(std::move(*v));
    }
    auto out = dispatch(d, *i, Value(std::move(rest)));
    if (!out) return failure(r.locate(std::move(out.error())));
    return out;
  }
  return failure(r.invalid_type(d.expected()));
}

template <class D>
void write_tagged_members(const D& d, Writer& w, const typename D::type& u) {
  const auto& v = static_cast<const variant_of<typename D::type>&>(u);
  w.key(d.tag).string(d.tags.names[v.index()]);
  std::visit([&](const auto& a) { write_flat(w, a); }, v);
}

// Adjacently tagged: the content codec of alternative `index`.
template <class D, std::size_t... I, class Source>
Read<typename D::type> read_content(std::size_t index, Source&& src, std::index_sequence<I...>) {
  using U = typename D::type;
  Read<U> out = failure(Error("no variant"));
  (
      [&] {
        if (index != I) return;
        using A = alternative_t<U, I>;
        auto a = Codec<A>::read(std::forward<Source>(src));
        if (a)
          out = U(std::in_place_index<I>, std::move(*a));
        else
          out = failure(std::move(a.error()));
      }(),
      ...);
  return out;
}

template <class D, class Source>
Read<typename D::type> read_content(std::size_t index, Source&& src) {
  return read_content<D>(index, std::forward<Source>(src),
                         std::make_index_sequence<variant_count<typename D::type>>{});
}

template <class D>
Read<typename D::type> read_adjacently_tagged(const D& d, Reader& r) {
  auto t = r.peek();
  if (!t) return failure(std::move(t.error()));
  if (*t == Token::object) {
    if (auto s = r.begin_object(); !s) return failure(std::move(s.error()));
    std::optional<std::size_t> index;
    std::optional<Value> early_content;  // content met before the tag
    std::optional<typename D::type> out;
    bool content_seen = false;
    std::string key;
    for (;;) {
      auto more = r.next_key(key);
      if (!more) return failure(std::move(more.error()));
      if (!*more) break;
      if (key == d.tag) {
        if (index) return failure(Error(duplicate_field(d.tag).message(), r.key_position()));
        auto i = read_name(d.tags, r);
        if (!i) return failure(std::move(i.error()));
        index = *i;
        if (early_content) {
          auto v = read_content<D>(*index, std::move(*early_content));
          if (!v) return failure(r.locate(std::move(v.error())));
          out = std::move(*v);
        }
      } else if (key == d.content) {
        if (content_seen)
          return failure(Error(duplicate_field(d.content).message(), r.key_position()));
        content_seen = true;
        if (index) {
          auto v = read_content<D>(*index, r);
          if (!v) return failure(std::move(v.error()));
          out = std::move(*v);
        } else {
          auto v = r.read_value();
          if (!v) return failure(std::move(v.error()));
          early_content = std::move(*v);
        }
      } else if (auto s = r.skip_value(); !s) {
        return failure(std::move(s.error()));
      }
    }
    if (!index) return failure(r.error(missing_field(d.tag).message()));
    if (!content_seen) return failure(r.error(missing_field(d.content).message()));
    return std::move(*out);
  }
  if (*t == Token::array) {
    if (auto s = r.begin_array(); !s) return failure(std::move(s.error()));
    auto more = r.next_element();
    if (!more) return failure(std::move(more.error()));
    if (!*more) return failure(r.error(invalid_length(0, d.expected()).message()));
    auto i = direct_tag(d.tags, -1, r);
    if (!i) return failure(std::move(i.error()));
    more = r.next_element();
    if (!more) return failure(std::move(more.error()));
    if (!*more) return failure(r.error(invalid_length(1, d.expected()).message()));
    auto v = read_content<D>(*i, r);
    if (!v) return failure(std::move(v.error()));
    more = r.next_element();
    if (!more) return failure(std::move(more.error()));
    if (*more) return failure(r.error_at_next("trailing characters"));
    return v;
  }
  return failure(r.invalid_type(d.expected()));
}

// The sequence form from buffered elements: consumes two, starting at next.
template <class D>
Read<typename D::type> next_adjacent_elements(const D& d, Value::Array& items, std::size_t& next) {
  if (next >= items.size()) return failure(invalid_length(0, d.expected()));
  // In the sequence form the kind is a tag value: a string or an index.
  auto i = buffered_tag(d.tags, -1, items[next++]);
  if (!i) return failure(std::move(i.error()));
  if (next >= items.size()) return failure(invalid_length(1, d.expected()));
  return read_content<D>(*i, std::move(items[next++]));
}

template <class D>
Read<typename D::type> read_adjacently_tagged(const D& d, Value&& v) {
  if (auto* members = v.get_object()) {
    // In the order of the members, as the text reader goes: the first
    // error met is the one reported.
    std::optional<std::size_t> index;
    Value* early_content = nullptr;  // content met before the tag
    std::optional<typename D::type> out;
    bool content_seen = false;
    for (auto& m : *members) {
      if (m.key == d.tag) {
        if (index) return failure(duplicate_field(d.tag));
        auto i = read_name(d.tags, std::move(m.value));
        if (!i) return failure(std::move(i.error()));
        index = *i;
        if (early_content) {
          auto c = read_content<D>(*index, std::move(*early_content));
          if (!c) return c;
          out = std::move(*c);
        }
      } else if (m.key == d.content) {
        if (content_seen) return failure(duplicate_field(d.content));
        content_seen = true;
        if (!index) {
          early_content = &m.value;
          continue;
        }
        auto c = read_content<D>(*index, std::move(m.value));
        if (!c) return c;
        out = std::move(*c);
      }
    }
    if (!index) return failure(missing_field(d.tag));
    if (!content_seen) return failure(missing_field(d.content));
    return std::move(*out);
  }
  if (auto* items = v.get_array()) {
    std::size_t next = 0;
    auto out = next_adjacent_elements(d, *items, next);
    if (!out) return out;
    if (items->size() > 2) return failure(invalid_length(items->size(), elements_in_sequence(2)));
    return out;
  }
  return failure(invalid_type(found(v), d.expected()));
}

}  // namespace detail

template <InternallyTaggedUnion U>
struct Codec<U> {
  static Read<U> read(Reader& r) { return detail::read_internally_tagged(description_of<U>(), r); }
  static Read<U> read(Value&& v) {
    return detail::read_internally_tagged(description_of<U>(), std::move(v));
  }
  // Tag first, then the variant's members; for a union nested flat in
  // another, or flattened into a record.
  static void write_members(Writer& w, const U& u) {
    detail::write_tagged_members(description_of<U>(), w, u);
  }
  static void write(Writer& w, const U& u) {
    w.begin_object();
    write_members(w, u);
    w.end_object();
  }
};

template <AdjacentlyTaggedUnion U>
struct Codec<U> {
  static Read<U> read(Reader& r) { return detail::read_adjacently_tagged(description_of<U>(), r); }
  static Read<U> read(Value&& v) {
    return detail::read_adjacently_tagged(description_of<U>(), std::move(v));
  }
  // The tag member, then the content member; for a union flattened into a record.
  static void write_members(Writer& w, const U& u) {
    constexpr auto d = description_of<U>();
    const auto& v = static_cast<const variant_of<U>&>(u);
    w.key(d.tag).string(d.tags.names[v.index()]).key(d.content);
    std::visit([&](const auto& a) { Codec<std::decay_t<decltype(a)>>::write(w, a); }, v);
  }
  static void write(Writer& w, const U& u) {
    w.begin_object();
    write_members(w, u);
    w.end_object();
  }
};

// The sequence form of an adjacently tagged union inside a buffered array:
// reads the tag and the content from items[next] and items[next + 1] and
// advances next past them; the caller decides about further elements.
template <AdjacentlyTaggedUnion U>
Read<U> next_adjacent_elements(Value::Array& items, std::size_t& next) {
  return detail::next_adjacent_elements(description_of<U>(), items, next);
}

template <DescribedEnumeration E>
struct Codec<E> {
  static Read<E> read(Reader& r) {
    auto i = detail::read_name(description_of<E>().tags, r);
    if (!i) return failure(std::move(i.error()));
    return static_cast<E>(*i);
  }
  static Read<E> read(Value&& v) {
    auto i = detail::read_name(description_of<E>().tags, std::move(v));
    if (!i) return failure(std::move(i.error()));
    return static_cast<E>(*i);
  }
  static std::string_view name_of(E e) {
    return description_of<E>().tags.names[static_cast<std::size_t>(e)];
  }
  static void write(Writer& w, E e) { w.string(name_of(e)); }
};

}  // namespace tessild::json
