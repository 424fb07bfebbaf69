// The `session/prompt` requests written to the agent and not answered yet,
// by the compact JSON text of their ids. Fed every line that crosses the
// agent's standard streams; shared by the serving core and its bridge.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/line_sink.hpp"
#include "base/bounded_table.hpp"
#include "json/value.hpp"

namespace tessild::daemon {

// The two members of a JSON-RPC line the tracker looks at; null counts as
// absent.
struct RpcLine {
  std::optional<json::Value> id;
  std::optional<std::string> method;
};

// One JSON object (blanks around it allowed) with no member given twice, and
// a `method` that is a string or null; anything else is unreadable.
std::optional<RpcLine> read_rpc_line(std::string_view text);

// The prompts that may be in flight. Each session the gateway keeps busy
// has one, and triggers that come fast keep a thousand busy over one link:
// 4096, with room. An id is a number or a short string, a UUID's 38
// bytes, and may be 25 times that. Past the bound the oldest is dropped,
// which only spares the parser its answer.
inline constexpr TableBound kPromptsInFlightBound{
    .entries = 4096, .bytes = std::size_t{1} << 20, .entry_bytes = std::size_t{1} << 10};

class PromptTracker {
 public:
  // Safe from any thread; never waits on anything while holding the lock.
  void observe_line(std::string_view line, agent::LineDirection direction);
  void clear();

  // The ids in flight, sorted; for tests and reports.
  std::vector<std::string> ids() const;

 private:
  mutable std::mutex mutex_;
  BoundedTable<bool> ids_{kPromptsInFlightBound};
  // ids_.size(), set under the lock: a standard-output line while no prompt
  // is in flight, nearly every one, then takes no lock.
  std::atomic<std::size_t> in_flight_{0};
};

}  // namespace tessild::daemon
