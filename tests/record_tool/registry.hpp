// Types known by name to the record tool and the readers' fuzz targets.
//
// How to register a type: each module with records has one registration
// function in registry.cpp, and adding a type is one line in it:
//
//   registry.add<TriggerOrigin>("TriggerOrigin");        // direct and buffered
//   registry.add_buffered<RoutineEvent>("RoutineEvent");  // buffered path only
//
// A new module gets a function there, a line in register_all and its
// library in the record tool's RECORD_TOOL_DEPS. Names are spelled as the
// records' own type names (`TriggerOrigin`, `MessageParent`, ...).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.hpp"
#include "json/error.hpp"

namespace tessild::record_tool {

class Registry {
 public:
  // Reads one whole JSON text and gives the compact written form of what
  // it read.
  using Run = std::function<json::Read<std::string>(std::string_view text)>;

  struct Entry {
    std::string name;
    Run direct;    // straight from the text
    Run buffered;  // through buffered content, as the event stream reads; may be empty
  };

  template <class T>
  void add(std::string name) {
    add(Entry{std::move(name), direct_run<T>(), buffered_run<T>()});
  }
  template <class T>
  void add_direct(std::string name) {
    add(Entry{std::move(name), direct_run<T>(), {}});
  }
  template <class T>
  void add_buffered(std::string name) {
    add(Entry{std::move(name), {}, buffered_run<T>()});
  }
  // A later entry of the same name replaces the earlier one.
  void add(Entry entry);

  const Entry* find(std::string_view name) const;
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  template <class T>
  static Run direct_run() {
    return [](std::string_view text) -> json::Read<std::string> {
      auto v = json::from_text<T>(text);
      if (!v) return json::failure(std::move(v.error()));
      return json::to_text(*v);
    };
  }
  template <class T>
  static Run buffered_run() {
    return [](std::string_view text) -> json::Read<std::string> {
      auto v = json::from_text_buffered<T>(text);
      if (!v) return json::failure(std::move(v.error()));
      return json::to_text(*v);
    };
  }

  std::vector<Entry> entries_;
};

// Every module's record types.
void register_all(Registry& registry);

// `json`: any value, read as buffered content and written back.
void register_json_types(Registry& registry);
// One function per module with records.
void register_origin_types(Registry& registry);
void register_snapshot_types(Registry& registry);
void register_runtime_event_types(Registry& registry);
void register_discussion_types(Registry& registry);
void register_trigger_context_types(Registry& registry);
void register_agent_trigger_types(Registry& registry);
void register_service_types(Registry& registry);
void register_update_types(Registry& registry);
void register_agent_session_types(Registry& registry);
void register_runtime_message_types(Registry& registry);

}  // namespace tessild::record_tool
