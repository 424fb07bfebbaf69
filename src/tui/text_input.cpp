/*
 * Edits one line of text and draws it. A key becomes a request, the request runs on a UTF-32 copy
 * of the value in which one element is one character, and a changed value is encoded back to
 * UTF-8; pasted text skips that copy and goes in at a byte offset. Three measures of position meet
 * here: the cursor counts characters, the value and its limit count bytes, and drawing counts
 * terminal columns. Going from one to another means walking the value character by character.
 */
#include "tui/text_input.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "tui/term/buffer.hpp"
#include "tui/term/widgets.hpp"

namespace tessild::tui {
namespace {

// One element per character, so that a cursor position indexes the result directly.
// next_char_lossy moves `pos` past what it read, which is what ends the loop.
std::u32string decode(std::string_view text) {
  std::u32string out;
  std::size_t pos = 0;
  while (pos < text.size()) out += text::next_char_lossy(text, pos);
  return out;
}

std::string encode(const std::u32string& chars) {
  std::string out;
  for (char32_t c : chars) text::append_utf8(out, c);
  return out;
}

bool is_word(char32_t c) {
  return text::is_alphanumeric(c);
}

// Skips what is not a word, then the word itself: in "foo bar  " from 9, the first loop stops at 7
// and the second at 4, the start of "bar".
std::size_t prev_word_start(const std::u32string& s, std::size_t c) {
  while (c > 0 && !is_word(s[c - 1])) --c;
  while (c > 0 && is_word(s[c - 1])) --c;
  return c;
}

// The opposite order to prev_word_start: the rest of the word first, then what separates it from
// the next. In "foo bar", 0 gives 4, and 4 gives 7, the end.
std::size_t next_word_start(const std::u32string& s, std::size_t c) {
  while (c < s.size() && is_word(s[c])) ++c;
  while (c < s.size() && !is_word(s[c])) ++c;
  return c;
}

// Runs one request on a decoded value and its cursor. Both are references, so the caller's
// variables change although the operators are const. Each operator relies on c <= s.size() and
// leaves it so; the result tells which of the two changed.
struct Apply {
  std::u32string& s;
  std::size_t& c;
  using R = std::optional<InputStateChanged>;
  static constexpr InputStateChanged kCursor{false, true}, kValue{true, false}, kBoth{true, true};

  R operator()(const input_request::SetCursor& r) const {
    // A position past the end means the end: with three characters, 10 becomes 3.
    std::size_t p = std::min(r.position, s.size());
    if (p == c) return std::nullopt;
    c = p;
    return kCursor;
  }
  R operator()(const input_request::InsertChar& r) const {
    s.insert(s.begin() + static_cast<std::ptrdiff_t>(c), r.ch);
    ++c;
    return kBoth;
  }
  // The target is computed before move_to looks at `possible`: at c == 0, c - 1 wraps to a huge
  // unsigned number, which move_to then drops.
  R operator()(input_request::GoToPrevChar) const { return move_to(c > 0, c - 1); }
  R operator()(input_request::GoToNextChar) const { return move_to(c < s.size(), c + 1); }
  R operator()(input_request::GoToPrevWord) const { return move_to(c > 0, prev_word_start(s, c)); }
  R operator()(input_request::GoToNextWord) const {
    return move_to(c < s.size(), next_word_start(s, c));
  }
  R operator()(input_request::GoToStart) const { return move_to(c > 0, 0); }
  R operator()(input_request::GoToEnd) const { return move_to(c < s.size(), s.size()); }
  R operator()(input_request::DeletePrevChar) const {
    if (c == 0) return std::nullopt;
    s.erase(--c, 1);
    return kBoth;
  }
  R operator()(input_request::DeleteNextChar) const {
    if (c == s.size()) return std::nullopt;
    s.erase(c, 1);
    return kValue;
  }
  R operator()(input_request::DeletePrevWord) const {
    if (c == 0) return std::nullopt;
    std::size_t start = prev_word_start(s, c);
    s.erase(start, c - start);
    c = start;
    return kBoth;
  }
  R operator()(input_request::DeleteNextWord) const {
    if (c == s.size()) return std::nullopt;
    // The separators after the word go with it: "foo bar" with the cursor at 0 becomes "bar". The
    // cursor stays, since only text to its right is erased.
    s.erase(c, next_word_start(s, c) - c);
    return kValue;
  }
  R operator()(input_request::DeleteLine) const {
    if (s.empty()) return std::nullopt;
    // Taken before the cursor is reset, which would hide whether it had moved.
    bool moved = c != 0;
    s.clear();
    c = 0;
    return InputStateChanged{true, moved};
  }
  R operator()(input_request::DeleteTillEnd) const {
    s.erase(c);
    return kValue;
  }

 private:
  R move_to(bool possible, std::size_t to) const {
    if (!possible) return std::nullopt;
    c = to;
    return kCursor;
  }
};

}  // namespace

TextInput new_text_input(std::string text) {
  // Counted first, because the return moves `text` away.
  std::size_t chars = decode(text).size();
  return {std::move(text), chars};
}

std::optional<InputStateChanged> handle_text_input(TextInput& input, const InputRequest& request) {
  // The limit is in bytes and one character takes up to four, so the character is encoded to learn
  // its size before anything is changed.
  if (const auto* insert = std::get_if<input_request::InsertChar>(&request)) {
    std::string bytes;
    text::append_utf8(bytes, insert->ch);
    if (input.value.size() + bytes.size() > kMaxTextInputBytes) return std::nullopt;
  }
  std::u32string chars = decode(input.value);
  // The cursor is a plain field that a caller may have set past the end; Apply indexes with it, so
  // it is clamped first. The clamped cursor is stored even when the request changes nothing.
  std::size_t cursor = std::min(input.cursor, chars.size());
  auto changed = std::visit(Apply{chars, cursor}, request);
  if (changed && changed->value) input.value = encode(chars);
  input.cursor = cursor;
  return changed;
}

std::optional<InputRequest> text_input_request_for(const term::KeyEvent& key) {
  using term::Key;
  namespace r = input_request;
  bool none = key.no_modifiers();
  bool ctrl_only = key.ctrl && !key.shift && !key.alt;
  switch (key.code.key) {
    case Key::Backspace:
      if (none) return r::DeletePrevChar{};
      break;
    case Key::Delete:
      if (none) return r::DeleteNextChar{};
      break;
    case Key::Left:
      if (none) return r::GoToPrevChar{};
      if (ctrl_only) return r::GoToPrevWord{};
      break;
    case Key::Right:
      if (none) return r::GoToNextChar{};
      if (ctrl_only) return r::GoToNextWord{};
      break;
    case Key::Home:
      if (none) return r::GoToStart{};
      break;
    case Key::End:
      if (none) return r::GoToEnd{};
      break;
    case Key::Char:
      // Shift is let through here, since a capital is typed with it.
      if (!key.ctrl && !key.alt) return r::InsertChar{key.code.ch};
      if (ctrl_only) {
        switch (key.code.ch) {
          case U'a':
            return r::GoToStart{};
          case U'e':
            return r::GoToEnd{};
          case U'k':
            return r::DeleteTillEnd{};
          case U'u':
            return r::DeleteLine{};
          case U'w':
            return r::DeletePrevWord{};
          default:
            break;
        }
      }
      break;
    default:
      break;
  }
  return std::nullopt;
}

void insert_text(TextInput& input, std::string_view text) {
  // Besides saving work, this keeps the subtraction below from wrapping when the value is already
  // over the limit.
  if (input.value.size() >= kMaxTextInputBytes) return;
  std::size_t room = kMaxTextInputBytes - input.value.size();
  // Finds the byte offset of the cursor. The walk also stops at the end of the value, so `chars`
  // is the cursor clamped to it, and the new cursor is counted from there.
  std::size_t at = 0, chars = 0;
  for (; chars < input.cursor && at < input.value.size(); ++chars)
    text::next_char_lossy(input.value, at);
  std::string clean;
  clean.reserve(std::min(text.size(), room));
  std::size_t added = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = text::next_char_lossy(text, pos);
    if (text::is_control(c)) continue;
    const std::size_t before = clean.size();
    text::append_utf8(clean, c);
    // The first character that does not fit ends the insertion, even if a shorter one follows:
    // with room for 2 bytes, "aéb" adds only "a", as "é" would make 3.
    if (clean.size() > room) {
      clean.resize(before);
      break;
    }
    ++added;
  }
  input.value.insert(at, clean);
  input.cursor = chars + added;
}

std::size_t typed_run(std::span<const term::Event> events, std::size_t from, std::string& out) {
  for (; from < events.size(); ++from) {
    if (const auto* run = std::get_if<term::Typed>(&events[from])) {
      // A full `out` drops the text but the event still counts as consumed; otherwise the caller
      // would get the rest of the run back as separate events.
      if (out.size() < kMaxTextInputBytes) {
        const std::string_view more = run->text;
        out.append(more.substr(0, text::boundary_before(more, kMaxTextInputBytes - out.size())));
      }
      continue;
    }
    const auto* key = std::get_if<term::KeyEvent>(&events[from]);
    if (!key || key->kind != term::KeyKind::Press || key->code.key != term::Key::Char ||
        key->ctrl || key->alt)
      break;
    if (out.size() < kMaxTextInputBytes) text::append_utf8(out, key->code.ch);
  }
  return from;
}

void text_input_key_request(TextInput& input, const term::KeyEvent& key) {
  if (auto request = text_input_request_for(key)) (void)handle_text_input(input, *request);
}

std::size_t visual_cursor(const TextInput& input) {
  std::size_t width = 0, pos = 0;
  for (std::size_t i = 0; i < input.cursor && pos < input.value.size(); ++i)
    width += term::display_width(text::next_char_lossy(input.value, pos));
  return width;
}

namespace {

struct Scroll {
  std::size_t columns = 0;  // left out at the start
  std::size_t byte = 0;     // where what is shown begins
};

// Columns left out at the start so that the cursor fits in `width`; never
// cuts a wide character.
Scroll scroll_of(const TextInput& input, std::size_t width) {
  std::size_t cursor = visual_cursor(input);
  if (width >= cursor || input.value.empty()) return {};
  Scroll s;
  // Drops whole characters until the cursor fits: for width 4 and cursor column 5, a first
  // character two columns wide gives columns = 2, and the cursor is drawn at column 3.
  while (s.columns < cursor - width && s.byte < input.value.size())
    s.columns += term::display_width(text::next_char_lossy(input.value, s.byte));
  return s;
}

}  // namespace

void input_line_with_cursor(term::Frame& frame, const TextInput& input, const term::Rect& area,
                            const term::Style& style) {
  if (area.empty()) return;
  // One column is kept for the cursor after the last character.
  const std::size_t width = area.width - 1u;
  const Scroll scroll = scroll_of(input, width);
  // Only the characters that show are drawn, and one beyond that is cut at
  // the edge, so a long value costs no more than a short one.
  std::size_t end = scroll.byte, shown = 0;
  while (end < input.value.size() && shown <= area.width)
    shown += term::display_width(text::next_char_lossy(input.value, end));
  const std::string_view visible =
      std::string_view(input.value).substr(scroll.byte, end - scroll.byte);
  term::Paragraph line{.text = {term::Line(std::string(visible))}, .style = style};
  frame.render(line, term::Rect{area.x, area.y, area.width, 1});
  const std::size_t cursor = visual_cursor(input);
  const std::size_t column = std::min<std::size_t>(cursor - scroll.columns, width);
  frame.set_cursor(static_cast<std::uint16_t>(area.x + column), area.y);
}

}  // namespace tessild::tui
