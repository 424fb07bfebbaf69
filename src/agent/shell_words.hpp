// Typed command lines as lists of words, with quoting in the manner of a
// POSIX shell (no expansion of any kind).
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessild::agent {

struct ShellWordsError {
  static constexpr std::string_view kMessage = "missing closing quote";
  std::string_view what() const { return kMessage; }
  bool operator==(const ShellWordsError&) const = default;
};

// Fails only when the line ends inside quotes.
std::expected<std::vector<std::string>, ShellWordsError> split_shell_words(std::string_view line);

// The word as it is written in a line, so that splitting gives it back.
std::string quote_shell_word(std::string_view word);

// The words quoted and separated by single spaces.
std::string join_shell_words(std::span<const std::string> words);

// One editable line for a command and its arguments, quoted so that
// splitting it gives them back.
std::string command_line(std::string_view command, std::span<const std::string> args);

}  // namespace tessild::agent
