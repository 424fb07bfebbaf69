/*
 * Keeps an error as a stack of sentences, the first cause at the front and each added context
 * behind it. The renderers walk it backwards, so a reader meets the newest context first and the
 * root cause last. print_failure writes finished text to stderr.
 */
#include "base/report.hpp"

#include <cstdio>

namespace tessild {

Report::Report(std::string sentence, std::string type_name) {
  frames_.push_back({std::move(sentence), std::move(type_name)});
}

Report& Report::context(std::string sentence, std::string type_name) & {
  frames_.push_back({std::move(sentence), std::move(type_name)});
  return *this;
}

Report&& Report::context(std::string sentence, std::string type_name) && {
  frames_.push_back({std::move(sentence), std::move(type_name)});
  return std::move(*this);
}

std::vector<Report::Frame> Report::chain() const {
  return {frames_.rbegin(), frames_.rend()};
}

bool Report::has_type(std::string_view type_name) const {
  for (const auto& f : frames_)
    if (f.type_name == type_name) return true;
  return false;
}

std::string Report::render_plain() const {
  std::string out = "\u25CF " + sentence();
  // Starts one past the newest frame, as the opening line stands for it. This needs at least one
  // frame, which the constructor pushes.
  for (auto it = frames_.rbegin() + 1; it != frames_.rend(); ++it) {
    out += "\n\u2570\u2574";
    out += it->sentence;
  }
  return out;
}

std::string Report::render_detailed() const {
  std::string out = sentence();
  if (!type_name().empty()) out += " (" + type_name() + ")";
  for (auto it = frames_.rbegin() + 1; it != frames_.rend(); ++it) {
    // The root cause, last in this walk, gets the closing corner; with three frames, the middle
    // one gets the tee.
    out += (it + 1 == frames_.rend()) ? "\n\u2570\u2500\u25B6 " : "\n\u251C\u2500\u25B6 ";
    out += it->sentence;
    if (!it->type_name.empty()) out += " (" + it->type_name + ")";
  }
  return out;
}

int print_failure(std::string_view prefix, std::string_view text) {
  fmt::print(stderr, "{}{}\n", prefix, text);
  std::fflush(stderr);
  return 1;
}

}  // namespace tessild
