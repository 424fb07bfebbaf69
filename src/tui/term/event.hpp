// What the terminal tells the program: keys, text, pastes, and its size.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace tessild::tui::term {

enum class Key : std::uint8_t {
  Char,
  Enter,
  Esc,
  Backspace,
  Delete,
  Tab,
  BackTab,
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  PageUp,
  PageDown,
  Insert,
  F,
};

struct KeyCode {
  Key key = Key::Char;
  char32_t ch = 0;     // for Key::Char
  std::uint8_t n = 0;  // for Key::F
  static KeyCode character(char32_t c) { return {Key::Char, c, 0}; }
  static KeyCode function(std::uint8_t n) { return {Key::F, 0, n}; }
  KeyCode() = default;
  KeyCode(Key k, char32_t c = 0, std::uint8_t f = 0) : key(k), ch(c), n(f) {}
  bool operator==(const KeyCode&) const = default;
};

enum class KeyKind : std::uint8_t { Press, Repeat, Release };

struct KeyEvent {
  KeyCode code;
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  KeyKind kind = KeyKind::Press;

  bool is_char(char32_t c) const { return code.key == Key::Char && code.ch == c; }
  bool no_modifiers() const { return !shift && !ctrl && !alt; }
  bool operator==(const KeyEvent&) const = default;
};

struct Resize {
  std::uint16_t columns = 0, rows = 0;
  bool operator==(const Resize&) const = default;
};

// A bracketed paste, as the terminal sent it. Mouse and focus reporting
// stay off, so the terminal reports none of the other two.
struct Paste {
  std::string text;
  bool operator==(const Paste&) const = default;
};
// Two or more characters typed one after another in one read, each a
// press without Control or Alt (Shift only as the character shows it): what
// a terminal sends for a paste it does not mark. One such character alone
// comes as its key.
struct Typed {
  std::string text;
  bool operator==(const Typed&) const = default;
};
// A paste still coming when a read ended, and how it ended after that: its
// text came as a Paste, or Esc or Ctrl+C dropped it. Only for the status
// line: the operator learns why keys go into it, and how to get out.
struct PasteNotice {
  enum class State : std::uint8_t { Receiving, Ended, Dropped };
  State state = State::Receiving;
  bool operator==(const PasteNotice&) const = default;
};
struct Focus {
  bool gained = false;
  bool operator==(const Focus&) const = default;
};
struct Mouse {
  std::uint16_t column = 0, row = 0;
  bool operator==(const Mouse&) const = default;
};

// SIGTERM or SIGHUP: another process, or the terminal going away, ends
// the panel, which quits at once whatever is under way.
struct QuitSignal {
  bool operator==(const QuitSignal&) const = default;
};

using Event = std::variant<KeyEvent, Resize, Paste, Focus, Mouse, Typed, PasteNotice, QuitSignal>;

inline bool is_quit_signal(const Event& event) {
  return std::holds_alternative<QuitSignal>(event);
}

}  // namespace tessild::tui::term
