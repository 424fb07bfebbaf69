// The JSON-RPC error record of the ACP connection: a code, a message and
// optional data of any JSON type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/report.hpp"
#include "json/error.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace tessild::agent::acp {

struct Error {
  static constexpr std::string_view type_name = "tessild::agent::acp::Error";

  static constexpr std::int32_t kParseError = -32700;
  static constexpr std::int32_t kInvalidRequest = -32600;
  static constexpr std::int32_t kMethodNotFound = -32601;
  static constexpr std::int32_t kInvalidParams = -32602;
  static constexpr std::int32_t kInternalError = -32603;

  std::int32_t code = kInternalError;
  std::string message = "Internal error";
  std::optional<json::Value> data;

  // -32603 "Internal error" whose data is the text as a JSON string.
  static Error internal(std::string text);
  // -32601 "Method not found".
  static Error method_not_found();

  // The data when it is a JSON string, else nothing.
  const std::string* data_text() const { return data ? data->get_string() : nullptr; }

  // "Internal error: {data}", or the message alone without data.
  std::string what() const;
  // The sentence for a report: the data when it is text, else what().
  std::string reason() const { return data_text() ? *data_text() : what(); }
  Report report() const { return Report(what(), std::string(type_name)); }

  bool operator==(const Error&) const = default;
};

// Reads the "error" object of a response: "code" a signed 32-bit integer,
// "message" text, "data" optional.
json::Read<Error> read_error(const json::Value& value);
// Members in the order "code", "message", "data" (left out when absent).
void write_error(json::Writer& w, const Error& error);

}  // namespace tessild::agent::acp
