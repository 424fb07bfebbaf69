#include "records/caller.hpp"

namespace tessild::records {

json::Read<Caller> read_caller(json::Value&& v) {
  return json::read<Caller>(std::move(v));
}

json::Read<AgentActor> read_agent_actor(json::Value&& rest) {
  return json::read<AgentActor>(std::move(rest));
}

json::Read<Lineage> read_lineage(json::Value&& v) {
  return json::read<Lineage>(std::move(v));
}

json::Read<Root> read_root(json::Value&& v) {
  return json::read<Root>(std::move(v));
}

void write_caller(json::Writer& w, const Caller& c) {
  json::write(w, c);
}
void write_lineage(json::Writer& w, const Lineage& l) {
  json::write(w, l);
}
void write_root(json::Writer& w, const Root& r) {
  json::write(w, r);
}

}  // namespace tessild::records
