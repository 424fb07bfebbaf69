// One line of text being edited: the value, a cursor counted in
// characters, the edits and the keys that make them, and its drawing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "tui/term/event.hpp"
#include "tui/term/frame.hpp"
#include "tui/term/layout.hpp"
#include "tui/term/style.hpp"

namespace tessild::tui {

// The most a value holds, in bytes: no configuration file larger than this
// is read back, so a longer value could never be stored. Text that a paste
// or a typed run brings beyond it is left out.
inline constexpr std::size_t kMaxTextInputBytes = std::size_t{4} << 20;

struct TextInput {
  std::string value;       // UTF-8
  std::size_t cursor = 0;  // characters left of the cursor, at most those of the value
  bool operator==(const TextInput&) const = default;
};

namespace input_request {
struct SetCursor {
  std::size_t position;
};
struct InsertChar {
  char32_t ch;
};
struct GoToPrevChar {};
struct GoToNextChar {};
struct GoToPrevWord {};
struct GoToNextWord {};
struct GoToStart {};
struct GoToEnd {};
struct DeletePrevChar {};
struct DeleteNextChar {};
struct DeletePrevWord {};
struct DeleteNextWord {};
struct DeleteLine {};
struct DeleteTillEnd {};
}  // namespace input_request

using InputRequest =
    std::variant<input_request::SetCursor, input_request::InsertChar, input_request::GoToPrevChar,
                 input_request::GoToNextChar, input_request::GoToPrevWord,
                 input_request::GoToNextWord, input_request::GoToStart, input_request::GoToEnd,
                 input_request::DeletePrevChar, input_request::DeleteNextChar,
                 input_request::DeletePrevWord, input_request::DeleteNextWord,
                 input_request::DeleteLine, input_request::DeleteTillEnd>;

struct InputStateChanged {
  bool value = false;
  bool cursor = false;
  bool operator==(const InputStateChanged&) const = default;
};

// The value is the text, the cursor at its end.
TextInput new_text_input(std::string text);

// Applies one edit; nothing when it changed nothing (an insertion that
// would take the value past kMaxTextInputBytes changes nothing).
std::optional<InputStateChanged> handle_text_input(TextInput& input, const InputRequest& request);

// Inserts text at the cursor as one edit, the cursor after it; control
// characters (line ends and tabs among them) are left out, and so are the
// characters that would take the value past kMaxTextInputBytes.
void insert_text(TextInput& input, std::string_view text);

// The characters that the events from `from` on type into an input (plain
// character keys and Typed runs), up to the first event that types none,
// appended to `out` while it holds less than kMaxTextInputBytes; the index
// of that event.
std::size_t typed_run(std::span<const term::Event> events, std::size_t from, std::string& out);

// The edit a key asks for, if any (the modifiers must be exactly those of
// the key table), applied to the input.
void text_input_key_request(TextInput& input, const term::KeyEvent& key);
std::optional<InputRequest> text_input_request_for(const term::KeyEvent& key);

// Columns left of the cursor, by the toolkit's widths (a control character
// takes the one column its picture is drawn in).
std::size_t visual_cursor(const TextInput& input);

// Draws the value on the area's first row in `style`, scrolled so that the
// cursor shows, and places the terminal cursor.
void input_line_with_cursor(term::Frame& frame, const TextInput& input, const term::Rect& area,
                            const term::Style& style);

}  // namespace tessild::tui
