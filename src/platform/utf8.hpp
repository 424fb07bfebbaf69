// UTF-8 checks for bytes that come from other programs.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessild::platform {

// The offset of the first byte that does not start a valid sequence (no
// overlong forms, no surrogates, nothing above U+10FFFF); nothing when all
// of it is valid.
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes);
inline bool is_valid_utf8(std::string_view bytes) {
  return !first_invalid_utf8(bytes);
}

// The bytes as text, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The character starting at `pos`, advancing `pos` past it; an invalid
// sequence gives U+FFFD and is stepped over as utf8_lossy does. `pos` must be
// below bytes.size().
char32_t next_char_lossy(std::string_view bytes, std::size_t& pos);

// The UTF-8 form of a character (which must not be a surrogate).
void append_utf8(std::string& out, char32_t c);

}  // namespace tessild::platform
