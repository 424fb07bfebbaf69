// The callback that sees every line exchanged with an agent.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace tessild::agent {

enum class LineDirection : std::uint8_t { Stdin = 0, Stdout = 1, Stderr = 2 };

// "Stdin", "Stdout" or "Stderr".
std::string_view line_direction_name(LineDirection direction);

// A shared callback, called from several tasks at once: what it calls must
// be safe from any thread. An empty sink sees nothing.
class LineSink {
 public:
  using Function = std::function<void(std::string_view line, LineDirection direction)>;

  LineSink() = default;
  explicit LineSink(Function f) : f_(std::make_shared<const Function>(std::move(f))) {}

  void operator()(std::string_view line, LineDirection direction) const {
    if (f_) (*f_)(line, direction);
  }
  explicit operator bool() const { return f_ != nullptr; }

 private:
  std::shared_ptr<const Function> f_;
};

}  // namespace tessild::agent
