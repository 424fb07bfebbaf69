/*
 * Reads and writes a Caller as its json_description in the header lays down.
 */
#include "records/caller.hpp"

namespace tessild::records {

json::Read<Caller> read_caller(json::Value&& v) {
  return json::read<Caller>(std::move(v));
}

void write_caller(json::Writer& w, const Caller& c) {
  json::write(w, c);
}

}  // namespace tessild::records
