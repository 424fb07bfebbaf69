/*
 * Turns the payloads of two client requests into JSON, reads their answers, and reads and writes
 * session config options. Readers return an error instead of a partial record when a required
 * field is missing or has the wrong type, while optional text and "_meta" of the wrong type count
 * as absent. How far a failure spreads depends on the list: a bad choice inside a group or a bad
 * config option in a session answer is dropped alone, yet a bad element at the top of a select
 * list fails its whole option.
 */
#include "agent/acp/schema.hpp"

#include <limits>

namespace tessild::agent::acp {

namespace {

using json::Value;

// Missing and mistyped fields give different errors; an empty string is accepted.
json::Read<std::string> required_string(const Value& object, std::string_view key) {
  const Value* v = object.find(key);
  if (!v) return json::failure(json::missing_field(key));
  if (const auto* s = v->get_string()) return *s;
  return json::failure(json::Error(fmt::format("`{}` must be a string", key)));
}

// Wrong types read as absent.
std::optional<std::string> lenient_string(const Value& object, std::string_view key) {
  const Value* v = object.find(key);
  if (v && v->is_string()) return v->as_string();
  return std::nullopt;
}

// A "_meta" that is not an object is dropped, so it does not come back when the record is written.
std::optional<Value> lenient_meta(const Value& object) {
  const Value* v = object.find("_meta");
  if (v && v->is_object()) return *v;
  return std::nullopt;
}

json::Read<SessionConfigSelectOption> read_select_option(const Value& v) {
  if (!v.is_object()) return json::failure(json::Error("a select option must be an object"));
  auto value = required_string(v, "value");
  if (!value) return json::failure(value.error());
  auto name = required_string(v, "name");
  if (!name) return json::failure(name.error());
  return SessionConfigSelectOption{std::move(*value), std::move(*name),
                                   lenient_string(v, "description"), lenient_meta(v)};
}

json::Read<SessionConfigSelectGroup> read_select_group(const Value& v) {
  if (!v.is_object()) return json::failure(json::Error("a select group must be an object"));
  auto group = required_string(v, "group");
  if (!group) return json::failure(group.error());
  auto name = required_string(v, "name");
  if (!name) return json::failure(name.error());
  // The member has to be present, but one that is not an array leaves the group with no choices
  // instead of failing it.
  const Value* options = v.find("options");
  if (!options) return json::failure(json::missing_field("options"));
  SessionConfigSelectGroup out{std::move(*group), std::move(*name), {}, lenient_meta(v)};
  // Unreadable choices of a group are skipped.
  if (const auto* items = options->get_array()) {
    for (const auto& item : *items) {
      if (auto option = read_select_option(item)) out.options.push_back(std::move(*option));
    }
  }
  return out;
}

// Flat when the first element holds "value", grouped when it holds "group";
// an empty list is flat.
json::Read<SessionConfigSelectOptions> read_select_options(const Value& v) {
  const auto* items = v.get_array();
  if (!items) return json::failure(json::Error("select options must be an array"));
  // The first element decides for the whole list. With an option first and a group second, the
  // list is read as flat and the group fails for want of "value"; a first element holding both
  // "group" and "value" makes the list grouped.
  bool grouped = !items->empty() && items->front().find("group") != nullptr;
  if (grouped) {
    std::vector<SessionConfigSelectGroup> groups;
    for (const auto& item : *items) {
      auto group = read_select_group(item);
      // A bad group fails the list, unlike a bad choice within a group.
      if (!group) return json::failure(group.error());
      groups.push_back(std::move(*group));
    }
    return SessionConfigSelectOptions(std::move(groups));
  }
  std::vector<SessionConfigSelectOption> flat;
  for (const auto& item : *items) {
    auto option = read_select_option(item);
    if (!option) return json::failure(option.error());
    flat.push_back(std::move(*option));
  }
  return SessionConfigSelectOptions(std::move(flat));
}

void write_select_option(json::Writer& w, const SessionConfigSelectOption& o) {
  w.begin_object().key("value").string(o.value).key("name").string(o.name);
  if (o.description) w.key("description").string(*o.description);
  if (o.meta) w.key("_meta").value(*o.meta);
  w.end_object();
}

}  // namespace

Value to_json(const InitializeRequest& request) {
  const auto& caps = request.client_capabilities;
  return Value::object({
      {"protocolVersion", Value(request.protocol_version)},
      {"clientCapabilities",
       Value::object({{"fs", Value::object({{"readTextFile", Value(caps.fs.read_text_file)},
                                            {"writeTextFile", Value(caps.fs.write_text_file)}})},
                      {"terminal", Value(caps.terminal)}})},
  });
}

Value to_json(const NewSessionRequest& request) {
  // "mcpServers" is sent as an empty array whatever the request holds.
  return Value::object({{"cwd", Value(request.cwd)}, {"mcpServers", Value::array()}});
}

json::Read<InitializeResponse> read_initialize_response(const Value& value) {
  if (!value.is_object())
    return json::failure(json::Error("the initialize answer must be an object"));
  const Value* version = value.find("protocolVersion");
  if (!version) return json::failure(json::missing_field("protocolVersion"));
  auto number = version->get_u64();
  // Compared while still 64 bits wide: after the cast 65536 would have wrapped to 0 and passed for
  // a version.
  if (!number || *number > std::numeric_limits<std::uint16_t>::max())
    return json::failure(json::Error("`protocolVersion` must be an integer from 0 to 65535"));
  return InitializeResponse{static_cast<std::uint16_t>(*number)};
}

json::Read<SessionConfigOption> read_session_config_option(const Value& value) {
  if (!value.is_object()) return json::failure(json::Error("a config option must be an object"));
  auto id = required_string(value, "id");
  if (!id) return json::failure(id.error());
  auto name = required_string(value, "name");
  if (!name) return json::failure(name.error());
  auto type = required_string(value, "type");
  if (!type) return json::failure(type.error());
  // Both kinds need "currentValue", so its presence is checked before the type is known; its JSON
  // type is checked in the branches below.
  const Value* current = value.find("currentValue");
  if (!current) return json::failure(json::missing_field("currentValue"));

  // The boolean kind only fills the place; each accepted type below assigns the real one, and an
  // unknown type returns without using the option.
  SessionConfigOption option{std::move(*id),
                             std::move(*name),
                             lenient_string(value, "description"),
                             lenient_string(value, "category"),
                             SessionConfigBoolean{},
                             lenient_meta(value)};
  if (*type == "select") {
    if (!current->is_string())
      return json::failure(json::Error("`currentValue` of a select must be a string"));
    const Value* options = value.find("options");
    if (!options) return json::failure(json::missing_field("options"));
    auto choices = read_select_options(*options);
    if (!choices) return json::failure(choices.error());
    option.kind = SessionConfigSelect{current->as_string(), std::move(*choices)};
  } else if (*type == "boolean") {
    if (!current->is_bool())
      return json::failure(json::Error("`currentValue` of a boolean must be a boolean"));
    option.kind = SessionConfigBoolean{current->as_bool()};
  } else {
    // A new kind needs its name here for the error, a branch above and a case in
    // write_session_config_option().
    static constexpr std::string_view known[] = {"select", "boolean"};
    return json::failure(json::unknown_variant(*type, known));
  }
  return option;
}

json::Read<NewSessionResponse> read_new_session_response(const Value& value) {
  if (!value.is_object())
    return json::failure(json::Error("the session/new answer must be an object"));
  auto session_id = required_string(value, "sessionId");
  if (!session_id) return json::failure(session_id.error());
  NewSessionResponse out{std::move(*session_id), {}};
  // Missing or not an array, "configOptions" gives an empty list; only "sessionId" can fail an
  // answer that is an object.
  if (const Value* options = value.find("configOptions")) {
    if (const auto* items = options->get_array()) {
      for (const auto& item : *items) {
        // An unreadable option leaves no trace in the result: of three where the second has type
        // "slider", the first and third are kept in order.
        if (auto option = read_session_config_option(item))
          out.config_options.push_back(std::move(*option));
      }
    }
  }
  return out;
}

// The held alternative decides "type", so what is written reads back as the same kind.
void write_session_config_option(json::Writer& w, const SessionConfigOption& option) {
  w.begin_object().key("id").string(option.id).key("name").string(option.name);
  if (option.description) w.key("description").string(*option.description);
  if (option.category) w.key("category").string(*option.category);
  if (const auto* select = std::get_if<SessionConfigSelect>(&option.kind)) {
    w.key("type").string("select").key("currentValue").string(select->current_value);
    w.key("options").begin_array();
    // Empty lists of either form are written as [], which read_select_options() takes as flat, so
    // an empty grouped list changes form on a round trip.
    if (const auto* flat = std::get_if<std::vector<SessionConfigSelectOption>>(&select->options)) {
      for (const auto& o : *flat) write_select_option(w, o);
    } else {
      for (const auto& g : std::get<std::vector<SessionConfigSelectGroup>>(select->options)) {
        w.begin_object().key("group").string(g.group).key("name").string(g.name);
        w.key("options").begin_array();
        for (const auto& o : g.options) write_select_option(w, o);
        w.end_array();
        if (g.meta) w.key("_meta").value(*g.meta);
        w.end_object();
      }
    }
    w.end_array();
  } else {
    // Reached for whatever is not a select; std::get would throw if a third alternative were held.
    w.key("type")
        .string("boolean")
        .key("currentValue")
        .boolean(std::get<SessionConfigBoolean>(option.kind).current_value);
  }
  if (option.meta) w.key("_meta").value(*option.meta);
  w.end_object();
}

}  // namespace tessild::agent::acp
