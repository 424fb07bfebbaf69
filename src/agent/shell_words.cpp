/*
 * Splits a command line into words by shell quoting rules, and quotes words back into such a line.
 * Splitting is one pass of a state machine that expands nothing: `$`, `*` and `|` are ordinary
 * characters to it. Quoting covers every character the splitter treats specially, so splitting a
 * joined line gives the same words back.
 */
#include "agent/shell_words.hpp"

namespace tessild::agent {
namespace {

// Between means no word has begun; Unquoted means one has, even if it is still empty. That is how
// `''` yields an empty word while a run of blanks yields none.
enum class State {
  Between,
  BackslashBefore,
  Unquoted,
  BackslashUnquoted,
  Single,
  Double,
  BackslashDouble,
  Comment,
};

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}

}  // namespace

// Works on bytes: every character with a meaning here is ASCII, and no byte
// of a multi-byte UTF-8 sequence is.
std::expected<std::vector<std::string>, ShellWordsError> split_shell_words(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  State state = State::Between;
  auto end_word = [&] {
    words.push_back(std::move(word));
    // A moved-from string has no promised content, so it is cleared before the next word.
    word.clear();
  };
  for (char c : line) {
    switch (state) {
      case State::Between:
        if (is_blank(c)) {
        } else if (c == '\'') {
          state = State::Single;
        } else if (c == '"') {
          state = State::Double;
        } else if (c == '\\') {
          state = State::BackslashBefore;
        } else if (c == '#') {
          // Only a `#` between words starts a comment: `a #b` gives `a`, but `a#b` is one word.
          state = State::Comment;
        } else {
          word.push_back(c);
          state = State::Unquoted;
        }
        break;
      case State::BackslashBefore:
        // An escaped line feed between words begins no word, which is why this state is separate
        // from BackslashUnquoted.
        if (c == '\n') {
          state = State::Between;
        } else {
          word.push_back(c);
          state = State::Unquoted;
        }
        break;
      case State::Unquoted:
        if (is_blank(c)) {
          end_word();
          state = State::Between;
        } else if (c == '\'') {
          state = State::Single;
        } else if (c == '"') {
          state = State::Double;
        } else if (c == '\\') {
          state = State::BackslashUnquoted;
        } else {
          word.push_back(c);
        }
        break;
      case State::BackslashUnquoted:
        if (c != '\n') word.push_back(c);
        state = State::Unquoted;
        break;
      case State::Single:
        if (c == '\'') {
          // The word goes on after the closing quote, so `'a'b` gives `ab`.
          state = State::Unquoted;
        } else {
          word.push_back(c);
        }
        break;
      case State::Double:
        if (c == '"') {
          state = State::Unquoted;
        } else if (c == '\\') {
          state = State::BackslashDouble;
        } else {
          word.push_back(c);
        }
        break;
      case State::BackslashDouble:
        // Within double quotes a backslash escapes only these four; `"\$x"` gives `$x`, while
        // `"\q"` keeps both characters. An escaped line feed vanishes.
        if (c == '"' || c == '$' || c == '\\' || c == '`') {
          word.push_back(c);
        } else if (c != '\n') {
          word.push_back('\\');
          word.push_back(c);
        }
        state = State::Double;
        break;
      case State::Comment:
        if (c == '\n') state = State::Between;
        break;
    }
  }
  switch (state) {
    case State::Between:
    case State::Comment:
      break;
    case State::Unquoted:
      end_word();
      break;
    case State::BackslashBefore:
    case State::BackslashUnquoted:
      // A backslash at the very end stands for itself: `a \` gives `a` and `\`.
      word.push_back('\\');
      end_word();
      break;
    case State::Single:
    case State::Double:
    case State::BackslashDouble:
      // An unclosed quote fails the whole line; the words found so far are dropped.
      return std::unexpected(ShellWordsError{});
  }
  return words;
}

std::string quote_shell_word(std::string_view word) {
  // Unquoted, an empty word would vanish when the line is split.
  if (word.empty()) return "''";
  constexpr std::string_view special = "\t\n \"#$%&'()*;<=>?[\\`|~";
  if (word.find_first_of(special) == std::string_view::npos) return std::string(word);
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      // Closes the quotes, adds an escaped quote and opens them again: `it's` becomes `'it'\''s'`.
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

std::string join_shell_words(std::span<const std::string> words) {
  std::string line;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) line.push_back(' ');
    line += quote_shell_word(words[i]);
  }
  return line;
}

// The command is quoted like any argument: `my tool` with `-x` gives `'my tool' -x`.
std::string command_line(std::string_view command, std::span<const std::string> args) {
  std::vector<std::string> words;
  words.reserve(args.size() + 1);
  words.emplace_back(command);
  words.insert(words.end(), args.begin(), args.end());
  return join_shell_words(words);
}

}  // namespace tessild::agent
