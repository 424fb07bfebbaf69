#include "daemon/prompt_tracker.hpp"

#include <algorithm>

#include "base/log_targets.hpp"
#include "json/reader.hpp"

namespace tessild::daemon {

namespace {

constexpr std::string_view kPromptMethod = "session/prompt";
constexpr std::size_t kSlashAt = kPromptMethod.find('/');

// Whether the method's name stands anywhere in the line. Looked for by its
// '/', which a line holds far fewer of than the name's first letter.
bool mentions_prompt_method(std::string_view line) {
  for (auto at = line.find('/', kSlashAt); at != std::string_view::npos;
       at = line.find('/', at + 1))
    if (line.compare(at - kSlashAt, kPromptMethod.size(), kPromptMethod) == 0) return true;
  return false;
}

}  // namespace

std::optional<RpcLine> read_rpc_line(std::string_view text) {
  json::Reader reader(text);
  auto token = reader.peek();
  if (!token || *token != json::Token::object) return std::nullopt;
  if (!reader.begin_object()) return std::nullopt;
  RpcLine line;
  // Top-level keys seen so far: the core keeps duplicates, so they are told
  // apart here. Messages have a handful of members, so a list does.
  std::vector<std::string> keys;
  std::string key;
  for (;;) {
    auto more = reader.next_key(key);
    if (!more) return std::nullopt;
    if (!*more) break;
    for (const auto& seen : keys)
      if (seen == key) return std::nullopt;
    if (key == "id") {
      auto value = reader.read_value();
      if (!value) return std::nullopt;
      if (value->is_null()) {
        line.id.reset();
      } else {
        value->collapse_duplicates();
        line.id = std::move(*value);
      }
    } else if (key == "method") {
      auto kind = reader.peek();
      if (!kind) return std::nullopt;
      if (*kind == json::Token::null) {
        if (!reader.read_null()) return std::nullopt;
      } else if (*kind == json::Token::string) {
        auto method = reader.read_string();
        if (!method) return std::nullopt;
        line.method = std::move(*method);
      } else {
        return std::nullopt;
      }
    } else if (!reader.skip_value()) {
      return std::nullopt;
    }
    keys.push_back(std::move(key));
  }
  if (!reader.finish()) return std::nullopt;
  return line;
}

void PromptTracker::observe_line(std::string_view line, agent::LineDirection direction) {
  switch (direction) {
    case agent::LineDirection::Stdin: {
      // Most lines towards the agent are no prompt: spare them the parser.
      if (!mentions_prompt_method(line)) return;
      auto rpc = read_rpc_line(line);
      if (!rpc || !rpc->id || rpc->method != kPromptMethod) return;
      TablePut put;
      {
        std::lock_guard lock(mutex_);
        put = ids_.put(rpc->id->dump(), true);
        in_flight_ = ids_.size();
      }
      put.warn(kHarnessLogTarget, "prompts in flight", kPromptsInFlightBound);
      return;
    }
    case agent::LineDirection::Stdout: {
      // The prompt's line was seen before it was written, so before any
      // answer to it was read.
      if (in_flight_ == 0) return;
      auto rpc = read_rpc_line(line);
      if (!rpc || rpc->method || !rpc->id) return;
      std::string id = rpc->id->dump();
      std::lock_guard lock(mutex_);
      ids_.erase(id);
      in_flight_ = ids_.size();
      return;
    }
    case agent::LineDirection::Stderr:
      return;
  }
}

void PromptTracker::clear() {
  std::lock_guard lock(mutex_);
  ids_.clear();
  in_flight_ = 0;
}

std::vector<std::string> PromptTracker::ids() const {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(mutex_);
    ids_.for_each_key([&](std::string_view id) { ids.emplace_back(id); });
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace tessild::daemon
