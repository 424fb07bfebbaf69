/*
 * Carries a log call through the filter to the sinks. emit first turns a record away on one atomic
 * level if it can, then takes the shared lock, asks the filter, builds a Record with copies of the
 * span frames and hands it to the sinks in turn. Filter and sinks sit in one process-wide Global;
 * a change to either takes the lock exclusively and ends in settle(), which keeps the atomic level
 * in step. Until a sink is added, nothing is logged. format_line turns a finished Record into text
 * and needs no lock.
 */
#include "base/log.hpp"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "base/text.hpp"

namespace tessild::log {

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "INFO";
}

std::optional<Level> parse_level(std::string_view text) {
  const std::string lower = text::ascii_lowered(text);
  if (lower == "error") return Level::Error;
  if (lower == "warn") return Level::Warn;
  if (lower == "info") return Level::Info;
  if (lower == "debug") return Level::Debug;
  if (lower == "trace") return Level::Trace;
  return std::nullopt;
}

std::string Field::text() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string>)
          return v;
        else if constexpr (std::is_same_v<V, bool>)
          return v ? "true" : "false";
        else
          return fmt::format("{}", v);
      },
      value);
}

// Shared by the copies of a span and by its children, so a field recorded through one shows in the
// others. The mutex guards `fields` alone: name and parent are set before the span is handed out
// and stay fixed.
struct Span::Node {
  std::string name;
  mutable std::mutex mutex;
  Fields fields;
  std::shared_ptr<Node> parent;
};

Span::Span(std::string name, Fields fields) : node_(std::make_shared<Node>()) {
  node_->name = std::move(name);
  node_->fields = std::move(fields);
}

// A child of an empty span gets a null parent and so is itself outermost.
Span Span::child(std::string name, Fields fields) const {
  Span s(std::move(name), std::move(fields));
  s.node_->parent = node_;
  return s;
}

void Span::record(Field field) {
  if (!node_) return;
  std::lock_guard lock(node_->mutex);
  for (auto& f : node_->fields) {
    if (f.name == field.name) {
      f.value = std::move(field.value);
      return;
    }
  }
  node_->fields.push_back(std::move(field));
}

std::vector<SpanFrame> Span::frames() const {
  std::vector<SpanFrame> out;
  // Locks one node at a time and copies its fields, so no two span locks are held together. The
  // result is consistent within a frame, but a parent may change while the walk is at its child.
  for (auto n = node_; n; n = n->parent) {
    std::lock_guard lock(n->mutex);
    out.push_back({n->name, n->fields});
  }
  std::reverse(out.begin(), out.end());
  return out;
}

void Span::error(std::string_view t, std::string m, Fields f) const {
  emit(Level::Error, t, std::move(m), std::move(f), this);
}
void Span::warn(std::string_view t, std::string m, Fields f) const {
  emit(Level::Warn, t, std::move(m), std::move(f), this);
}
void Span::info(std::string_view t, std::string m, Fields f) const {
  emit(Level::Info, t, std::move(m), std::move(f), this);
}
void Span::debug(std::string_view t, std::string m, Fields f) const {
  emit(Level::Debug, t, std::move(m), std::move(f), this);
}
void Span::trace(std::string_view t, std::string m, Fields f) const {
  emit(Level::Trace, t, std::move(m), std::move(f), this);
}

std::optional<std::string> Record::field(std::string_view name) const {
  for (const auto& f : fields)
    if (f.name == name) return f.text();
  return std::nullopt;
}

std::optional<std::string> Record::span_field(std::string_view name) const {
  for (auto it = spans.rbegin(); it != spans.rend(); ++it)
    for (const auto& f : it->fields)
      if (f.name == name) return f.text();
  return std::nullopt;
}

namespace {

// ANSI SGR colours: errors red, warnings yellow, info green, debug blue,
// trace purple.
int level_colour(Level level) {
  switch (level) {
    case Level::Error:
      return 31;
    case Level::Warn:
      return 33;
    case Level::Info:
      return 32;
    case Level::Debug:
      return 34;
    case Level::Trace:
      return 35;
  }
  return 0;
}

}  // namespace

std::string format_line(const Record& r, bool colour) {
  using namespace std::chrono;
  auto since = r.time.time_since_epoch();
  auto secs = duration_cast<seconds>(since);
  auto micros = duration_cast<microseconds>(since - secs).count();
  // duration_cast rounds toward zero, so a time before 1970 leaves a negative remainder. At -0.25
  // s, secs is 0 and micros -250000; borrowing a second gives -1 and 750000, which prints as
  // 23:59:59.750000.
  if (micros < 0) {
    micros += 1000000;
    secs -= seconds(1);
  }
  std::time_t tt = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  gmtime_r(&tt, &tm);
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
  if (colour)
    out += fmt::format("\x1b[{}m{:>5}\x1b[0m ", level_colour(r.level), level_name(r.level));
  else
    out += fmt::format("{:>5} ", level_name(r.level));
  if (!r.spans.empty()) {
    for (const auto& s : r.spans) {
      out += s.name;
      if (!s.fields.empty()) {
        out += '{';
        for (size_t i = 0; i < s.fields.size(); ++i) {
          if (i) out += ' ';
          out += s.fields[i].name + "=" + s.fields[i].text();
        }
        out += '}';
      }
      out += ':';
    }
    out += ' ';
  }
  out += r.target;
  out += ": ";
  out += r.message;
  for (const auto& f : r.fields) {
    out += ' ';
    out += f.name + "=" + f.text();
  }
  return out;
}

std::optional<Filter> Filter::parse(std::string_view spec) {
  Filter filter;
  size_t pos = 0;
  // `<=` lets the last pass start at the end of the text; comma + 1 then steps past it and ends
  // the loop. Empty items, as after a trailing comma, are skipped, but a spec with no directive at
  // all is refused below.
  while (pos <= spec.size()) {
    size_t comma = spec.find(',', pos);
    if (comma == std::string_view::npos) comma = spec.size();
    std::string_view item = spec.substr(pos, comma - pos);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (!item.empty()) {
      auto eq = item.find('=');
      if (eq == std::string_view::npos) {
        if (auto level = parse_level(item)) {
          filter.directives_.push_back({"", *level});
        } else if (item.find_first_of(" ={}[]") == std::string_view::npos) {
          // A bare target enables everything under it.
          filter.directives_.push_back({std::string(item), Level::Trace});
        } else {
          return std::nullopt;
        }
      } else {
        auto target = item.substr(0, eq);
        auto level = parse_level(item.substr(eq + 1));
        if (target.empty() || !level) return std::nullopt;
        filter.directives_.push_back({std::string(target), *level});
      }
    }
    pos = comma + 1;
  }
  if (filter.directives_.empty()) return std::nullopt;
  return filter;
}

bool Filter::enabled(Level level, std::string_view target) const {
  // The most specific (longest) matching target directive wins.
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    if (!d.target.empty() && !target.starts_with(d.target)) continue;
    // `>=` lets the later of two equally long directives win. A bare level has an empty target, so
    // it matches everything and yields to any named match. With "info,tessild::update=debug", a
    // Debug record for "tessild::update::log" passes and one for "tessild::daemon" does not. A
    // target that no directive matches is off at every level.
    if (!best || d.target.size() >= best->target.size()) best = &d;
  }
  return best && level <= best->level;
}

// A ceiling over all targets, since larger levels are more verbose: "info,tessild::update=trace"
// gives Trace, and the filter still has to decide for each target.
Level Filter::most_verbose() const {
  Level most = Level::Error;
  for (const auto& d : directives_) most = std::max(most, d.level);
  return most;
}

namespace {

struct Global {
  std::shared_mutex mutex;
  Filter filter = Filter::info();
  std::vector<std::shared_ptr<Sink>> sinks;
  // Nothing more verbose is logged: a record below it is turned away
  // without the lock. Set with the mutex held, as the filter or the sinks
  // change.
  std::atomic<int> max_level{static_cast<int>(Level::Error) - 1};

  // Call with the mutex held exclusively. Without sinks the ceiling is 0, one below Error, so even
  // errors are turned away early.
  void settle() {
    max_level.store(sinks.empty() ? static_cast<int>(Level::Error) - 1
                                  : static_cast<int>(filter.most_verbose()),
                    std::memory_order_relaxed);
  }
};

// A relaxed load may lag behind a change on another thread. A value too high is harmless, as
// callers ask the filter again under the lock; one too low can drop a record logged around the
// change.
bool turned_away(const Global& g, Level level) {
  return static_cast<int>(level) > g.max_level.load(std::memory_order_relaxed);
}

Global& global() {
  static Global* g = new Global();  // never destroyed: logging may run during exit
  return *g;
}

}  // namespace

void set_filter(Filter filter) {
  auto& g = global();
  std::unique_lock lock(g.mutex);
  g.filter = std::move(filter);
  g.settle();
}

void add_sink(std::shared_ptr<Sink> sink) {
  auto& g = global();
  std::unique_lock lock(g.mutex);
  g.sinks.push_back(std::move(sink));
  g.settle();
}

// The exclusive lock waits for emits in progress, so once this returns no emit writes to the sink.
// A sink added twice is removed entirely.
void remove_sink(const std::shared_ptr<Sink>& sink) {
  auto& g = global();
  std::unique_lock lock(g.mutex);
  std::erase(g.sinks, sink);
  g.settle();
}

bool enabled(Level level, std::string_view target) {
  auto& g = global();
  if (turned_away(g, level)) return false;
  std::shared_lock lock(g.mutex);
  return !g.sinks.empty() && g.filter.enabled(level, target);
}

void emit(Level level, std::string_view target, std::string message, Fields fields,
          const Span* span) {
  auto& g = global();
  if (turned_away(g, level)) return;
  std::shared_lock lock(g.mutex);
  if (g.sinks.empty() || !g.filter.enabled(level, target)) return;
  Record record{std::chrono::system_clock::now(),
                level,
                std::string(target),
                std::move(message),
                std::move(fields),
                span ? span->frames() : std::vector<SpanFrame>{}};
  // Sinks run under the shared lock: several threads may be in one sink's write() at once, and a
  // write() that adds or removes a sink or sets the filter would deadlock.
  for (const auto& sink : g.sinks) sink->write(record);
}

}  // namespace tessild::log
