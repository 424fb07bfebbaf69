/*
 * Writes the two agent-session request bodies as JSON text and holds the hand-written codecs for
 * values whose JSON kind decides the C++ type: elicitation values, request ids and the elicitation
 * content map. A read from text first buffers one whole value, then goes through the overload for
 * buffered values, so both ways in follow the same rules. Writing visits the held alternative. The
 * elicitation answer also has its own member writer, because what it writes depends on the action.
 */
#include "records/agent_session_request.hpp"

#include <limits>

namespace tessild::records {

std::string write_create_agent_session_request(const CreateAgentSessionRequest& request) {
  return json::to_text(request);
}

std::string write_session_action_request(const SessionActionRequest& request) {
  return json::to_text(request);
}

}  // namespace tessild::records

namespace tessild::json {

namespace {

// Buffered content read from the text, its errors placed there.
template <class T, class Read>
auto via_value(Reader& r, Read&& read) -> json::Read<T> {
  // An error from read_value comes from the reader itself and is passed on as it is. An error from
  // the callback knows only the buffered value, so locate has to place it in the text.
  auto v = r.read_value();
  if (!v) return failure(std::move(v.error()));
  auto out = read(std::move(*v));
  if (!out) return failure(r.locate(std::move(out.error())));
  return out;
}

}  // namespace

Read<records::ElicitationValue> Codec<records::ElicitationValue>::read(Reader& r) {
  // The argument is a Value, so this picks the overload below and does not call itself.
  return via_value<records::ElicitationValue>(r, [](Value&& v) { return read(std::move(v)); });
}

Read<records::ElicitationValue> Codec<records::ElicitationValue>::read(Value&& v) {
  using records::ElicitationValue;
  if (auto* s = v.get_string()) return ElicitationValue(std::move(*s));
  if (auto b = v.get_bool()) return ElicitationValue(*b);
  // The else belongs to is_integer: an integer for which get_i64 has no value is not tried as a
  // double, where it could lose digits, but runs on to the failure at the end.
  if (v.is_integer()) {
    if (auto i = v.get_i64()) return ElicitationValue(*i);
  } else if (auto d = v.get_f64()) {
    return ElicitationValue(*d);
  }
  // A number that was not finite was written as null.
  if (v.is_null()) return ElicitationValue(std::numeric_limits<double>::quiet_NaN());
  // Only arrays of strings are accepted: ["a","b"] gives two strings, while ["a",1] fails as a
  // whole with the list reader's error.
  if (v.is_array()) {
    auto list = json::read<std::vector<std::string>>(std::move(v));
    if (!list) return failure(std::move(list.error()));
    return ElicitationValue(std::move(*list));
  }
  return failure(invalid_type(found(v), "an elicitation value"));
}

void Codec<records::ElicitationValue>::write(Writer& w, const records::ElicitationValue& value) {
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        // Infinity and NaN both leave as null, and null is read back as NaN, so an infinite value
        // does not survive a round trip.
        if constexpr (std::is_same_v<V, double>)
          w.f64(v);
        else
          json::write(w, v);
      },
      value);
}

namespace {

template <class Id>
Read<Id> read_request_id(Value&& v, bool null_allowed) {
  // The flag is what refuses null at run time. The inner if constexpr merely keeps Id(nullptr)
  // from being compiled for an id type that cannot be built from it.
  if (null_allowed && v.is_null()) {
    if constexpr (std::is_constructible_v<Id, std::nullptr_t>) return Id(nullptr);
  }
  // Numbers and strings are not converted into each other: 7 stays an integer and "7" stays a
  // string, so an answer carries its id in the form it was received.
  if (v.is_integer()) {
    if (auto i = v.get_i64()) return Id(*i);
  }
  if (auto* s = v.get_string()) return Id(std::move(*s));
  return failure(
      invalid_type(found(v), null_allowed ? "null, an i64 or a string" : "an i64 or a string"));
}

template <class Id>
void write_request_id(Writer& w, const Id& id) {
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        // The last branch takes whatever is neither null nor an i64, so a new alternative in an id
        // type needs a branch of its own before it.
        if constexpr (std::is_same_v<V, std::nullptr_t>)
          w.null();
        else if constexpr (std::is_same_v<V, std::int64_t>)
          w.i64(v);
        else
          w.string(v);
      },
      id);
}

}  // namespace

Read<records::ElicitationRequestId> Codec<records::ElicitationRequestId>::read(Reader& r) {
  return via_value<records::ElicitationRequestId>(r, [](Value&& v) { return read(std::move(v)); });
}
Read<records::ElicitationRequestId> Codec<records::ElicitationRequestId>::read(Value&& v) {
  return read_request_id<records::ElicitationRequestId>(std::move(v), false);
}
void Codec<records::ElicitationRequestId>::write(Writer& w,
                                                 const records::ElicitationRequestId& id) {
  write_request_id(w, id);
}

Read<json::RequestId> PermissionRequestIdCodec::read(Reader& r) {
  return via_value<json::RequestId>(r, [](Value&& v) { return read(std::move(v)); });
}
Read<json::RequestId> PermissionRequestIdCodec::read(Value&& v) {
  return read_request_id<json::RequestId>(std::move(v), true);
}
void PermissionRequestIdCodec::write(Writer& w, const json::RequestId& id) {
  write_request_id(w, id);
}

using RespondElicitationCodec = Codec<records::session_action::RespondElicitation>;

Read<RespondElicitationCodec::ContentCodec::Map> RespondElicitationCodec::ContentCodec::read(
    Reader& r) {
  return via_value<Map>(r, [](Value&& v) { return read(std::move(v)); });
}

Read<RespondElicitationCodec::ContentCodec::Map> RespondElicitationCodec::ContentCodec::read(
    Value&& v) {
  auto* members = v.get_object();
  if (!members) return failure(invalid_type(found(v), "a map"));
  Map out;
  for (auto& m : *members) {
    auto value = json::read<records::ElicitationValue>(std::move(m.value));
    if (!value) return failure(std::move(value.error()));
    // If a key occurs twice among the members, the later value replaces the earlier one.
    out.insert_or_assign(std::move(m.key), std::move(*value));
  }
  return out;
}

void RespondElicitationCodec::ContentCodec::write(Writer& w, const Map& m) {
  w.begin_object();
  for (const auto& [key, value] : m) {
    w.key(key);
    json::write(w, value);
  }
  w.end_object();
}

void RespondElicitationCodec::write_members(Writer& w, const R& r) {
  // Declining or cancelling answers nothing, whatever content is held.
  if (r.action == records::ElicitationAction::Accept) {
    detail::write_members(description(), w, r);
    return;
  }
  // The argument is const, so the content is cleared in a copy; omit_when_none then leaves the
  // member out. A Decline holding {"a":1} writes its requestId and "action":"decline" but no
  // content.
  R without = r;
  without.content.reset();
  detail::write_members(description(), w, without);
}

}  // namespace tessild::json
