// Types known by name to the record tool and the readers' fuzz targets.
//
// How to register a type: every module with records has one registration
// function, and adding a type is one line in it:
//
//   void register_record_types(json::Registry& registry) {
//     registry.add<TriggerOrigin>("TriggerOrigin");       // direct and buffered
//     registry.add_buffered<RoutineEvent>("RoutineEvent"); // buffered path only
//   }
//
// The record tool's main calls each module's function from its list in
// tests/record_tool/modules.cpp, and the module's library goes into that
// program's RECORD_TOOL_DEPS. Names are spelled as the records' own type
// names (`TriggerOrigin`, `MessageParent`, ...).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.hpp"
#include "json/error.hpp"

namespace tessild::json {

class Registry {
 public:
  // Reads one whole JSON text and gives the compact written form of what
  // it read.
  using Run = std::function<Read<std::string>(std::string_view text)>;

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
    return [](std::string_view text) -> Read<std::string> {
      auto v = from_text<T>(text);
      if (!v) return failure(std::move(v.error()));
      return to_text(*v);
    };
  }
  template <class T>
  static Run buffered_run() {
    return [](std::string_view text) -> Read<std::string> {
      auto v = from_text_buffered<T>(text);
      if (!v) return failure(std::move(v.error()));
      return to_text(*v);
    };
  }

  std::vector<Entry> entries_;
};

// `json`: any value, read as buffered content and written back.
void register_json_types(Registry& registry);

}  // namespace tessild::json
