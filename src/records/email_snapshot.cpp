/*
 * Hands EmailSnapshot to the generic JSON reader and writer, which follow its json_description.
 */
#include "records/email_snapshot.hpp"

namespace tessild::records {

json::Read<EmailSnapshot> read_email_snapshot(json::Value&& v) {
  return json::read<EmailSnapshot>(std::move(v));
}
void write_email_snapshot(json::Writer& w, const EmailSnapshot& e) {
  json::write(w, e);
}

}  // namespace tessild::records
