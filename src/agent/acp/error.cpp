/*
 * Builds, reads, prints and writes the JSON-RPC error record, strict about "code" and "message"
 * and taking "data" as it comes.
 */
#include "agent/acp/error.hpp"

#include <limits>

namespace tessild::agent::acp {

Error Error::internal(std::string text) {
  return Error{kInternalError, "Internal error", json::Value(std::move(text))};
}

Error Error::method_not_found() {
  return Error{kMethodNotFound, "Method not found", {}};
}

std::string Error::what() const {
  if (!data) return message;
  // Text data is joined without JSON quotes, as in "Internal error: no route"; other data is
  // printed as JSON.
  if (const auto* text = data_text()) return message + ": " + *text;
  return message + ": " + data->dump();
}

json::Read<Error> read_error(const json::Value& value) {
  if (!value.is_object()) return json::failure(json::Error("JSON-RPC error must be an object"));
  const json::Value* code = value.find("code");
  if (!code) return json::failure(json::missing_field("code"));
  auto number = code->get_i64();
  // Checked in 64 bits before the narrowing cast: 2147483648 fits the wider type but is refused
  // here.
  if (!number || *number < std::numeric_limits<std::int32_t>::min() ||
      *number > std::numeric_limits<std::int32_t>::max())
    return json::failure(json::Error("JSON-RPC error code must be a 32-bit integer"));
  const json::Value* message = value.find("message");
  if (!message) return json::failure(json::missing_field("message"));
  if (!message->is_string())
    return json::failure(json::Error("JSON-RPC error message must be a string"));
  Error error{static_cast<std::int32_t>(*number), message->as_string(), {}};
  // A "data" of null is still kept as a value, so it is written back as null, while a missing one
  // stays absent.
  if (const json::Value* data = value.find("data")) error.data = *data;
  return error;
}

void write_error(json::Writer& w, const Error& error) {
  w.begin_object().key("code").i64(error.code).key("message").string(error.message);
  if (error.data) w.key("data").value(*error.data);
  w.end_object();
}

}  // namespace tessild::agent::acp
