// The JSON-RPC request id, alone, so that records carrying one need no
// part of the ACP connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

namespace tessild::agent::acp {

// null, a signed 64-bit integer or a string, kept in the form it was read.
using RequestId = std::variant<std::nullptr_t, std::int64_t, std::string>;

}  // namespace tessild::agent::acp
