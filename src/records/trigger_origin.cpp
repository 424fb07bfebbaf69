/*
 * Offers trigger origins through the generic codec, with separate entry points for buffered values
 * and for JSON text.
 */
#include "records/trigger_origin.hpp"

namespace tessild::records {

json::Read<TriggerOrigin> read_trigger_origin(json::Value&& v) {
  return json::read<TriggerOrigin>(std::move(v));
}

json::Read<TriggerOrigin> read_trigger_origin_json(json::Reader& r) {
  return json::read<TriggerOrigin>(r);
}

void write_trigger_origin(json::Writer& w, const TriggerOrigin& o) {
  json::write(w, o);
}

}  // namespace tessild::records
