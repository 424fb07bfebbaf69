// The WebSocket frame opcodes, shared by the fake service's gateway and the
// transport tests that read its frames.
#pragma once

#include <cstdint>

namespace fakes {

enum Opcode : std::uint8_t {
  kContinuation = 0x0,
  kText = 0x1,
  kBinary = 0x2,
  kClose = 0x8,
  kPing = 0x9,
  kPong = 0xA,
};

}  // namespace fakes
