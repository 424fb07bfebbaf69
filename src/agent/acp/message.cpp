#include "agent/acp/message.hpp"

#include <charconv>
#include <type_traits>
#include <utility>

#include "base/overloaded.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace tessild::agent::acp {

namespace {

json::Read<RequestId> read_id(const json::Value& v) {
  if (v.is_null()) return RequestId(nullptr);
  if (v.is_integer()) {
    if (auto i = v.get_i64()) return RequestId(*i);
  }
  if (const auto* s = v.get_string()) return RequestId(*s);
  return json::failure(json::Error("invalid JSON-RPC request id"));
}

// A member's value, copied out of a const message and moved out of one
// that is given away.
json::Value take(const json::Value& v) {
  return v;
}
json::Value take(json::Value& v) {
  return std::move(v);
}

template <class V>
json::Read<std::optional<json::Value>> read_params(V* v) {
  if (!v || v->is_null()) return std::optional<json::Value>();
  if (!v->is_object() && !v->is_array())
    return json::failure(json::Error("JSON-RPC params must be an object or array"));
  return std::optional<json::Value>(take(*v));
}

json::Read<std::string> read_method(const json::Value& v) {
  if (const auto* s = v.get_string()) return *s;
  return json::failure(json::Error("JSON-RPC method must be a string"));
}

// A message of kind K built where the result holds it: moving a message
// through each wrapper on the way out costs about as much as reading it.
template <class K, class... Args>
json::Read<Message> made(Args&&... args) {
  return json::Read<Message>(std::in_place, std::in_place_type<K>, std::forward<Args>(args)...);
}

template <class V>
json::Read<Message> read_message_from(V& value) {
  auto* object = value.get_object();
  if (!object) return json::failure(json::Error("invalid JSON-RPC message"));
  // One pass over the members instead of a search per name; a name given
  // twice counts by its last value, as find() has it.
  using Slot = std::conditional_t<std::is_const_v<V>, const json::Value, json::Value>;
  const json::Value* method = nullptr;
  const json::Value* id = nullptr;
  const json::Value* error = nullptr;
  const json::Value* version = nullptr;
  Slot* result = nullptr;  // moved out when V is not const
  Slot* params_value = nullptr;
  for (auto& m : *object) {
    const std::string_view key = m.key;
    if (key == "method")
      method = &m.value;
    else if (key == "id")
      id = &m.value;
    else if (key == "params")
      params_value = &m.value;
    else if (key == "result")
      result = &m.value;
    else if (key == "error")
      error = &m.value;
    else if (key == "jsonrpc")
      version = &m.value;
  }
  enum { request, notification, response } kind;
  if (method && !result && !error) {
    kind = id ? request : notification;
  } else if (!method && id && (result != nullptr) != (error != nullptr)) {
    kind = response;
  } else {
    return json::failure(json::Error("invalid JSON-RPC message"));
  }

  if (!version) return json::failure(json::missing_field("jsonrpc"));
  if (const auto* text = version->get_string(); !text || *text != "2.0")
    return json::failure(json::Error("JSON-RPC version must be \"2.0\""));

  if (kind == response) {
    auto rid = read_id(*id);
    if (!rid) return json::failure(rid.error());
    if (result) return made<Response>(std::move(*rid), take(*result));
    auto e = read_error(*error);
    if (!e) return json::failure(e.error());
    return made<Response>(std::move(*rid), std::move(*e));
  }
  auto name = read_method(*method);
  if (!name) return json::failure(name.error());
  auto params = read_params(params_value);
  if (!params) return json::failure(params.error());
  if (kind == notification) return made<Notification>(std::move(*name), std::move(*params));
  auto rid = read_id(*id);
  if (!rid) return json::failure(rid.error());
  return made<Request>(std::move(*rid), std::move(*name), std::move(*params));
}

}  // namespace

json::Read<Message> read_message(const json::Value& value) {
  return read_message_from(value);
}

json::Read<Message> read_message(json::Value&& value) {
  return read_message_from(value);
}

json::Read<Message> parse_message(std::string_view text) {
  auto value = json::parse_collapsed(text);
  if (!value) return json::failure(value.error());
  return read_message(std::move(*value));
}

namespace {

// Every member after "jsonrpc", each with the comma before it. Appended
// whole: a writer call per name and value costs more than the value itself
// on most lines.
void append_members_after_version(std::string& out, const Message& message) {
  auto id = [&](const RequestId& rid) {
    out.append(R"(,"id":)");
    std::visit(overloaded{
                   [&](std::nullptr_t) { out.append("null"); },
                   [&](std::int64_t i) {
                     char digits[24];
                     out.append(digits, std::to_chars(digits, digits + sizeof digits, i).ptr);
                   },
                   [&](const std::string& s) { json::write_string(out, s); },
               },
               rid);
  };
  auto method_and_params = [&](const std::string& method, const std::optional<json::Value>& p) {
    out.append(R"(,"method":)");
    json::write_string(out, method);
    out.append(R"(,"params":)");
    if (p)
      json::write_value(out, *p);
    else
      out.append("null");
  };
  std::visit(overloaded{
                 [&](const Request& r) {
                   id(r.id);
                   method_and_params(r.method, r.params);
                 },
                 [&](const Notification& n) { method_and_params(n.method, n.params); },
                 [&](const Response& resp) {
                   id(resp.id);
                   if (const auto* result = std::get_if<json::Value>(&resp.outcome)) {
                     out.append(R"(,"result":)");
                     json::write_value(out, *result);
                   } else {
                     out.append(R"(,"error":)");
                     json::Writer w(out);
                     write_error(w, std::get<Error>(resp.outcome));
                   }
                 },
             },
             message);
}

}  // namespace

void write_message_members(json::Writer& w, const Message& message) {
  // The first member through the writer, which knows whether a comma comes
  // before it; the rest leave it as it was after a member.
  w.key("jsonrpc").string("2.0");
  append_members_after_version(w.out(), message);
}

void write_message(std::string& out, const Message& message) {
  out.append(R"({"jsonrpc":"2.0")");
  append_members_after_version(out, message);
  out.push_back('}');
}

std::string write_message(const Message& message) {
  std::string out;
  // The writer asks for room well past what it writes (a string's escapes,
  // a number's digits), so all but the smallest messages outgrow 128 bytes;
  // from 256, one with a single long string grows once.
  out.reserve(256);
  write_message(out, message);
  return out;
}

}  // namespace tessild::agent::acp
