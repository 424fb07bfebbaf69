// JSON-RPC 2.0 messages as they travel one per line: requests,
// notifications and responses, read by the keys present and written with
// their members in a fixed order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "agent/acp/error.hpp"
#include "json/error.hpp"
#include "json/request_id.hpp"
#include "json/value.hpp"

namespace tessild::agent::acp {

using json::RequestId;

struct Request {
  RequestId id;
  std::string method;
  std::optional<json::Value> params;  // an object or an array
  bool operator==(const Request&) const = default;
};

struct Notification {
  std::string method;
  std::optional<json::Value> params;
  bool operator==(const Notification&) const = default;
};

struct Response {
  RequestId id;
  // The result (null included), or the error.
  std::variant<json::Value, Error> outcome;
  bool operator==(const Response&) const = default;
};

using Message = std::variant<Request, Notification, Response>;

// Classifies by the keys present ("method", "id", "result", "error"),
// requires "jsonrpc" "2.0" and drops other members. Fails with "invalid
// JSON-RPC message" on a combination that is none of the kinds and with
// "JSON-RPC params must be an object or array" on such params.
json::Read<Message> read_message(const json::Value& value);
// The same, moving params and result out of the value instead of copying.
json::Read<Message> read_message(json::Value&& value);
// One whole line of text.
json::Read<Message> parse_message(std::string_view text);

// Members in the order "jsonrpc", "id", "method", "params" (null when
// absent) for a request, without "id" for a notification, and "jsonrpc",
// "id", "result" or "error" for a response.
void write_message_members(json::Writer& w, const Message& message);
std::string write_message(const Message& message);
// The same, appended to `out`: a caller that writes line after line keeps
// one buffer.
void write_message(std::string& out, const Message& message);

}  // namespace tessild::agent::acp
