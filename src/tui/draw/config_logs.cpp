#include "tui/draw/config_logs.hpp"

#include "tui/draw/style.hpp"

namespace tessild::tui::draw {

term::Line settings_label_line(std::string_view label, term::Span value) {
  return term::Line{term::Span("  " + pad_right(label, 14), muted()), std::move(value)};
}

term::Line style_log_line(std::string line) {
  term::Style style = line.find("ERROR") != std::string::npos  ? error()
                      : line.find("WARN") != std::string::npos ? warning()
                                                               : muted();
  return term::Line(std::move(line), style);
}

std::vector<term::Line> styled_log_lines(std::vector<std::string> lines) {
  std::vector<term::Line> out;
  out.reserve(lines.size());
  for (auto& line : lines) out.push_back(style_log_line(std::move(line)));
  return out;
}

}  // namespace tessild::tui::draw
