/*
 * Instantiates the generic JSON codec for all sixteen event payloads here, behind two plain
 * functions.
 */
#include "records/routine_event.hpp"

namespace tessild::records {

json::Read<RoutineEvent> read_routine_event(json::Value&& v) {
  return json::read<RoutineEvent>(std::move(v));
}

void write_routine_event(json::Writer& w, const RoutineEvent& e) {
  json::write(w, e);
}

}  // namespace tessild::records
