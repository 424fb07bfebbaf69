/*
 * Reads, edits and compares JSON values held in a variant. Getters answer a wrong kind with an
 * empty result, while the editing calls turn a null into the container they need. Objects are
 * plain member lists that may repeat a key, so lookup and the merging of duplicates both let the
 * last value win.
 */
#include "json/value.hpp"

#include <algorithm>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "json/writer.hpp"

namespace tessild::json {

Value Value::array(std::initializer_list<Value> items) {
  return Value(Array(items));
}
Value Value::object(std::initializer_list<Member> members) {
  return Value(Object(members));
}

std::optional<bool> Value::get_bool() const {
  if (auto* b = std::get_if<bool>(&v_)) return *b;
  return std::nullopt;
}

std::optional<std::uint64_t> Value::get_u64() const {
  if (auto* u = std::get_if<std::uint64_t>(&v_)) return *u;
  // A zero can be held as i64, since the text `-0` is read that way.
  if (auto* i = std::get_if<std::int64_t>(&v_); i && *i >= 0) return static_cast<std::uint64_t>(*i);
  return std::nullopt;
}

std::optional<std::int64_t> Value::get_i64() const {
  if (auto* i = std::get_if<std::int64_t>(&v_)) return *i;
  // Non-negative integers are stored as u64, so 5 is found here; 9223372036854775808 is one too
  // large and gives nothing.
  if (auto* u = std::get_if<std::uint64_t>(&v_);
      u && *u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(*u);
  return std::nullopt;
}

std::optional<double> Value::get_f64() const {
  if (auto* d = std::get_if<double>(&v_)) return *d;
  // Integers beyond 2^53 may be rounded by the conversion.
  if (auto* u = std::get_if<std::uint64_t>(&v_)) return static_cast<double>(*u);
  if (auto* i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
  return std::nullopt;
}

const Value* Value::find(std::string_view key) const {
  const auto* o = get_object();
  if (!o) return nullptr;
  // Searching from the back makes the last of several equal keys win.
  for (auto it = o->rbegin(); it != o->rend(); ++it)
    if (it->key == key) return &it->value;
  return nullptr;
}

Value* Value::find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Value*>(this)->find(key));
}

Value& Value::set(std::string key, Value value) {
  if (is_null()) v_ = Object{};
  if (Value* existing = find(key)) {
    *existing = std::move(value);
    return *existing;
  }
  // Throws std::bad_variant_access when the value is neither null nor an object. The reference
  // returned below lasts only until the member list reallocates or drops the member.
  auto& o = as_object();
  o.push_back(Member{std::move(key), std::move(value)});
  return o.back().value;
}

std::size_t Value::erase(std::string_view key) {
  auto* o = get_object();
  if (!o) return 0;
  return std::erase_if(*o, [&](const Member& m) { return m.key == key; });
}

Value& Value::push_back(Value item) {
  if (is_null()) v_ = Array{};
  auto& a = as_array();
  a.push_back(std::move(item));
  return a.back();
}

// For example, {"a":1,"b":2,"a":3} becomes {"a":3,"b":2}. Arrays only pass the call on to their
// items.
void Value::collapse_duplicates() {
  if (auto* a = get_array()) {
    for (auto& item : *a) item.collapse_duplicates();
    return;
  }
  auto* o = get_object();
  if (!o) return;
  // Small objects are scanned; larger ones keep an index of the names kept
  // so far, so an object of many members costs linear time, not quadratic.
  constexpr std::size_t scan_limit = 16;
  // Most small objects have no repeated name: they are left in place.
  if (o->size() <= scan_limit) {
    bool repeated = false;
    // Compares each key with those before it, at most 120 pairs for 16 members.
    for (std::size_t i = 1; i < o->size() && !repeated; ++i)
      for (std::size_t j = 0; j < i && !repeated; ++j) repeated = (*o)[i].key == (*o)[j].key;
    if (!repeated) {
      for (auto& m : *o) m.value.collapse_duplicates();
      return;
    }
  }
  Object out;
  out.reserve(o->size());  // no reallocation: the index points into out
  std::unordered_map<std::string_view, std::size_t> index;
  const bool indexed = o->size() > scan_limit;
  if (indexed) index.reserve(o->size());
  for (auto& m : *o) {
    Member* same = nullptr;
    if (indexed) {
      if (auto it = index.find(m.key); it != index.end()) same = &out[it->second];
    } else {
      auto it =
          std::find_if(out.begin(), out.end(), [&](const Member& x) { return x.key == m.key; });
      if (it != out.end()) same = &*it;
    }
    if (same) {
      same->value = std::move(m.value);
      continue;
    }
    out.push_back(std::move(m));
    // The view must be taken from the key in its final place, as m.key has been moved from.
    if (indexed) index.emplace(out.back().key, out.size() - 1);
  }
  // Nested values come last, so those replaced by a later duplicate are not worked on.
  for (auto& m : out) m.value.collapse_duplicates();
  *o = std::move(out);
}

std::string Value::dump() const {
  return to_string(*this);
}

bool operator==(const Value& a, const Value& b) {
  // The variant compares kinds first, so u64 1 and double 1.0 differ; member order counts too.
  return a.v_ == b.v_;
}

}  // namespace tessild::json
