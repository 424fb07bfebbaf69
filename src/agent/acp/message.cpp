#include "agent/acp/message.hpp"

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

void write_id(json::Writer& w, const RequestId& id) {
  std::visit(overloaded{
                 [&](std::nullptr_t) { w.null(); },
                 [&](std::int64_t i) { w.i64(i); },
                 [&](const std::string& s) { w.string(s); },
             },
             id);
}

template <class V>
json::Read<Message> read_message_from(V& value) {
  if (!value.is_object()) return json::failure(json::Error("invalid JSON-RPC message"));
  const json::Value* method = value.find("method");
  const json::Value* id = value.find("id");
  auto* result = value.find("result");  // moved out when V is not const
  const json::Value* error = value.find("error");
  enum { request, notification, response } kind;
  if (method && !result && !error) {
    kind = id ? request : notification;
  } else if (!method && id && (result != nullptr) != (error != nullptr)) {
    kind = response;
  } else {
    return json::failure(json::Error("invalid JSON-RPC message"));
  }

  const json::Value* version = value.find("jsonrpc");
  if (!version) return json::failure(json::missing_field("jsonrpc"));
  if (const auto* text = version->get_string(); !text || *text != "2.0")
    return json::failure(json::Error("JSON-RPC version must be \"2.0\""));

  if (kind == response) {
    auto rid = read_id(*id);
    if (!rid) return json::failure(rid.error());
    if (result) return Message(Response{std::move(*rid), take(*result)});
    auto e = read_error(*error);
    if (!e) return json::failure(e.error());
    return Message(Response{std::move(*rid), std::move(*e)});
  }
  auto name = read_method(*method);
  if (!name) return json::failure(name.error());
  auto params = read_params(value.find("params"));
  if (!params) return json::failure(params.error());
  if (kind == notification) return Message(Notification{std::move(*name), std::move(*params)});
  auto rid = read_id(*id);
  if (!rid) return json::failure(rid.error());
  return Message(Request{std::move(*rid), std::move(*name), std::move(*params)});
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

void write_message_members(json::Writer& w, const Message& message) {
  w.key("jsonrpc").string("2.0");
  auto params = [&](const std::optional<json::Value>& p) {
    w.key("params");
    if (p) {
      w.value(*p);
    } else {
      w.null();
    }
  };
  std::visit(overloaded{
                 [&](const Request& r) {
                   w.key("id");
                   write_id(w, r.id);
                   w.key("method").string(r.method);
                   params(r.params);
                 },
                 [&](const Notification& n) {
                   w.key("method").string(n.method);
                   params(n.params);
                 },
                 [&](const Response& resp) {
                   w.key("id");
                   write_id(w, resp.id);
                   if (const auto* result = std::get_if<json::Value>(&resp.outcome)) {
                     w.key("result").value(*result);
                   } else {
                     w.key("error");
                     write_error(w, std::get<Error>(resp.outcome));
                   }
                 },
             },
             message);
}

std::string write_message(const Message& message) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  write_message_members(w, message);
  w.end_object();
  return out;
}

}  // namespace tessild::agent::acp
