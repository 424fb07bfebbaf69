// The JSON-RPC request id, alone, so that the ACP connection and the records
// that carry one share it without depending on each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

namespace tessild::json {

// null, a signed 64-bit integer or a string, kept in the form it was read.
using RequestId = std::variant<std::nullptr_t, std::int64_t, std::string>;

}  // namespace tessild::json
