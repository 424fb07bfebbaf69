/*
 * Reads and writes DocumentSnapshot through the generic JSON code, which follows the record's
 * json_description.
 */
#include "records/document_snapshot.hpp"

namespace tessild::records {

json::Read<DocumentSnapshot> read_document_snapshot(json::Value&& v) {
  return json::read<DocumentSnapshot>(std::move(v));
}
void write_document_snapshot(json::Writer& w, const DocumentSnapshot& d) {
  json::write(w, d);
}

}  // namespace tessild::records
