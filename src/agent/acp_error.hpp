// The JSON-RPC error by which starting, supervising and stopping an agent
// process fails, as the ACP connection reports it.
#pragma once

#include <optional>
#include <string>

namespace tessild::agent {

struct AcpError {
  static constexpr int INTERNAL_ERROR = -32603;
  static constexpr const char* TYPE_NAME = "tessild::agent::AcpError";

  int code = INTERNAL_ERROR;
  std::string message = "Internal error";
  // A JSON string in the wire form; here its text.
  std::optional<std::string> data;

  // The internal error whose data is the given text.
  static AcpError internal(std::string data) {
    return AcpError{INTERNAL_ERROR, "Internal error", std::move(data)};
  }

  // The sentence to show: the data text when there is one.
  const std::string& what() const { return data ? *data : message; }
  bool operator==(const AcpError&) const = default;
};

}  // namespace tessild::agent
