/*
 * Runs TaskSnapshot through the generic JSON codec, consuming the buffered value when reading.
 */
#include "records/task_snapshot.hpp"

namespace tessild::records {

json::Read<TaskSnapshot> read_task_snapshot(json::Value&& v) {
  return json::read<TaskSnapshot>(std::move(v));
}
void write_task_snapshot(json::Writer& w, const TaskSnapshot& t) {
  json::write(w, t);
}

}  // namespace tessild::records
