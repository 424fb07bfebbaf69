/*
 * Keeps named JSON round-trip runners in a flat list, matched by exact name, with one entry per
 * name.
 */
#include "json/registry.hpp"

#include <algorithm>

namespace tessild::json {

void Registry::add(Entry entry) {
  auto same = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.name == entry.name; });
  // Replacing in place keeps the entry's position in entries().
  if (same != entries_.end())
    *same = std::move(entry);
  else
    entries_.push_back(std::move(entry));
}

// The result points into entries_, so an add() that grows the vector invalidates it.
const Registry::Entry* Registry::find(std::string_view name) const {
  for (const auto& e : entries_)
    if (e.name == name) return &e;
  return nullptr;
}

void register_json_types(Registry& registry) {
  auto any = [](std::string_view text) -> Read<std::string> {
    auto v = parse(text);
    if (!v) return failure(std::move(v.error()));
    return v->dump();
  };
  registry.add(Registry::Entry{"json", any, any});
}

}  // namespace tessild::json
