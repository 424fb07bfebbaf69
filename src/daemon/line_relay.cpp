#include "daemon/line_relay.hpp"

#include <algorithm>
#include <utility>

#include "base/async/select.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "base/overloaded.hpp"
#include "base/text.hpp"
#include "json/reader.hpp"

namespace tessild::daemon {

namespace acp = agent::acp;

namespace {

json::Value id_value(const acp::RequestId& id) {
  return std::visit(overloaded{
                        [](std::nullptr_t) { return json::Value(nullptr); },
                        [](std::int64_t i) { return json::Value(i); },
                        [](const std::string& s) { return json::Value(s); },
                    },
                    id);
}

// The message as the JSON object it is written as. Its params are moved
// in, not copied: a prompt may be megabytes. Whoever keeps the request
// puts them back should the value not be used.
json::Value request_value(acp::Request& request) {
  json::Value value = json::Value::object(
      {{"jsonrpc", "2.0"}, {"id", id_value(request.id)}, {"method", request.method}});
  value.set("params", request.params ? std::move(*request.params) : json::Value());
  return value;
}

json::Value response_value(const acp::Response& response) {
  json::Value value = json::Value::object({{"jsonrpc", "2.0"}, {"id", id_value(response.id)}});
  if (const auto* result = std::get_if<json::Value>(&response.outcome)) {
    value.set("result", *result);
  } else {
    const auto& error = std::get<acp::Error>(response.outcome);
    json::Value object = json::Value::object({{"code", error.code}, {"message", error.message}});
    if (error.data) object.set("data", *error.data);
    value.set("error", std::move(object));
  }
  return value;
}

constexpr std::string_view kRedacted = "<redacted>";

// Each `value` of the name/value pairs in the list.
void redact_pairs(json::Value* list) {
  if (!list || !list->is_array()) return;
  for (auto& pair : list->as_array()) {
    if (!pair.is_object()) continue;
    for (auto& member : pair.as_object())
      if (member.key == "value") member.value = json::Value(kRedacted);
  }
}

// Wherever an `mcpServers` list stands, not only in "session/new": other
// requests (such as "session/load") carry the same servers.
void redact_servers(json::Value& value) {
  if (auto* object = value.get_object()) {
    for (auto& member : *object) {
      if (member.key == "mcpServers" && member.value.is_array()) {
        for (auto& server : member.value.as_array()) {
          if (!server.is_object()) continue;
          for (auto& field : server.as_object())
            if (field.key == "headers" || field.key == "env") redact_pairs(&field.value);
        }
      } else {
        redact_servers(member.value);
      }
    }
  } else if (auto* array = value.get_array()) {
    for (auto& item : *array) redact_servers(item);
  }
}

// As the runtime link reads its messages, with the position where reading
// stopped on every error, so a dropped line can be found in the TRACE.
json::Read<acp::Message> read_agent_line(std::string_view line) {
  json::Reader reader(line);
  auto value = reader.read_value();
  if (!value) return json::failure(std::move(value.error()));
  if (auto end = reader.finish(); !end) return json::failure(std::move(end.error()));
  value->collapse_duplicates();
  auto message = acp::read_message(std::move(*value));
  if (!message) return json::failure(reader.locate(std::move(message.error())));
  return message;
}

}  // namespace

void annotate_outgoing_request_in_place(agent::SessionContextTracker& sessions,
                                        acp::Message& message) {
  auto* request = std::get_if<acp::Request>(&message);
  // Only these two are ever changed; the others skip the round trip.
  if (!request || (request->method != "session/new" && request->method != "session/prompt")) return;
  json::Value value = request_value(*request);
  agent::annotate_acp_request(sessions, value);
  auto annotated = acp::read_message(std::move(value));
  if (annotated) {
    message = std::move(*annotated);
    return;
  }
  // Not read back (params neither object nor array): the request stays as
  // it came. A failed read takes nothing, as the id it checks after the
  // params is one this wrote.
  if (request->params) *request->params = std::move(*value.find("params"));
}

acp::Message annotate_outgoing_request(agent::SessionContextTracker& sessions,
                                       acp::Message message) {
  annotate_outgoing_request_in_place(sessions, message);
  return message;
}

namespace {

// The writer passes string bytes through, so the line is UTF-8 exactly
// when every string in the message is.
bool encoded_as_utf8(std::string_view line) {
  if (text::is_valid_utf8(line)) return true;
  log::warn(kHarnessLogTarget, "could not encode an ACP message",
            {{"error", "the message holds text that is not UTF-8"}});
  return false;
}

}  // namespace

std::optional<std::string> encode_acp_line(const acp::Message& message) {
  std::string out;
  if (!encode_acp_line(message, out)) return std::nullopt;
  return out;
}

bool encode_acp_line(const acp::Message& message, std::string& line) {
  line.clear();
  acp::write_message(line, message);
  if (encoded_as_utf8(line)) return true;
  std::string().swap(line);
  return false;
}

void keep_line_buffer(std::string& line) {
  if (line.capacity() > kKeptLineBytes) std::string().swap(line);
}

bool relay_agent_line(std::string_view line, const Outgoing& outgoing,
                      agent::SessionContextTracker& sessions, runtime::LinkBacklog* backlog) {
  auto message = read_agent_line(line);
  if (!message) {
    log::warn(kHarnessLogTarget, "dropping an agent line that is not a JSON-RPC message",
              {{"error", message.error().what()}});
    return false;
  }
  // Only an answer can name a new session, and only while one is awaited.
  if (!sessions.pending.empty()) {
    if (const auto* response = std::get_if<acp::Response>(&*message))
      agent::capture_session_id(sessions, response_value(*response));
  }
  // Charged as the line it came from, which it costs about as much as.
  const std::size_t held = backlog ? std::max<std::size_t>(line.size(), 1) : 0;
  if (held) backlog->charge(held);
  // Made as the value sent, not moved into one: a message is costly to move.
  auto sent = outgoing.send(
      runtime::FromRuntimeMessage(std::in_place_type<runtime::Acp>, std::move(*message), held));
  if (sent) return false;
  if (held) backlog->discharge(held);
  return true;
}

boost::asio::awaitable<void> pump_agent_output(agent::RunningAgentProcess& process,
                                               const Outgoing& outgoing,
                                               agent::SessionContextTracker& sessions,
                                               runtime::LinkBacklog* backlog) {
  for (;;) {
    if (backlog) co_await backlog->wait_for_room();
    auto line = co_await process.next_line();
    if (!line) break;
    relay_agent_line(*line, outgoing, sessions, backlog);
  }
}

boost::asio::awaitable<bool> drain_agent_output(agent::RunningAgentProcess& process,
                                                const Outgoing& outgoing,
                                                agent::SessionContextTracker& sessions,
                                                runtime::LinkBacklog* backlog, async::Clock& clock,
                                                std::chrono::milliseconds limit) {
  auto drain = pump_agent_output(process, outgoing, sessions, backlog);
  if (co_await async::timeout(clock, limit, std::move(drain))) co_return false;
  if (!backlog || !backlog->full()) co_return true;
  // The reader ends at once, so this ends with what it had read; charged
  // all the same, so that the link tells of them should it end first.
  process.stop_reading_output();
  while (auto line = co_await process.next_line())
    relay_agent_line(*line, outgoing, sessions, backlog);
  co_return false;
}

std::string redact_acp_line(std::string_view line) {
  if (line.find("mcpServers") == std::string_view::npos) return std::string(line);
  auto value = json::parse(line);
  if (!value) return std::string(line);
  redact_servers(*value);
  return value->dump();
}

agent::LineSink log_acp_line(std::shared_ptr<PromptTracker> tracker,
                             std::optional<agent::LineSink> observer) {
  return agent::LineSink([tracker = std::move(tracker), observer = std::move(observer)](
                             std::string_view line, agent::LineDirection direction) {
    if (log::enabled(log::Level::Trace, kHarnessLogTarget)) {
      log::trace(
          kHarnessLogTarget, "acp line",
          {{"direction", agent::line_direction_name(direction)}, {"line", redact_acp_line(line)}});
    }
    if (tracker) tracker->observe_line(line, direction);
    if (observer) (*observer)(line, direction);
  });
}

}  // namespace tessild::daemon
