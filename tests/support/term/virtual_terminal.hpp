// A terminal in memory of any size, for the tests of what the panel draws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/term/emulator.hpp"
#include "tui/term/terminal.hpp"

namespace tessild::tui::term {

// A terminal in memory of any size, for tests: what is written goes to an
// emulator, and each frame's bytes are kept.
class VirtualTerminal final : public Screen {
 public:
  VirtualTerminal(std::uint16_t width, std::uint16_t height, ColorMode mode = ColorMode::TrueColor);

  Result<Size> size() override { return size_; }
  void resize(std::uint16_t width, std::uint16_t height);

  const Emulator& emulator() const { return emulator_; }
  // The bytes of the last frame, empty when it changed nothing.
  const std::string& last_output() const { return last_output_; }
  // The last frame drawn.
  const Buffer& buffer() const;

 protected:
  Status write(std::string_view bytes) override;

 private:
  Size size_;
  Emulator emulator_;
  std::string last_output_;
};

}  // namespace tessild::tui::term
