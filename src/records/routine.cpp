/*
 * Reads and writes routine triggers and firings. Both are variants told apart by "type", so
 * json::read and json::write pick the form from their descriptions.
 */
#include "records/routine.hpp"

namespace tessild::records {

json::Read<RoutineTrigger> read_routine_trigger(json::Value&& v) {
  return json::read<RoutineTrigger>(std::move(v));
}
json::Read<RoutineFiring> read_routine_firing(json::Value&& v) {
  return json::read<RoutineFiring>(std::move(v));
}

void write_routine_trigger(json::Writer& w, const RoutineTrigger& t) {
  json::write(w, t);
}
void write_routine_firing(json::Writer& w, const RoutineFiring& f) {
  json::write(w, f);
}

}  // namespace tessild::records
