/*
 * Converts a RoutineCause from buffered JSON and back through the generic codec, driven by its
 * json_description.
 */
#include "records/routine_cause.hpp"

namespace tessild::records {

json::Read<RoutineCause> read_routine_cause(json::Value&& v) {
  return json::read<RoutineCause>(std::move(v));
}

void write_routine_cause(json::Writer& w, const RoutineCause& c) {
  json::write(w, c);
}

}  // namespace tessild::records
