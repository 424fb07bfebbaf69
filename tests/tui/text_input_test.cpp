/*
 * Checks the one-line text input at three levels: requests applied to a value and a cursor, keys
 * turned into requests, and the line drawn on a virtual terminal. The cursor counts code points,
 * while the size limit counts bytes and the drawing counts columns, so many cases use characters
 * for which the three differ. Pasted text takes its own path through insert_text, which filters it
 * and meets the same limit as typed characters.
 */
#include "tui/text_input.hpp"

#include <gtest/gtest.h>

#include "base/text.hpp"

#include "support/term/virtual_terminal.hpp"

namespace tessild::tui {
namespace {

namespace r = input_request;
using term::Key;
using term::KeyCode;
using term::KeyEvent;

// The first flag says that the value changed, the second that the cursor did.
constexpr InputStateChanged kValue{true, false}, kCursor{false, true}, kBoth{true, true};

TEST(TextInput, NewInputPutsTheCursorAfterTheLastCharacter) {
  auto input = new_text_input("Crème brûle");  // 11 characters in 13 bytes
  EXPECT_EQ(input.value.size(), 13u);
  EXPECT_EQ(input.cursor, 11u);
}

// A word is a run of letters and digits, and whatever lies between words is skipped along with
// them. In "ab_c1/é2" the cursor goes from 8 back to 6, the start of "é2". In "foo-bar" the next
// word from 0 starts at 4, behind the hyphen. Positions beyond the end are cut to it, so 9 in
// "abc" becomes 3.
TEST(TextInput, EditRequests) {
  struct Case {
    const char* name;
    std::string value;
    std::size_t cursor;
    InputRequest request;
    std::string after;
    std::size_t cursor_after;
    // Empty when the request did nothing, such as a backspace at 0. Deleting till the end is the
    // exception: it reports a changed value even when the cursor is already there. Deleting the
    // line reports the cursor only if it had to move, so from 3 but not from 0.
    std::optional<InputStateChanged> changed;
  } cases[] = {
      {"delete previous word", "foo bar", 7, r::DeletePrevWord{}, "foo ", 4, kBoth},
      {"then the word before", "foo ", 4, r::DeletePrevWord{}, "", 0, kBoth},
      {"then nothing", "", 0, r::DeletePrevWord{}, "", 0, std::nullopt},
      {"previous word over blanks", "foo  bar", 5, r::GoToPrevWord{}, "foo  bar", 0, kCursor},
      {"next word over a hyphen", "foo-bar", 0, r::GoToNextWord{}, "foo-bar", 4, kCursor},
      {"delete next word", "foo-bar", 0, r::DeleteNextWord{}, "bar", 0, kValue},
      {"next word at the end", "foo bar ", 5, r::GoToNextWord{}, "foo bar ", 8, kCursor},
      {"backspace at the start", "abc", 0, r::DeletePrevChar{}, "abc", 0, std::nullopt},
      {"delete at the end", "abc", 3, r::DeleteNextChar{}, "abc", 3, std::nullopt},
      {"delete in the middle", "abc", 1, r::DeleteNextChar{}, "ac", 1, kValue},
      {"backspace a wide character", "a中b", 2, r::DeletePrevChar{}, "ab", 1, kBoth},
      {"delete line at 0", "abc", 0, r::DeleteLine{}, "", 0, kValue},
      {"delete line at 3", "abc", 3, r::DeleteLine{}, "", 0, kBoth},
      {"delete empty line", "", 0, r::DeleteLine{}, "", 0, std::nullopt},
      {"delete till end at the end", "abc", 3, r::DeleteTillEnd{}, "abc", 3, kValue},
      {"delete till end", "abcd", 1, r::DeleteTillEnd{}, "a", 1, kValue},
      {"set cursor beyond the end", "abc", 1, r::SetCursor{9}, "abc", 3, kCursor},
      {"set cursor where it is", "abc", 3, r::SetCursor{7}, "abc", 3, std::nullopt},
      {"insert inside", "ac", 1, r::InsertChar{U'é'}, "aéc", 2, kBoth},
      {"insert at the end", "a", 1, r::InsertChar{U'中'}, "a中", 2, kBoth},
      {"start and end", "abc", 0, r::GoToStart{}, "abc", 0, std::nullopt},
      {"end", "abc", 0, r::GoToEnd{}, "abc", 3, kCursor},
      {"previous char of a wide one", "中文", 2, r::GoToPrevChar{}, "中文", 1, kCursor},
      {"next char at the end", "ab", 2, r::GoToNextChar{}, "ab", 2, std::nullopt},
      {"words are letters and digits", "ab_c1/é2", 8, r::GoToPrevWord{}, "ab_c1/é2", 6, kCursor},
  };
  for (const auto& c : cases) {
    TextInput input{c.value, c.cursor};
    EXPECT_EQ(handle_text_input(input, c.request), c.changed) << c.name;
    EXPECT_EQ(input.value, c.after) << c.name;
    EXPECT_EQ(input.cursor, c.cursor_after) << c.name;
  }
}

KeyEvent k(KeyCode code, bool shift = false, bool ctrl = false, bool alt = false) {
  return KeyEvent{code, shift, ctrl, alt};
}
KeyEvent ch(char32_t c, bool shift = false, bool ctrl = false, bool alt = false) {
  return k(KeyCode::character(c), shift, ctrl, alt);
}

// Modifiers have to match as well: Ctrl+W deletes a word, but Ctrl+Shift+W is ignored, and so are
// Shift+Left and characters typed with Alt. Shift alone is accepted with a character, since
// capitals arrive that way.
TEST(TextInput, KeyTable) {
  struct Case {
    KeyEvent key;
    std::optional<std::size_t> request;  // the variant index, none for ignored keys
  } cases[] = {
      {k(Key::Backspace), InputRequest(r::DeletePrevChar{}).index()},
      {k(Key::Delete), InputRequest(r::DeleteNextChar{}).index()},
      {k(Key::Left), InputRequest(r::GoToPrevChar{}).index()},
      {k(Key::Left, false, true), InputRequest(r::GoToPrevWord{}).index()},
      {k(Key::Right), InputRequest(r::GoToNextChar{}).index()},
      {k(Key::Right, false, true), InputRequest(r::GoToNextWord{}).index()},
      {k(Key::Home), InputRequest(r::GoToStart{}).index()},
      {k(Key::End), InputRequest(r::GoToEnd{}).index()},
      {ch(U'x'), InputRequest(r::InsertChar{}).index()},
      {ch(U'X', true), InputRequest(r::InsertChar{}).index()},
      {ch(U'a', false, true), InputRequest(r::GoToStart{}).index()},
      {ch(U'e', false, true), InputRequest(r::GoToEnd{}).index()},
      {ch(U'k', false, true), InputRequest(r::DeleteTillEnd{}).index()},
      {ch(U'u', false, true), InputRequest(r::DeleteLine{}).index()},
      {ch(U'w', false, true), InputRequest(r::DeletePrevWord{}).index()},
      {ch(U'x', false, false, true), std::nullopt},
      {ch(U'W', true, true), std::nullopt},
      {ch(U'b', false, true), std::nullopt},
      {k(Key::Left, true), std::nullopt},
      {k(Key::Backspace, false, false, true), std::nullopt},
      {k(Key::Enter), std::nullopt},
      {k(Key::Esc), std::nullopt},
      {k(Key::Tab), std::nullopt},
      {k(Key::Up), std::nullopt},
      {k(KeyCode::function(2)), std::nullopt},
  };
  for (const auto& c : cases) {
    auto request = text_input_request_for(c.key);
    // Only the kind of request is compared, not its content, so an InsertChar without a character
    // stands for any typed one.
    EXPECT_EQ(request ? std::optional(request->index()) : std::nullopt, c.request)
        << testing::PrintToString(c.key.code.ch) << " key " << int(c.key.code.key);
  }
  // The table did not look at the inserted character, so one key goes the whole way into the value
  // here.
  TextInput input = new_text_input("ab");
  text_input_key_request(input, ch(U'Q', true));
  EXPECT_EQ(input.value, "abQ");
}

TEST(TextInput, ScrollKeepsTheCursorInTheArea) {
  term::VirtualTerminal vt(12, 1);
  auto draw = [&](const TextInput& input) {
    EXPECT_TRUE(vt.draw([&](term::Frame& f) {
      input_line_with_cursor(f, input, term::Rect{1, 0, 10, 1}, {});
    }));
  };
  // Columns left out at the start of the area, read off the drawn cursor.
  auto scrolled = [&](const TextInput& input) {
    draw(input);
    // The area starts at column 1, hence the 1 taken off the drawn position. The cursor's column
    // in the whole value minus its column in the area gives the columns scrolled away.
    return visual_cursor(input) - (vt.emulator().cursor().x - 1u);
  };
  TextInput ascii = new_text_input("abcdefghijklmnopqrst");
  // With the cursor behind the 20th letter, its own cell has to fit too. The ten columns therefore
  // show 11 to 20, which are nine letters from "l" on and the cursor: 20 - 9 = 11.
  EXPECT_EQ(scrolled(ascii), 11u);
  EXPECT_EQ(vt.emulator().text(), " lmnopqrst\n");
  EXPECT_EQ(vt.emulator().cursor(), (term::Position{10, 0}));  // the area's last column
  ascii.cursor = 0;
  // The scroll follows the cursor back, and now all ten columns hold letters.
  draw(ascii);
  EXPECT_EQ(vt.emulator().text(), " abcdefghij\n");
  EXPECT_EQ(vt.emulator().cursor(), (term::Position{1, 0}));

  TextInput wide = new_text_input("中文字中文字中文");
  std::vector<std::size_t> scrolls;
  for (std::size_t c = 3; c <= 8; ++c) {
    wide.cursor = c;
    scrolls.push_back(scrolled(wide));
  }
  // Each character takes two columns. With 5 before the cursor it stands at column 10, and a
  // scroll of 1 would be enough, but that would cut the first character in half, so it becomes 2.
  // In the same way 3, 5 and 7 become 4, 6 and 8.
  EXPECT_EQ(scrolls, (std::vector<std::size_t>{0, 0, 2, 4, 6, 8}));
  draw(wide);
  EXPECT_EQ(vt.emulator().text(), " 文字中文\n") << "never half a wide character at the left";
  EXPECT_EQ(vt.emulator().cursor(), (term::Position{9, 0}));
}

// Control characters are dropped one by one, not as whole sequences: of an escape sequence only
// the escape goes, and "[2J" stays as plain text. A byte that is not UTF-8 turns into one
// replacement character and moves the cursor by one. A cursor beyond the end is first brought back
// to it, so 9 in "ab" counts as 2 and ends at 3.
TEST(TextInput, APasteIsOneInsertionWithoutControlCharacters) {
  struct Case {
    const char* name;
    std::string value;
    std::size_t cursor;
    std::string text;
    std::string after;
    std::size_t cursor_after;
  } cases[] = {
      {"at the end", "ab", 2, "cd", "abcd", 4},
      {"after a wide character", "中文", 1, "x", "中x文", 2},
      {"line ends, tabs and escapes left out", "", 0, "a\r\nb\tc\x1b[2J\x7f\u0085d", "abc[2Jd", 7},
      {"invalid UTF-8 becomes the replacement", "", 0, "a\xff", "a\uFFFD", 2},
      {"a cursor beyond the end", "ab", 9, "c", "abc", 3},
  };
  for (const auto& c : cases) {
    TextInput input{c.value, c.cursor};
    insert_text(input, c.text);
    EXPECT_EQ(input.value, c.after) << c.name;
    EXPECT_EQ(input.cursor, c.cursor_after) << c.name;
  }
}

TEST(TextInput, AnInsertionStopsAtTheBoundWithWholeCharacters) {
  // Leaves room for exactly two bytes. "é" needs two and fits, "中" needs three and is left out
  // whole. Of "bé" the "b" goes in, and the one byte left is too little for "é".
  const std::string near(kMaxTextInputBytes - 2, 'a');
  struct Case {
    const char* name;
    std::string text;
    std::string added;
  } cases[] = {
      {"what fits", "é", "é"},
      {"one byte too many leaves the character out", "中", ""},
      {"up to the bound", "bcd", "bc"},
      {"a character that would cross it", "bé", "b"},
  };
  for (const auto& c : cases) {
    TextInput input = new_text_input(near);
    insert_text(input, c.text);
    EXPECT_EQ(input.value, near + c.added) << c.name;
    // The cursor moves by characters although the limit counts bytes, so "é" adds two bytes but
    // only one to the cursor.
    EXPECT_EQ(input.cursor, near.size() + text::code_point_count(c.added)) << c.name;
  }
  TextInput full = new_text_input(std::string(kMaxTextInputBytes, 'a'));
  insert_text(full, "b");
  EXPECT_EQ(full.value.size(), kMaxTextInputBytes);
  // A key typed alone meets the same bound.
  TextInput one = new_text_input(near);
  // This fills the last two bytes, so the next request changes nothing and reports nothing.
  EXPECT_TRUE(handle_text_input(one, input_request::InsertChar{U'é'}));
  EXPECT_FALSE(handle_text_input(one, input_request::InsertChar{U'x'}));
  EXPECT_EQ(one.value, near + "é");
}

// A long value draws only what shows, exactly as a short one would.
TEST(TextInput, ALongValueDrawsItsWindow) {
  term::VirtualTerminal vt(12, 1);
  TextInput input = new_text_input(std::string(1 << 20, 'a') + "中xyz");
  ASSERT_TRUE(vt.draw([&](term::Frame& f) {
    input_line_with_cursor(f, input, term::Rect{0, 0, 12, 1}, {});
  }));
  // The cursor takes the last of the 12 columns. The 11 before it hold "xyz" in 3, the wide
  // character in 2 and the last 6 of the letters.
  EXPECT_EQ(vt.emulator().text(), "aaaaaa中xyz\n");
  EXPECT_EQ(vt.emulator().cursor(), (term::Position{11, 0}));
  input.cursor = 3;
  ASSERT_TRUE(vt.draw([&](term::Frame& f) {
    input_line_with_cursor(f, input, term::Rect{0, 0, 12, 1}, {});
  }));
  EXPECT_EQ(vt.emulator().text(), "aaaaaaaaaaaa\n");
  EXPECT_EQ(vt.emulator().cursor(), (term::Position{3, 0}));
}

// Joiners and skin-tone modifiers are edited as the characters they are,
// take no cell, and the cursor stands right after what is drawn; the value
// keeps every byte that was not deleted.
TEST(TextInput, JoinedEmojiEditByCharacterWithTheCursorOnTheDrawnCells) {
  // Three people with two joiners between them are 5 characters, and the thumb with its skin tone
  // is 2. With "a" and "b" that makes the 9 expected of the cursor below.
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  const std::string thumb = "\U0001F44D\U0001F3FD";
  TextInput input = new_text_input("a" + family + thumb + "b");
  EXPECT_EQ(input.cursor, 9u);
  term::VirtualTerminal vt(12, 1);
  struct Step {
    std::string value;
    std::string drawn;
    // The area starts at column 1. "a" takes one column, the four emoji two each and "b" one,
    // which puts the cursor at 1 + 10 = 11. Deleting the skin tone or a joiner changes the value
    // but not the column.
    std::uint16_t column;
  } steps[] = {
      {"a" + family + thumb + "b", " a👨👩👧👍b", 11},      {"a" + family + thumb, " a👨👩👧👍", 10},
      {"a" + family + "\U0001F44D", " a👨👩👧👍", 10},      {"a" + family, " a👨👩👧", 8},
      {"a\U0001F468\u200D\U0001F469\u200D", " a👨👩", 6}, {"a\U0001F468\u200D\U0001F469", " a👨👩", 6},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.drawn);
    EXPECT_EQ(input.value, step.value);
    ASSERT_TRUE(vt.draw([&](term::Frame& f) {
      input_line_with_cursor(f, input, term::Rect{1, 0, 11, 1}, {});
    }));
    EXPECT_EQ(vt.emulator().text(), step.drawn + "\n");
    EXPECT_EQ(vt.emulator().cursor(), (term::Position{step.column, 0}));
    EXPECT_TRUE(vt.emulator().faults().empty()) << vt.emulator().faults().front();
    // The same input goes on to the next step, so each row is the one before it less one
    // character.
    text_input_key_request(input, term::KeyEvent{term::KeyCode(term::Key::Backspace)});
  }
}

// The cursor needs the only column for itself, so all of the text before it is scrolled away.
TEST(TextInput, AOneColumnAreaKeepsTheCursorInIt) {
  term::VirtualTerminal vt(3, 1);
  TextInput input = new_text_input("abc");
  ASSERT_TRUE(vt.draw([&](term::Frame& f) {
    input_line_with_cursor(f, input, term::Rect{1, 0, 1, 1}, {});
  }));
  EXPECT_EQ(vt.emulator().cursor(), (term::Position{1, 0}));
}

TEST(TextInput, APrefillHoldingControlsIsDrawnNotSent) {
  term::VirtualTerminal vt(12, 1);
  // Unlike a paste, a prefill keeps its escape character. It is drawn as a visible symbol one
  // column wide, so the six characters put the cursor at column 6 and no control sequence reaches
  // the terminal.
  TextInput input = new_text_input("a\x1b[2Jb");
  EXPECT_EQ(visual_cursor(input), 6u);
  ASSERT_TRUE(vt.draw([&](term::Frame& f) {
    input_line_with_cursor(f, input, term::Rect{0, 0, 12, 1}, {});
  }));
  EXPECT_EQ(vt.emulator().text(), "a␛[2Jb\n");
  EXPECT_EQ(vt.emulator().cursor(), (term::Position{6, 0}));
  EXPECT_TRUE(vt.emulator().faults().empty());
}

}  // namespace
}  // namespace tessild::tui
