// Unicode character classes and display widths, from the C library's
// UTF-8 tables (LC_CTYPE is set to "C.UTF-8" once, at first use).
#pragma once

namespace tessild::platform {

// Columns the character takes on a terminal: 0 (combining and other
// zero-width marks), 1 or 2; -1 for one that is not printable.
int char_columns(char32_t c);

// Alphabetic or numeric in the Unicode sense.
bool is_alphanumeric(char32_t c);
// An upper-case letter in the Unicode sense.
bool is_upper_case(char32_t c);
// Unicode white space.
bool is_white_space(char32_t c);

}  // namespace tessild::platform
