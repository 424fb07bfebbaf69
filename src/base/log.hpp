// Structured logging: levels, targets, named fields and spans.
//
// A record is emitted against a target ("tessild::daemon"); the filter is a
// list of "target=level" directives (prefix match on the target) and bare
// levels. Spans are explicit values, not thread state, so they survive a
// co_await on another thread: pass the span and log through it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessild::log {

enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(Level level);  // "ERROR", "WARN", "INFO", ...
std::optional<Level> parse_level(std::string_view text);

struct Field {
  using Value = std::variant<std::string, std::int64_t, std::uint64_t, double, bool>;
  std::string name;
  Value value;

  Field(std::string n, std::string v) : name(std::move(n)), value(std::move(v)) {}
  Field(std::string n, std::string_view v) : name(std::move(n)), value(std::string(v)) {}
  Field(std::string n, const char* v) : name(std::move(n)), value(std::string(v)) {}
  Field(std::string n, bool v) : name(std::move(n)), value(v) {}
  Field(std::string n, double v) : name(std::move(n)), value(v) {}
  template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) Field(std::string n, I v)
      : name(std::move(n)) {
    if constexpr (std::is_signed_v<I>)
      value = static_cast<std::int64_t>(v);
    else
      value = static_cast<std::uint64_t>(v);
  }

  // The value as it appears in a formatted line.
  std::string text() const;
  bool operator==(const Field&) const = default;
};
using Fields = std::vector<Field>;

struct SpanFrame {
  std::string name;
  Fields fields;
};

// A named step with fields; records logged through it carry its fields and
// those of its parents. Cheap to copy (shared).
class Span {
 public:
  Span() = default;
  explicit Span(std::string name, Fields fields = {});
  Span child(std::string name, Fields fields = {}) const;

  // Adds or replaces a field seen by records logged after this call.
  void record(Field field);

  // Outermost first.
  std::vector<SpanFrame> frames() const;
  bool empty() const { return !node_; }

  void error(std::string_view target, std::string message, Fields fields = {}) const;
  void warn(std::string_view target, std::string message, Fields fields = {}) const;
  void info(std::string_view target, std::string message, Fields fields = {}) const;
  void debug(std::string_view target, std::string message, Fields fields = {}) const;
  void trace(std::string_view target, std::string message, Fields fields = {}) const;

 private:
  struct Node;
  std::shared_ptr<Node> node_;
};

struct Record {
  std::chrono::system_clock::time_point time;
  Level level;
  std::string target;
  std::string message;
  Fields fields;
  std::vector<SpanFrame> spans;  // outermost first

  // The value of a record field, if present.
  std::optional<std::string> field(std::string_view name) const;
  // The value of a field of any enclosing span, innermost first.
  std::optional<std::string> span_field(std::string_view name) const;
};

// The one-line form: time, level, spans, target, message and fields, as in
// "2026-11-10T08:15:30.123456Z  INFO handle_event{event_id=7}: tessild::daemon: hi a=1".
// With `colour`, the level word is wrapped in an ANSI colour of its level.
std::string format_line(const Record& record, bool colour = false);

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Record& record) = 0;
};

class Filter {
 public:
  // A bare level applies to every target; "target=level" to targets that
  // start with target. Returns nothing when any directive is invalid.
  static std::optional<Filter> parse(std::string_view spec);
  static Filter info() { return *parse("info"); }
  bool enabled(Level level, std::string_view target) const;
  // The most verbose level any target is given.
  Level most_verbose() const;

 private:
  struct Directive {
    std::string target;  // empty for a bare level
    Level level;
  };
  std::vector<Directive> directives_;
};

// Process-wide state. Both calls are safe from any thread.
void set_filter(Filter filter);
void add_sink(std::shared_ptr<Sink> sink);
void remove_sink(const std::shared_ptr<Sink>& sink);

bool enabled(Level level, std::string_view target);
void emit(Level level, std::string_view target, std::string message, Fields fields = {},
          const Span* span = nullptr);

inline void error(std::string_view t, std::string m, Fields f = {}) {
  emit(Level::Error, t, std::move(m), std::move(f));
}
inline void warn(std::string_view t, std::string m, Fields f = {}) {
  emit(Level::Warn, t, std::move(m), std::move(f));
}
inline void info(std::string_view t, std::string m, Fields f = {}) {
  emit(Level::Info, t, std::move(m), std::move(f));
}
inline void debug(std::string_view t, std::string m, Fields f = {}) {
  emit(Level::Debug, t, std::move(m), std::move(f));
}
inline void trace(std::string_view t, std::string m, Fields f = {}) {
  emit(Level::Trace, t, std::move(m), std::move(f));
}

}  // namespace tessild::log
