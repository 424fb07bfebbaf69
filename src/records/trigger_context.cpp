/*
 * Reads and writes trigger contexts through the generic codec, keeping its instantiation in one
 * place.
 */
#include "records/trigger_context.hpp"

namespace tessild::records {

json::Read<TriggerContext> read_trigger_context(json::Value&& v) {
  return json::read<TriggerContext>(std::move(v));
}

void write_trigger_context(json::Writer& w, const TriggerContext& c) {
  json::write(w, c);
}

}  // namespace tessild::records
