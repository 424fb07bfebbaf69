/*
 * Reads and writes a project reference; its json_description supplies the keys for both
 * directions.
 */
#include "records/project_snapshot.hpp"

namespace tessild::records {

json::Read<ProjectRef> read_project_ref(json::Value&& v) {
  return json::read<ProjectRef>(std::move(v));
}
void write_project_ref(json::Writer& w, const ProjectRef& p) {
  json::write(w, p);
}

}  // namespace tessild::records
