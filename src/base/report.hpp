// Error reports: a chain of sentences over a root cause.
//
// A report is built from its root cause upwards; every level that passes
// it on adds the sentence naming the action it was doing. Sentences are
// lower-case, without a final period.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace tessild {

class Report {
 public:
  struct Frame {
    std::string sentence;
    // Full type name of the error that gave this sentence, such as
    // "tessild::config::ConfigError"; empty for a plain message.
    std::string type_name;
  };

  // A root cause.
  explicit Report(std::string sentence, std::string type_name = {});

  // Adds an outer sentence over everything so far.
  Report& context(std::string sentence, std::string type_name = {}) &;
  Report&& context(std::string sentence, std::string type_name = {}) &&;

  // The outermost sentence: what a status line or a report member shows.
  const std::string& sentence() const { return frames_.back().sentence; }
  const std::string& type_name() const { return frames_.back().type_name; }
  // The innermost sentence.
  const std::string& root() const { return frames_.front().sentence; }

  // Outermost first.
  std::vector<Frame> chain() const;
  // True when some level of the chain carries this type name.
  bool has_type(std::string_view type_name) const;

  // "● {sentence}" and, under it, one "╰"-line per cause. Service mode reads
  // the top message back from this shape.
  std::string render_plain() const;
  // The sentence over its causes, one cause a line, starting with the
  // sentence itself so it can follow a fixed prefix.
  std::string render_detailed() const;

 private:
  std::vector<Frame> frames_;  // root first
};

template <class T>
using Result = std::expected<T, Report>;
using Status = std::expected<void, Report>;

inline std::unexpected<Report> fail(std::string sentence, std::string type_name = {}) {
  return std::unexpected<Report>(Report(std::move(sentence), std::move(type_name)));
}

template <class... Args>
std::unexpected<Report> failf(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected<Report>(Report(fmt::format(f, std::forward<Args>(args)...)));
}

// Adds a context sentence to the error of a result, if any.
template <class T>
Result<T> with_context(Result<T> r, std::string sentence, std::string type_name = {}) {
  if (!r) r.error().context(std::move(sentence), std::move(type_name));
  return r;
}

// Prints prefix and text as one line on standard error and flushes it;
// gives 1, the exit status of a run that ends in a failure.
int print_failure(std::string_view prefix, std::string_view text);

}  // namespace tessild

template <>
struct fmt::formatter<tessild::Report> : fmt::formatter<std::string_view> {
  auto format(const tessild::Report& r, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(r.sentence(), ctx);
  }
};
