// Unicode text helpers that every library may use: the White_Space property
// and trimming by it, over strictly decoded UTF-8.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace tessild::unicode {

// The characters with Unicode's White_Space property.
bool is_white_space(char32_t c);

// The character starting at `pos`, advancing `pos` past it; nothing, with
// `pos` left where it was, when the bytes there start no valid sequence (an
// overlong form, a surrogate, a value above U+10FFFF, a sequence cut short).
// `pos` must be below s.size().
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& pos);

// The text without White_Space characters at either end. An invalid
// sequence is no white space: trimming stops at it.
std::string_view trim(std::string_view s);

}  // namespace tessild::unicode
