// The service's record of one agent session, as it answers a session
// creation, and the two answers of that call. Only the id is used; every
// other member is still checked, so a bad answer fails the creation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "json/record.hpp"
#include "json/timestamp.hpp"
#include "json/union.hpp"
#include "json/uuid.hpp"
#include "records/message_parent.hpp"
#include "records/runtime_event.hpp"
#include "records/trigger_origin.hpp"

namespace tessild::records {

enum class ArchivedBy : std::uint8_t { User, PullRequestMerged, RuntimeClosed };
enum class SandboxSize : std::uint8_t { Small, Default, Large };

constexpr auto json_description(std::type_identity<ArchivedBy>) {
  return json::enumeration<ArchivedBy>("ArchivedBy", "user", "pull_request_merged",
                                       "runtime_closed");
}
constexpr auto json_description(std::type_identity<SandboxSize>) {
  return json::enumeration<SandboxSize>("SandboxSize", "small", "default", "large");
}

namespace session_status {
struct NoMessages {
  friend bool operator==(const NoMessages&, const NoMessages&) = default;
};
struct Event {
  RuntimeEvent event = RuntimeEvent::other({});
  friend bool operator==(const Event&, const Event&) = default;
};
struct Disconnected {
  friend bool operator==(const Disconnected&, const Disconnected&) = default;
};
constexpr auto json_description(std::type_identity<Event>) {
  return json::struct_variant<Event>("SessionStatusDto::Event",
                                     json::required("event", &Event::event));
}
}  // namespace session_status

// What the session is doing now, tagged by "kind".
struct SessionStatusDto : std::variant<session_status::NoMessages, session_status::Event,
                                       session_status::Disconnected> {
  using NoMessages = session_status::NoMessages;
  using Event = session_status::Event;
  using Disconnected = session_status::Disconnected;
  using variant::variant;
};

constexpr auto json_description(std::type_identity<SessionStatusDto>) {
  return json::internally_tagged<SessionStatusDto>("SessionStatusDto", "kind", "no_messages",
                                                   "event", "disconnected");
}

// The session's provider, name and address outside the service.
struct ExternalSessionResponse {
  std::string provider;
  std::optional<std::string> name;
  std::optional<std::string> url;

  friend bool operator==(const ExternalSessionResponse&, const ExternalSessionResponse&) = default;
};

constexpr auto json_description(std::type_identity<ExternalSessionResponse>) {
  using E = ExternalSessionResponse;
  // The array form may end after `provider` or `name`.
  return json::record<E>("ExternalSessionResponse", json::required("provider", &E::provider),
                         json::defaulted("name", &E::name), json::defaulted("url", &E::url));
}

struct AgentSessionResponse {
  json::Uuid id;
  std::string name;
  std::optional<ArchivedBy> archived_by;
  std::optional<json::Timestamp> archived_at;
  std::string owner_id;  // as received; not read as an identity
  bool can_edit = false;
  std::optional<json::Uuid> thread_id;
  std::optional<MessageParent> thread_parent;
  std::optional<json::Uuid> thread_channel_id;
  std::optional<json::Uuid> originating_message_id;
  json::Uuid bot_id;
  std::string model;
  std::string harness;
  std::optional<std::string> repo_url;
  std::optional<std::string> pull_request_url;
  std::optional<std::string> task_id;  // text, not checked as a UUID
  std::string workspace;
  SandboxSize sandbox_size = SandboxSize::Default;
  std::optional<std::string> instructions;
  std::optional<std::string> acp_session_id;
  SessionStatusDto status;
  TriggerOrigin origin;
  std::optional<ExternalSessionResponse> external;
  json::Timestamp created_at;
  json::Timestamp modified_at;

  friend bool operator==(const AgentSessionResponse&, const AgentSessionResponse&) = default;
};

constexpr auto json_description(std::type_identity<AgentSessionResponse>) {
  using S = AgentSessionResponse;
  // repoUrl, instructions, origin and external may be left off a short
  // array; the other optional members need their element there.
  return json::record<S>(
      "AgentSessionResponse", json::required("id", &S::id), json::required("name", &S::name),
      json::optional("archivedBy", &S::archived_by), json::optional("archivedAt", &S::archived_at),
      json::required("ownerId", &S::owner_id), json::required("canEdit", &S::can_edit),
      json::optional("threadId", &S::thread_id), json::optional("threadParent", &S::thread_parent),
      json::optional("threadChannelId", &S::thread_channel_id),
      json::optional("originatingMessageId", &S::originating_message_id),
      json::required("botId", &S::bot_id), json::required("model", &S::model),
      json::required("harness", &S::harness), json::defaulted("repoUrl", &S::repo_url),
      json::optional("pullRequestUrl", &S::pull_request_url), json::optional("taskId", &S::task_id),
      json::required("workspace", &S::workspace), json::required("sandboxSize", &S::sandbox_size),
      json::defaulted("instructions", &S::instructions),
      json::optional("acpSessionId", &S::acp_session_id), json::required("status", &S::status),
      json::defaulted("origin", &S::origin), json::defaulted("external", &S::external),
      json::required("createdAt", &S::created_at), json::required("modifiedAt", &S::modified_at));
}

// The success answer of a session creation.
struct CreateAgentSessionResponse {
  AgentSessionResponse session;
  friend bool operator==(const CreateAgentSessionResponse&,
                         const CreateAgentSessionResponse&) = default;
};

constexpr auto json_description(std::type_identity<CreateAgentSessionResponse>) {
  return json::record<CreateAgentSessionResponse>(
      "CreateAgentSessionResponse",
      json::required("session", &CreateAgentSessionResponse::session));
}

// The 409 answer: the thread has a session already, named when the
// service knows it. The message is read and dropped.
struct ThreadSessionExistsResponse {
  std::string message;
  std::optional<json::Uuid> session_id;
  friend bool operator==(const ThreadSessionExistsResponse&,
                         const ThreadSessionExistsResponse&) = default;
};

constexpr auto json_description(std::type_identity<ThreadSessionExistsResponse>) {
  using T = ThreadSessionExistsResponse;
  return json::record<T>("ThreadSessionExistsResponse", json::required("message", &T::message),
                         json::optional("sessionId", &T::session_id));
}

// Each a whole answer body; only white space may follow the value.
json::Read<CreateAgentSessionResponse> read_create_agent_session_response(std::string_view text);
json::Read<ThreadSessionExistsResponse> read_thread_session_exists_response(std::string_view text);

}  // namespace tessild::records
