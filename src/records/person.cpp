/*
 * Reads and writes a person through json_description, so both directions share one set of keys.
 */
#include "records/person.hpp"

namespace tessild::records {

json::Read<ContextPerson> read_context_person(json::Value&& v) {
  return json::read<ContextPerson>(std::move(v));
}
void write_context_person(json::Writer& w, const ContextPerson& p) {
  json::write(w, p);
}

}  // namespace tessild::records
