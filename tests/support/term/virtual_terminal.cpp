/*
 * Connects a Screen to an Emulator: write keeps the bytes and feeds them on at once, so the
 * emulator's cells are up to date as soon as it returns.
 */
#include "support/term/virtual_terminal.hpp"

namespace tessild::tui::term {

VirtualTerminal::VirtualTerminal(std::uint16_t width, std::uint16_t height, ColorMode mode)
    : Screen(mode), size_{width, height}, emulator_(width, height) {
  // Fed directly rather than through write, so last_output_ stays empty until something is
  // written.
  emulator_.feed(kEnterSequence);
}

void VirtualTerminal::resize(std::uint16_t width, std::uint16_t height) {
  size_ = {width, height};
  emulator_.resize(width, height);
}

const Buffer& VirtualTerminal::buffer() const {
  static const Buffer empty;
  const Buffer* b = renderer().screen();
  // Until the renderer has a screen, a shared empty buffer gives the returned reference something
  // to refer to.
  return b ? *b : empty;
}

Status VirtualTerminal::write(std::string_view bytes) {
  last_output_.assign(bytes);
  emulator_.feed(bytes);
  return {};
}

}  // namespace tessild::tui::term
