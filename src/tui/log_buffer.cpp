/*
 * Keeps formatted log records as lines in a bounded in-memory queue and hands out copies of the
 * newest. The sink that init_logging installs passes each record's text to log_buffer_write, which
 * repairs, splits and filters it before storing. Sink and caller hold copies of one handle, so
 * both reach the same queue, under its mutex.
 */
#include "tui/log_buffer.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "base/log.hpp"
#include "base/text.hpp"

namespace tessild::tui {
namespace {

bool blank_line(std::string_view line) {
  std::size_t pos = 0;
  while (pos < line.size())
    if (!text::is_white_space(text::next_char_lossy(line, pos))) return false;
  return true;
}

class BufferSink final : public log::Sink {
 public:
  explicit BufferSink(LogBuffer buffer) : buffer_(std::move(buffer)) {}
  void write(const log::Record& record) override {
    std::string text = log::format_line(record);
    text += '\n';
    log_buffer_write(buffer_, text);
  }

 private:
  LogBuffer buffer_;
};

}  // namespace

void log_buffer_write(const LogBuffer& buffer, std::string_view bytes) {
  if (bytes.empty()) return;
  // Decoding and splitting happen before the lock; only the pushes hold it.
  std::string repaired;
  std::string_view rest = bytes;
  // rest views repaired from here on, so that string must outlive the loop; valid input is split
  // without this copy.
  if (!text::is_valid_utf8(bytes)) rest = repaired = text::utf8_lossy(bytes);
  std::vector<std::string> lines;
  while (!rest.empty()) {
    auto lf = rest.find('\n');
    // With no line feed left, substr(0, npos) takes the remainder: "a\r\n\nb" gives "a", an empty
    // line that is skipped, then "b".
    std::string_view line = rest.substr(0, lf);
    rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && !blank_line(line)) lines.emplace_back(line);
  }
  if (lines.empty()) return;
  auto& state = *buffer.state_;
  std::lock_guard lock(state.mutex);
  for (auto& line : lines) {
    if (state.lines.size() >= LogBuffer::kCapacity) state.lines.pop_front();
    state.lines.push_back(std::move(line));
  }
}

std::vector<std::string> log_buffer_lines(const LogBuffer& buffer, std::size_t n) {
  auto& state = *buffer.state_;
  std::lock_guard lock(state.mutex);
  // Clamped, because stepping back past begin() would be undefined.
  std::size_t take = std::min(n, state.lines.size());
  std::vector<std::string> out;
  out.reserve(take);
  out.assign(state.lines.end() - static_cast<std::ptrdiff_t>(take), state.lines.end());
  return out;
}

LogBuffer init_logging() {
  static std::atomic<bool> installed{false};
  // exchange reads and sets the flag in one step, so of two simultaneous calls only one gets
  // through.
  if (installed.exchange(true)) {
    std::fputs("Unable to install global subscriber\n", stderr);
    std::abort();
  }
  LogBuffer buffer;
  std::optional<log::Filter> filter;
  if (const char* spec = std::getenv("TESSILD_LOG"); spec && text::is_valid_utf8(spec))
    filter = log::Filter::parse(spec);
  log::set_filter(filter.value_or(log::Filter::info()));
  log::add_sink(std::make_shared<BufferSink>(buffer));
  return buffer;
}

}  // namespace tessild::tui
