// The WebSocket frame opcodes, shared by the fake service's gateway and the
// transport tests that read its frames.
#pragma once

#include <cstdint>

namespace fakes {

enum Opcode : std::uint8_t {
  CONTINUATION = 0x0,
  TEXT = 0x1,
  BINARY = 0x2,
  CLOSE = 0x8,
  PING = 0x9,
  PONG = 0xA,
};

}  // namespace fakes
